// The input-script reader: a small line format of device states by input update.
#include "platform/input_script.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace kitsys {
namespace {

// ": the system's reason", or nothing when none was left.
std::string ReasonOf(int error) { return error != 0 ? std::string(": ") + std::strerror(error) : std::string(); }

// One spelling of a key and its code. Several spellings may share a code (Esc and Escape are both
// 1), and the digit keys are names too: the name "1" stands for code 2.
struct KeyName { const char* name; int code; };

// Key names of the script, by the kit's key codes (DirectInput scan codes).
constexpr KeyName kKeyNames[] = {
    {"Esc", 1}, {"Escape", 1}, {"1", 2}, {"2", 3}, {"3", 4}, {"4", 5}, {"5", 6}, {"6", 7},
    {"7", 8}, {"8", 9}, {"9", 10}, {"0", 11}, {"Minus", 12}, {"Equals", 13},
    {"Backspace", 14}, {"Tab", 15}, {"Q", 16}, {"W", 17}, {"E", 18}, {"R", 19}, {"T", 20},
    {"Y", 21}, {"U", 22}, {"I", 23}, {"O", 24}, {"P", 25}, {"LBracket", 26},
    {"RBracket", 27}, {"Enter", 28}, {"Return", 28}, {"LCtrl", 29}, {"Ctrl", 29},
    {"A", 30}, {"S", 31}, {"D", 32}, {"F", 33}, {"G", 34}, {"H", 35}, {"J", 36}, {"K", 37},
    {"L", 38}, {"Semicolon", 39}, {"Apostrophe", 40}, {"Grave", 41}, {"LShift", 42},
    {"Shift", 42}, {"Backslash", 43}, {"Z", 44}, {"X", 45}, {"C", 46}, {"V", 47},
    {"B", 48}, {"N", 49}, {"M", 50}, {"Comma", 51}, {"Period", 52}, {"Slash", 53},
    {"RShift", 54}, {"NumMultiply", 55}, {"LAlt", 56}, {"Alt", 56}, {"Space", 57},
    {"CapsLock", 58}, {"F1", 59}, {"F2", 60}, {"F3", 61}, {"F4", 62}, {"F5", 63},
    {"F6", 64}, {"F7", 65}, {"F8", 66}, {"F9", 67}, {"F10", 68}, {"NumLock", 69},
    {"ScrollLock", 70}, {"Num7", 71}, {"Num8", 72}, {"Num9", 73}, {"NumMinus", 74},
    {"Num4", 75}, {"Num5", 76}, {"Num6", 77}, {"NumPlus", 78}, {"Num1", 79}, {"Num2", 80},
    {"Num3", 81}, {"Num0", 82}, {"NumPeriod", 83}, {"F11", 87}, {"F12", 88},
    {"Kana", 112}, {"AbntC1", 115}, {"Henkan", 121}, {"Muhenkan", 123}, {"Yen", 125},
    {"Circumflex", 144}, {"At", 145}, {"Colon", 146}, {"Kanji", 148}, {"NumEnter", 156},
    {"RCtrl", 157}, {"NumDivide", 181}, {"PrintScreen", 183}, {"RAlt", 184},
    {"Pause", 197}, {"Home", 199}, {"Up", 200}, {"PgUp", 201}, {"PageUp", 201},
    {"Left", 203}, {"Right", 205}, {"End", 207}, {"Down", 208}, {"PgDn", 209},
    {"PageDown", 209}, {"Insert", 210}, {"Delete", 211}, {"LWin", 219}, {"RWin", 220},
};

// The casts to unsigned char matter: std::tolower has undefined behaviour for a negative char,
// which a byte from 0x80 up can be.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Accepts a string only if all of it is one decimal number within lo..hi, so "12x" fails on p !=
// e. *out is written only on success, so a caller's default survives a failure.
bool ParseInt(std::string_view s, int64_t lo, int64_t hi, int64_t* out) {
    if (s.empty()) return false;
    const char* b = s.data();
    const char* e = s.data() + s.size();
    // std::from_chars takes a leading minus but no plus, so the plus is stepped over here. A lone
    // "+" then leaves nothing to parse and fails.
    if (*b == '+') ++b;
    int64_t v = 0;
    auto [p, ec] = std::from_chars(b, e, v);
    if (ec != std::errc() || p != e || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Upper bound for both ends of an update range, itself allowed.
constexpr int64_t kMaxUpdate = int64_t{1} << 40;
// A file of exactly this size still passes: Load and Parse both refuse only what is larger.
constexpr size_t kMaxFileBytes = 4u << 20;

// Tells the open-ended lists in Parse (key, button, pad) and the optional touch id where to stop:
// in "key A B mouse 1 2" the key list ends at "mouse". A word that Parse handles but this list
// lacks would be taken as an item of the list before it, so the two must be kept in step.
bool IsKeyword(std::string_view t) {
    if (!t.empty() && t[0] == '"') return true;  // a quoted text's placeholder ends a list too
    static constexpr const char* kWords[] = {"key",   "mouse",  "button",  "wheel", "pad",   "stick",
                                             "rstick", "hat",   "trigger", "axis",  "touch", "text", "window2"};
    for (const char* w : kWords)
        if (EqualsNoCase(t, w)) return true;
    return false;
}

}  // namespace

// Names are tried before numbers, so "1" gives code 2 (the digit key) while "100", which no name
// matches, gives code 100. The number range starts at 1 because 0 is the answer for an unknown
// name.
int KitKeyCodeFromName(std::string_view name) {
    for (const KeyName& k : kKeyNames)
        if (EqualsNoCase(name, k.name)) return k.code;
    int64_t code = 0;
    if (ParseInt(name, 1, 255, &code)) return static_cast<int>(code);
    return 0;
}

// Each line goes through the same steps: quoted texts out, split into tokens, byte check, then
// either the header or an update range followed by keywords that fill one Entry. The result is
// built in a local script and moved to *out only at the end, so a failed parse leaves *out as it
// was. The first error stops the parse; error may be null.
bool InputScript::Parse(std::string_view text, std::string_view name, InputScript* out,
                        std::string* error) {
    InputScript script;
    int lineNo = 0;
    bool sawHeader = false;
    size_t pos = 0;
    // Returns false in every case, so that callers can write "return fail(...)". It reads lineNo
    // at the time of the call and so names the line being parsed.
    auto fail = [&](const std::string& what) {
        if (error) *error = std::string(name) + ":" + std::to_string(lineNo) + ": " + what;
        return false;
    };
    if (text.size() > kMaxFileBytes) return fail("the file is larger than 4 MiB");
    // Editors that save UTF-8 may put a byte-order mark in front.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a newline runs to the end of the text. pos then lands one past the
        // end, which stops the loop.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        // Quoted texts (for "text") are taken out first, each replaced by a
        // placeholder token "\"N"; a "#" inside quotes starts no comment.
        std::vector<std::string> quoted;
        // The line without its comment and with placeholders for its texts. The tokens below are
        // views into this string, so it must not change once the line is split.
        std::string plain;
        for (size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            if (c == '#') break;
            if (c != '"') {
                plain.push_back(c);
                continue;
            }
            std::string q;
            bool closed = false;
            // Shares i with the outer loop: it stops on the closing quote, and the outer ++i then
            // steps past it.
            for (++i; i < line.size(); ++i) {
                const char d = line[i];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d == '\\') {
                    // A backslash as the last character leaves closed false, so the line is
                    // reported as missing its closing quote.
                    if (++i >= line.size()) break;
                    const char e = line[i];
                    if (e == 'n') q.push_back('\n');
                    else if (e == '"' || e == '\\') q.push_back(e);
                    else return fail("unknown escape \"\\" + std::string(1, e) + "\" in a text (\\\", \\\\, \\n)");
                    continue;
                }
                // Bytes from 0x80 up pass, so a text may hold UTF-8; outside quotes they are
                // refused further down.
                if (static_cast<unsigned char>(d) < 0x20 && d != '\t')
                    return fail("unexpected byte in a text");
                q.push_back(d);
            }
            if (!closed) return fail("a text is missing its closing quote");
            // The spaces around the placeholder make it a token of its own even in text"Hi". With
            // two texts on a line, text "Al" text "Bo" becomes the tokens text, "0, text, "1.
            // Since every quote character in the line is consumed here, a token that starts with
            // one can only be a placeholder. The number is taken before the push_back, so it
            // equals the text's index in quoted.
            plain += " \"" + std::to_string(quoted.size()) + " ";
            quoted.push_back(std::move(q));
        }
        line = plain;
        std::vector<std::string_view> tok;
        // Splits on whitespace, which also drops the carriage return of a CRLF line end. Trailing
        // blanks give j == i and add no token.
        for (size_t i = 0; i < line.size();) {
            while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            size_t j = i;
            while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
            if (j > i) tok.push_back(line.substr(i, j - i));
            i = j;
        }
        // Blank and comment-only lines may stand anywhere, even before the header, and still count
        // in lineNo.
        if (tok.empty()) continue;
        // Runs before any token is interpreted, so the messages below that repeat a token print
        // only plain ASCII.
        for (std::string_view t : tok) {
            if (!t.empty() && t[0] == '"' && sawHeader) continue;  // a placeholder
            for (char c : t) {
                if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
                    return fail("unexpected byte in the line (damaged or not an input script)");
            }
        }
        // The first line with content must be the header. Unlike the keywords, it is compared with
        // its exact case.
        if (!sawHeader) {
            if (tok.size() != 2 || tok[0] != "zelk-input")
                return fail("the first line must be \"zelk-input 1\"");
            if (tok[1] != "1") return fail("unsupported script version \"" + std::string(tok[1]) + "\"");
            sawHeader = true;
            continue;
        }
        Entry entry;
        // Updates: N or N-M.
        {
            std::string_view r = tok[0];
            // The search starts at index 1 so that a leading minus is not taken for the range
            // dash: "-5" is parsed whole and refused by the lower bound 0. "10-20" splits at index
            // 2 into 10 and 20, both included in the range.
            const size_t dash = r.find('-', 1);
            int64_t a = 0, b = 0;
            if (dash == std::string_view::npos) {
                if (!ParseInt(r, 0, kMaxUpdate, &a))
                    return fail("expected an update number or range, got \"" + std::string(r) + "\"");
                b = a;
            } else if (!ParseInt(r.substr(0, dash), 0, kMaxUpdate, &a) ||
                       !ParseInt(r.substr(dash + 1), 0, kMaxUpdate, &b)) {
                return fail("expected an update number or range, got \"" + std::string(r) + "\"");
            }
            if (b < a) return fail("the range \"" + std::string(r) + "\" ends before it starts");
            entry.first = a;
            entry.last = b;
        }
        if (tok.size() == 1) return fail("no device state after the updates");
        // The read position for the rest of the line, shared by number() and the keyword loop
        // below.
        size_t i = 1;
        // Reads tok[i] as a number and moves past it only on success. It writes its own error, so
        // callers just return false. "mouse 10 key A" says a number is missing, because the next
        // item has begun; "mouse 10 abc" says a number is needed, because something else stands in
        // its place.
        auto number = [&](const char* what, int64_t lo, int64_t hi, int64_t* v) {
            if (i >= tok.size() || !ParseInt(tok[i], lo, hi, v)) {
                if (error) {
                    // The line ended, or the next item began, before the number.
                    const bool missing = i >= tok.size() || IsKeyword(tok[i]);
                    *error = std::string(name) + ":" + std::to_string(lineNo) + ": " + what +
                             (missing ? " is missing a number (from " : " needs a number from ") +
                             std::to_string(lo) + " to " + std::to_string(hi) + (missing ? ")" : "");
                }
                return false;
            }
            ++i;
            return true;
        };
        // Each pass takes one keyword and its arguments, so a line may combine several, and all of
        // them write to the same entry.
        while (i < tok.size()) {
            const std::string_view kw = tok[i++];
            int64_t v1 = 0, v2 = 0;
            ScriptedState& s = entry.state;
            if (EqualsNoCase(kw, "key")) {
                int count = 0;
                while (i < tok.size() && !IsKeyword(tok[i])) {
                    const int code = KitKeyCodeFromName(tok[i]);
                    if (code == 0) return fail("unknown key name \"" + std::string(tok[i]) + "\"");
                    s.keys[code] = 1;
                    ++i;
                    ++count;
                }
                if (count == 0) return fail("\"key\" needs at least one key name");
            } else if (EqualsNoCase(kw, "mouse")) {
                if (!number("mouse", -100000, 100000, &v1) || !number("mouse", -100000, 100000, &v2))
                    return false;
                s.mouseX = static_cast<int>(v1);
                s.mouseY = static_cast<int>(v2);
                // The flag records that the line gave a position, so that StateAt can tell a
                // written 0 from a value never mentioned. Keys, buttons and the wheel need no
                // flag, since they are merged by OR or by adding.
                entry.fields |= kMouse;
            } else if (EqualsNoCase(kw, "button")) {
                int count = 0;
                while (i < tok.size() && !IsKeyword(tok[i])) {
                    if (EqualsNoCase(tok[i], "left")) s.mouseButtons |= 1;
                    else if (EqualsNoCase(tok[i], "right")) s.mouseButtons |= 2;
                    else if (EqualsNoCase(tok[i], "middle")) s.mouseButtons |= 4;
                    else return fail("unknown mouse button \"" + std::string(tok[i]) + "\" (left, right, middle)");
                    ++i;
                    ++count;
                }
                if (count == 0) return fail("\"button\" needs left, right or middle");
            } else if (EqualsNoCase(kw, "wheel")) {
                if (!number("wheel", -1000, 1000, &v1)) return false;
                // Adds up within a line: "wheel 2 wheel -1" gives 1.
                s.wheel += static_cast<int>(v1);
            } else if (EqualsNoCase(kw, "pad")) {
                int count = 0;
                while (i < tok.size() && !IsKeyword(tok[i])) {
                    // number() moves i itself, so this loop has no ++i of its own, unlike the key
                    // and button lists.
                    if (!number("pad", 1, 32, &v1)) return false;
                    // Script buttons count from 1: button 1 is bit 0 and button 32 is bit 31. The
                    // range check above keeps the shift within the 32 bits.
                    s.padButtons |= uint32_t{1} << (v1 - 1);
                    ++count;
                }
                if (count == 0) return fail("\"pad\" needs at least one button number");
                // Set for the script as a whole, not for this entry: one pad, stick, hat, trigger
                // or axis item on any line is enough.
                script.usesPad_ = true;
            } else if (EqualsNoCase(kw, "stick") || EqualsNoCase(kw, "rstick")) {
                const bool right = EqualsNoCase(kw, "rstick");
                if (!number("stick", -1000, 1000, &v1) || !number("stick", -1000, 1000, &v2))
                    return false;
                (right ? s.rstickX : s.stickX) = static_cast<int>(v1);
                (right ? s.rstickY : s.stickY) = static_cast<int>(v2);
                entry.fields |= right ? kRStick : kStick;
                script.usesPad_ = true;
            } else if (EqualsNoCase(kw, "hat")) {
                if (!number("hat", -1, 35999, &v1)) return false;
                s.hat = static_cast<int>(v1);
                entry.fields |= kHat;
                script.usesPad_ = true;
            } else if (EqualsNoCase(kw, "text")) {
                if (i >= tok.size() || tok[i].empty() || tok[i][0] != '"')
                    return fail("\"text\" needs a quoted text, like text \"Alice\"");
                // Drops the quote character of the placeholder and uses the rest as an index: "0
                // fetches quoted[0]. std::stoi cannot fail here because the number was written by
                // the loop above. Several texts on a line are joined in order.
                entry.typed += quoted[static_cast<size_t>(std::stoi(std::string(tok[i].substr(1))))];
                ++i;
            } else if (EqualsNoCase(kw, "window2")) {
                KitSubWindowEvent e;
                // "close" takes no arguments and sets nothing, so the event is stored just as it
                // was constructed.
                if (i < tok.size() && EqualsNoCase(tok[i], "close")) {
                    ++i;
                } else if (i < tok.size() && (EqualsNoCase(tok[i], "click") || EqualsNoCase(tok[i], "size"))) {
                    // Click and size share the two-number form, but a click position may be
                    // negative while a width or height must be at least 1.
                    const bool click = EqualsNoCase(tok[i++], "click");
                    e.kind = click ? KitSubWindowEventKind::Click : KitSubWindowEventKind::Resize;
                    if (!number("window2", click ? -100000 : 1, 100000, &v1) ||
                        !number("window2", click ? -100000 : 1, 100000, &v2))
                        return false;
                    e.x = static_cast<int>(v1);
                    e.y = static_cast<int>(v2);
                } else {
                    return fail("\"window2\" needs close, click X Y or size W H");
                }
                // Events keep the order in which they are written, both within the line and when
                // SubWindowEventsAt collects them.
                entry.window2.push_back(e);
            } else if (!kw.empty() && kw[0] == '"') {
                // Reached by lines such as: 5 key A "hi". The placeholder ends the key list and
                // then arrives here as if it were a keyword.
                return fail("a quoted text belongs after \"text\"");
            } else if (EqualsNoCase(kw, "trigger")) {
                if (!number("trigger", 0, 255, &v1) || !number("trigger", 0, 255, &v2)) return false;
                s.leftTrigger = static_cast<int>(v1);
                s.rightTrigger = static_cast<int>(v2);
                entry.fields |= kTrigger;
                script.usesPad_ = true;
            } else if (EqualsNoCase(kw, "axis")) {
                if (i >= tok.size() || !(EqualsNoCase(tok[i], "z") || EqualsNoCase(tok[i], "rz")))
                    return fail("\"axis\" needs z or rz and a value");
                const bool rz = EqualsNoCase(tok[i++], "rz");
                if (!number("axis", -1000, 1000, &v1)) return false;
                (rz ? s.axisRz : s.axisZ) = static_cast<int>(v1);
                entry.fields |= rz ? kAxisRz : kAxisZ;
                script.usesPad_ = true;
            } else if (EqualsNoCase(kw, "touch")) {
                if (!number("touch", -100000, 100000, &v1) || !number("touch", -100000, 100000, &v2))
                    return false;
                // Without an explicit id a point gets its index in the line: the first 0, the
                // second 1. number() leaves id alone on failure, but any token here that is
                // neither a keyword nor a valid number fails the line.
                int64_t id = s.touchCount;
                if (i < tok.size() && !IsKeyword(tok[i]) && !number("touch", -1000000, 1000000, &id)) return false;
                // Must come before the writes below, which use touchCount as the index into
                // fixed-size arrays.
                if (s.touchCount >= ScriptedState::kMaxTouches)
                    return fail("more than " + std::to_string(ScriptedState::kMaxTouches) + " touch points");
                s.touchX[s.touchCount] = static_cast<int>(v1);
                s.touchY[s.touchCount] = static_cast<int>(v2);
                s.touchId[s.touchCount] = static_cast<int>(id);
                ++s.touchCount;
            } else {
                return fail("unknown word \"" + std::string(kw) +
                            "\" (key, mouse, button, wheel, pad, stick, rstick, hat, trigger, axis, touch, text, window2)");
            }
        }
        if (script.entries_.size() >= 1'000'000) return fail("more than 1,000,000 lines");
        // Entries stay in file order, unsorted; StateAt relies on this to let a later line win
        // over an earlier one.
        script.entries_.push_back(entry);
    }
    // Reached when the text is empty or holds only blanks and comments. lineNo is set to 1 so that
    // the error points at the line where the header belongs.
    if (!sawHeader) {
        lineNo = 1;
        return fail("empty file: the first line must be \"zelk-input 1\"");
    }
    *out = std::move(script);
    return true;
}

// Reads the whole file into memory and hands it to Parse with the path as the name shown in
// errors. The file is closed before any result is looked at, so each path after the open releases
// it.
bool InputScript::Load(const std::string& path, InputScript* out, std::string* error) {
    // The system's reason goes with a file that cannot be opened or read (no
    // such file, no permission, a folder).
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        if (error) *error = path + ": cannot open the input script" + ReasonOf(errno);
        return false;
    }
    std::string text;
    char buf[65536];
    bool tooLarge = false;
    for (;;) {
        const size_t n = std::fread(buf, 1, sizeof buf, file);
        text.append(buf, n);
        // Checked after each block, so an oversized file or an endless device is given up at most
        // one buffer past the limit.
        if (text.size() > kMaxFileBytes) {
            tooLarge = true;
            break;
        }
        // A short read means either the end of the file or an error; std::ferror tells them apart
        // below.
        if (n < sizeof buf) break;
    }
    // Taken before std::fclose, which may change errno.
    const int readError = std::ferror(file) ? errno : 0;
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (tooLarge) {
        if (error) *error = path + ": the input script is larger than 4 MiB";
        return false;
    }
    if (failed) {
        if (error) *error = path + ": cannot read the input script" + ReasonOf(readError);
        return false;
    }
    return Parse(text, path, out, error);
}

// Text is typed once, at the first update of its range: with "10-20 text" and a quoted name,
// update 10 returns the name and 11 to 20 return nothing. Lines starting at the same update are
// joined in file order.
std::string InputScript::TextAt(int64_t update) const {
    std::string typed;
    for (const Entry& e : entries_)
        if (e.first == update) typed += e.typed;
    return typed;
}

// Like TextAt, fires only at the first update of a range, so a held range does not repeat a click
// or a close.
std::vector<KitSubWindowEvent> InputScript::SubWindowEventsAt(int64_t update) const {
    std::vector<KitSubWindowEvent> events;
    for (const Entry& e : entries_)
        if (e.first == update) events.insert(events.end(), e.window2.begin(), e.window2.end());
    return events;
}

// Works out the state from all entries on every call and keeps nothing between calls, so updates
// may be asked for in any order; the cost grows with the number of lines. Lines active at the same
// update are merged: keys and buttons by OR, wheel by adding, sticks, hat, triggers and axes by
// the last line that sets them, touches by appending.
ScriptedState InputScript::StateAt(int64_t update) const {
    ScriptedState s;
    int64_t mouseAt = -1;  // the last update at which the chosen position was active
    for (const Entry& e : entries_) {
        // The entries are not sorted by update, so a later one may still apply: skip, don't stop.
        if (e.first > update) continue;
        if ((e.fields & kMouse) != 0) {
            // The mouse position outlasts its range, so the line active most recently wins, and on
            // a tie the later line. With "0-10 mouse 5 5" and then "3 mouse 9 9", update 3 gives 9
            // 9 (both at 3), update 5 gives 5 5 (5 against 3), and update 12 still gives 5 5 (10
            // against 3).
            const int64_t at = std::min(e.last, update);
            if (at >= mouseAt) {
                mouseAt = at;
                s.hasMouse = true;
                s.mouseX = e.state.mouseX;
                s.mouseY = e.state.mouseY;
            }
        }
        // Has to follow the mouse step, which also needs entries that have ended. Everything below
        // holds only while the range is active.
        if (e.last < update) continue;
        const ScriptedState& t = e.state;
        for (int k = 0; k < 256; ++k) s.keys[k] |= t.keys[k];
        s.mouseButtons |= t.mouseButtons;
        // Counts again at each update of the range: "1-3 wheel 1" yields 1 at each of the three
        // updates.
        s.wheel += t.wheel;
        s.padButtons |= t.padButtons;
        // Without the flag test, an overlapping line that only presses a key would overwrite the
        // stick set by an earlier line.
        if (e.fields & kStick) { s.stickX = t.stickX; s.stickY = t.stickY; }
        if (e.fields & kRStick) { s.rstickX = t.rstickX; s.rstickY = t.rstickY; }
        if (e.fields & kHat) s.hat = t.hat;
        if (e.fields & kTrigger) { s.leftTrigger = t.leftTrigger; s.rightTrigger = t.rightTrigger; }
        if (e.fields & kAxisZ) s.axisZ = t.axisZ;
        if (e.fields & kAxisRz) s.axisRz = t.axisRz;
        // Parse limits the touches of one line, but overlapping lines can exceed the limit
        // together. Points that no longer fit are dropped, so those of earlier lines are kept.
        for (int k = 0; k < t.touchCount && s.touchCount < ScriptedState::kMaxTouches; ++k) {
            s.touchX[s.touchCount] = t.touchX[k];
            s.touchY[s.touchCount] = t.touchY[k];
            s.touchId[s.touchCount] = t.touchId[k];
            ++s.touchCount;
        }
    }
    return s;
}

}  // namespace kitsys
