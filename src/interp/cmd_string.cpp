// The string operation (command 122): a text from a literal, a string variable
// or the player's typed entry, one operation, and the store into the target.
//
// Working texts: S, the target's current text (read only by the operations
// that use it), and V, the source text. The result stored is S + V. The file
// operations (load, write, list, Base64) and the regular expressions live in
// cmd_string_files.cpp and string_regex.cpp.
//
// Texts never grow past the string limit (limits::kMaxStringBytes): every
// operation that can make a longer text than its inputs (replacing, regular
// expression replacement, appending) stops building at the limit, and the
// store cuts the rest.
#include <algorithm>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/intmath.h"
#include "base/screen.h"
#include "base/textutil.h"
#include "catalogue/catalogue.h"
#include "data/database.h"
#include "data/game_state.h"
#include "data/gamedat.h"
#include "data/limits.h"
#include "data/run_state.h"
#include "data/variables.h"
#include "input/input.h"
#include "interp/interp_internal.h"
#include "interp/interp_standin.h"
#include "interp/interpreter.h"
#include "interp/string_ops.h"
#include "platform/kit_font.h"
#include "platform/kit_handles.h"
#include "platform/kit_keyinput.h"
#include "text/expand.h"
#include "text/font_cache.h"
#include "text/text_codes.h"

namespace {

constexpr int kBit18 = 1 << 18;

// True for the operations that read the target's current text first.
bool ReadsTarget(int op, bool extended) {
    if (extended) return op == 4 || op == 5;
    return op == 1 || op == 6 || op == 8 || op == 9 || op == 10 || op == 11 || op == 15;
}

// Length of the UTF-8 character whose lead byte is c (1..6; other bytes 1).
size_t LeadLength(unsigned char c) {
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    if ((c & 0xFC) == 0xF8) return 5;
    if ((c & 0xFE) == 0xFC) return 6;
    return 1;
}

}  // namespace

namespace interp {

void AddStringSteps(int steps) {
    Game_RunState& rs = RunState();
    const int64_t s = int64_t{rs.stepsThisFrame} + steps;
    rs.stepsThisFrame = static_cast<int>(std::min<int64_t>(s, MAX_STEPS_PER_FRAME));
}

size_t FirstCharacterLength(std::string_view v) {
    if (v.empty()) return 0;
    const unsigned char lead = static_cast<unsigned char>(v[0]);
    size_t n = lead >= 0xF8 ? 1 : LeadLength(lead);  // 1..4; other bytes 1
    if (v[0] == '\x01') n = v.size() >= 2 ? static_cast<size_t>(static_cast<unsigned char>(v[1])) + 1 : 1;
    return std::clamp<size_t>(n, 1, v.size());
}

size_t LastCharacterStart(std::string_view v) {
    size_t p = 0, last = 0;
    while (p < v.size()) {
        last = p;
        size_t n = v[p] == '\x01'
                       ? (p + 1 < v.size() ? static_cast<size_t>(static_cast<unsigned char>(v[p + 1])) + 1 : 1)
                       : LeadLength(static_cast<unsigned char>(v[p]));
        p += std::max<size_t>(n, 1);
    }
    return last;
}

void EscapePlainBackslashes(std::string* s) {
    if (s->find('\\') == std::string::npos) return;
    std::string out;
    out.reserve(s->size() + 16);
    const size_t n = s->size();
    size_t i = 0;
    while (i < n) {
        const char c = (*s)[i];
        if (c == '\x01' && i + 1 < n) {
            const size_t len = std::min(n - i, static_cast<size_t>(static_cast<unsigned char>((*s)[i + 1])) + 1);
            out.append(*s, i, std::max<size_t>(len, 2));
            i += std::max<size_t>(len, 2);
            continue;
        }
        if (c == '\\') out.append("\x01\x02\x01", 3);
        else out.push_back(c);
        ++i;
    }
    s->swap(out);
}

namespace {

// Removal of every occurrence of pat from [b, e) as repeated removal of the
// leftmost occurrence would leave it: one pass that keeps a matcher state per
// kept byte (an occurrence is dropped as soon as it is complete, which with
// equal-length occurrences is the leftmost one), so the work is linear.
void RemoveRepeatedPlain(std::string_view text, std::string_view pat, std::string* out,
                         std::vector<uint32_t>& fail, std::vector<uint32_t>& state) {
    const size_t m = pat.size();
    const size_t base = out->size();
    state.resize(base);
    for (char c : text) {
        uint32_t k = state.size() > base ? state.back() : 0;
        while (k > 0 && pat[k] != c) k = fail[k - 1];
        if (pat[k] == c) ++k;
        out->push_back(c);
        state.push_back(k);
        if (k == m) {
            out->resize(out->size() - m);
            state.resize(state.size() - m);
        }
    }
}

}  // namespace

void RemoveAllOccurrences(std::string* s, std::string_view pat) {
    if (pat.empty() || s->size() < pat.size()) return;
    if (FindSkippingControlMarks(pat, *s, 0) < 0) return;
    const bool skipsMarks = pat.size() <= 3 && pat[0] != '\x01';
    if (pat.find('\x01') != std::string_view::npos && skipsMarks) {
        // A short pattern holding a mark byte past its first: the plain loop.
        for (int32_t p = FindSkippingControlMarks(pat, *s, 0); p >= 0; p = FindSkippingControlMarks(pat, *s, 0))
            s->erase(static_cast<size_t>(p), pat.size());
        return;
    }
    // Failure function of the pattern.
    std::vector<uint32_t> fail(pat.size(), 0);
    for (size_t i = 1, k = 0; i < pat.size(); ++i) {
        while (k > 0 && pat[i] != pat[k]) k = fail[k - 1];
        if (pat[i] == pat[k]) ++k;
        fail[i] = static_cast<uint32_t>(k);
    }
    std::vector<uint32_t> state;
    std::string out;
    out.reserve(s->size());
    const std::string_view text(*s);
    if (!skipsMarks) {
        RemoveRepeatedPlain(text, pat, &out, fail, state);
    } else {
        // Marks are never part of an occurrence and never change: the plain
        // runs between them are worked on one by one, as the search walks them.
        const size_t n = text.size(), m = pat.size();
        size_t runStart = 0, pos = 0;
        while (pos + m <= n) {
            if (text[pos] != '\x01') {
                ++pos;
                continue;
            }
            RemoveRepeatedPlain(text.substr(runStart, pos - runStart), pat, &out, fail, state);
            if (pos + 1 >= n) {  // a mark cut off by the end: the search stops here
                runStart = pos;
                pos = n;
                break;
            }
            const size_t next = std::min(n, pos + static_cast<size_t>(static_cast<unsigned char>(text[pos + 1])) + 1);
            out.append(text.substr(pos, next - pos));
            state.assign(out.size(), 0);
            runStart = pos = next;
        }
        if (pos >= n && runStart < n && text[runStart] == '\x01' && runStart + 1 >= n) {
            out.append(text.substr(runStart));
        } else {
            RemoveRepeatedPlain(text.substr(runStart), pat, &out, fail, state);
        }
    }
    s->swap(out);
}

bool ReplaceEvery(std::string* s, std::string_view pat, std::string_view rep, size_t maxBytes) {
    if (pat.empty()) return false;
    int32_t p = FindSkippingControlMarks(pat, *s, 0);
    if (p < 0) return false;
    // Built in a buffer kept between calls (it takes the old text's storage
    // in the swap below), so a replace in a loop allocates nothing new.
    static std::string out;
    out.clear();
    size_t from = 0;
    while (p >= 0) {
        out.append(*s, from, static_cast<size_t>(p) - from);
        out.append(rep);
        from = static_cast<size_t>(p) + pat.size();
        if (out.size() > maxBytes) {
            from = s->size();
            break;
        }
        p = FindSkippingControlMarks(pat, *s, static_cast<int32_t>(from));
    }
    if (from < s->size()) out.append(*s, from, std::string::npos);
    s->swap(out);
    if (out.capacity() > (size_t{1} << 20)) std::string().swap(out);  // keep no huge buffer
    return true;
}

}  // namespace interp

// ---------------------------------------------------------------------------

// Writes the rest of a source text back into the source variable (source kinds
// 1 and 2). byNumberTest: whether args[3] names a number is decided by
// IsNumberVariable; otherwise by its read being the error text.
static void StoreSourceRest(Game_Interpreter& in, int kind, bool byNumberTest, const std::string& rest) {
    const int a = in.Arg(3);
    if (kind == 1) {
        in.StoreString(a, rest);
    } else if (kind == 2) {
        const bool names = byNumberTest ? IsNumberVariable(a) : in.ReadString(a) == "<<ERROR>>";
        in.StoreString(names ? in.ReadNumber(a) : a, rest);
    }
}

bool Game_Interpreter::CommandString() {
    const int32_t flags = Arg(2);
    const int kind = flags & 15;
    const bool indirect = (flags & 0x10) != 0;
    const bool extended = (flags & kBit18) != 0;
    const int op = (flags >> 8) & 15;
    const int version = GameDataVersion();
    auto target = [&] { return indirect ? ReadNumber(Arg(1)) : Arg(1); };
    auto expand = [&](const std::string& t) { return ExpandEventText(t, mapEventId, commonEventId, mapId); };

    // Appending a literal or a variable to a string variable: in place, so a
    // loop that builds a long text costs what it adds.
    if (!extended && (op == 1 || op == 15) && kind <= 2 && version >= 340 && ::RawTextMode <= 0) {
        const int t = target();
        if (!IsNumberVariable(t) && CanAppendInPlace(t, false)) {
            if (kind == 0) {
                const std::string& lit = Str(0);
                if (!lit.empty()) {
                    // Without a code, a mark or a carriage return (which the
                    // expansion drops) the literal is stored as it is.
                    if (lit.find_first_of("\\<\r") == std::string::npos)
                        AppendString(t, lit);
                    else
                        AppendString(t, expand(lit));
                }
            } else {
                const int a = Arg(3);
                const std::string v = ReadString(kind == 2 && IsNumberVariable(a) ? ReadNumber(a) : a);
                AppendString(t, v);
            }
            return true;
        }
    }

    std::string S, V;
    if (ReadsTarget(op, extended)) S = ReadString(target());
    switch (kind) {
    case 0:
        if (!Str(0).empty()) {
            V = extended && (op == 4 || op == 5)
                    ? ExpandAngleTokens(Str(0), mapEventId, commonEventId, mapId)
                    : expand(Str(0));
        }
        break;
    case 1: V = ReadString(Arg(3)); break;
    case 2: V = ReadString(IsNumberVariable(Arg(3)) ? ReadNumber(Arg(3)) : Arg(3)); break;
    case 3:
        if (!StartTextEntry(flags, S)) return false;
        S.clear();
        break;
    default: break;
    }
    if (::RawTextMode >= 1) {
        S = ConvertControlCodes(std::move(S));
        V = ConvertControlCodes(std::move(V));
    }

    if (!extended) {
        switch (op) {
        case 2:
        case 3: {
            const int32_t p = FindSkippingControlMarks("\n", V, 0);
            std::string rest;
            if (p >= 0) {
                rest.assign(V, static_cast<size_t>(p) + 1, std::string::npos);
                V.resize(static_cast<size_t>(p));
            }
            if (op == 3) StoreSourceRest(*this, kind, true, rest);
            break;
        }
        case 4: {
            if (V.empty()) break;  // nothing to take: the source stays
            const size_t n = interp::FirstCharacterLength(V);
            StoreSourceRest(*this, kind, false, V.substr(n));
            V.resize(n);
            break;
        }
        case 5:
            interp::AddStringSteps(50);
            if (V.size() >= 2 && V[0] == '<' && V[1] == '<') {
                V = RunHiddenCode(V);
            } else if (!LoadTextFile(&V)) {
                return true;
            }
            break;
        case 6:
            WriteTextFile(S, V);
            return true;
        case 7: ListFolder(&V); break;
        case 8:
        case 9:
        case 10:
        case 11:
            if (::RawTextMode <= 0) interp::EscapePlainBackslashes(&S);
            if (op == 8) {
                interp::RemoveAllOccurrences(&S, V);
            } else if (op == 9) {
                interp::ReplaceEvery(&S, V, expand(Str(1)), limits::kMaxStringBytes);
            } else {
                const int32_t p = V.empty() ? -1 : FindSkippingControlMarks(V, S, 0);
                if (p < 0) S = "<<NotFound>>";
                else if (op == 10) S.resize(static_cast<size_t>(p));
                else S.erase(0, static_cast<size_t>(p) + V.size());
            }
            V.clear();
            break;
        case 14:
            if (!LoadFileBase64(&V)) return true;
            break;
        default: break;  // 0, 12, 13: V; 1, 15: S + V
        }
    } else {
        switch (op) {
        case 0:
            V = StripControlMarks(V);
            if (version >= 356) V = EscapeBackslashes(std::move(V));
            break;
        case 1: {
            const size_t p = interp::LastCharacterStart(V);
            StoreSourceRest(*this, kind, false, V.substr(0, p));
            V.erase(0, p);
            break;
        }
        case 2:
            if (V.size() >= 2 && V[0] == '<' && V[1] == '<') {
                V = RunHiddenCode(V);
            } else {
                ShowErrorBox(true, Translate("【文字列操作】隠しコードは「<<」から始まる必要があります。"), V,
                             EventLocationText());
                V = "<<Error>> Missing \"<<\"\n" + V;
            }
            if (version >= 340) V = expand(V);
            break;
        case 3: {
            const std::string d = expand(Str(1));
            const int32_t p = d.empty() ? -1 : FindSkippingControlMarks(d, V, 0);
            if (p < 0) {
                V = "<<NotFound>>";
            } else {
                StoreSourceRest(*this, kind, true, V.substr(static_cast<size_t>(p) + d.size()));
                V.resize(static_cast<size_t>(p));
            }
            break;
        }
        case 4:
        case 5: RegexOperation(op == 4, &S, &V); break;
        default: break;
        }
    }

    if (version < 340) V = expand(V);
    const int t = target();
    if (IsNumberVariable(t)) {
        S += V;
        StoreNumber(t, zm::ParseIntSaturating(S));
    } else if (S.empty()) {
        StoreString(t, V);
    } else {
        if (S.size() + V.size() > limits::kMaxStringBytes + 4)
            V.resize(std::min(V.size(), limits::kMaxStringBytes + 4 - std::min(S.size(), limits::kMaxStringBytes + 4)));
        S += V;
        StoreString(t, S);
    }
    return true;
}

void Game_Interpreter::RegexOperation(bool replace, std::string* S, std::string* V) {
    *V = ConvertControlCodes(std::move(*V));
    *S = ConvertControlCodes(std::move(*S));
    std::string out, fault;
    const bool ok = replace ? interp::RegexReplaceUtf16(*V, *S, Str(1), limits::kMaxStringBytes, &out, &fault)
                            : interp::RegexExtractUtf16(*V, *S, 100, &out, &fault);
    if (!ok) {
        ShowErrorBox(true, Translate("【文字列操作】[エラー] 不正な正規表現です。"), *V + "\n => " + fault,
                     EventLocationText());
        *S = "<ERROR> " + fault;
        V->clear();
        return;
    }
    *S = ExpandEventText(out, mapEventId, commonEventId, mapId);
    V->clear();
    interp::AddStringSteps(50);
}

// ---------------------------------------------------------------------------
// Text entry

namespace {
// The kit's default font set to the entry's (its type is set apart).
void UseTextEntryFont(const Game_Interpreter::TextEntryFont& font) {
    KitSetDefaultFontSize(font.size);
    KitSetDefaultFontFace(font.face, -1);
    KitSetDefaultFontThickness(font.thickness);
}
}  // namespace

bool Game_Interpreter::StartTextEntry(int32_t flags, const std::string& prefix) {
    Game_RunState& rs = RunState();
    if (rs.textInputResult != 0) return false;  // another entry is open: try again next frame
    rs.textInputResult = 1;
    Game_State& gs = LiveGameState();
    gs.textEntryResult = 1;

    // The entry's font: the message size, font slot 4's face when it was set,
    // else the fallback face of the game's language. The entry keeps it for
    // its draws (see DrawTextInputBox).
    const std::string& slotFace = gs.fontSlotFaces.size() > 4 ? gs.fontSlotFaces[4] : std::string();
    textEntryFont = {!slotFace.empty() ? slotFace : FontCache().FallbackFace,
                     gs.baseFontSize * std::max(1, ScreenScale),
                     gs.value125};  // the message font thickness (1..10)
    UseTextEntryFont(textEntryFont);
    KitSetDefaultFontType(GameDat().Byte(14) == 0 ? 2 : 0);

    int m = ReadNumber(Arg(3));
    if (GameDataVersion() < 230 || GameDat().optionFlag == 0) m = zm::ClampToInt(static_cast<double>(m) * 1.5);
    m = std::clamp(m, 4, 5000);
    textEntryMaxLength = m;
    const bool digits = (flags & (1 << 12)) != 0;
    textEntryHandle = KitMakeKeyInput(m, digits);
    textEntryIsText = digits ? 0 : 1;
    ownsTextEntry_ = true;
    textEntryEscapeSeen_ = GameInput().escapePressed;
    textEntryGame_ = LiveVariables().gameGeneration;
    KitActivateKeyInput(textEntryHandle);
    TextInputState = textEntryHandle;
    const int t = (flags & 0x10) ? ReadNumber(Arg(1)) : Arg(1);
    // A number variable has no text of its own: the box starts with its value
    // (bit 13), and what is typed alone makes the number.
    const bool number = IsNumberVariable(t);
    if (flags & (1 << 13)) {
        std::string initial = number ? std::to_string(ReadNumber(t)) : ReadString(t);
        KitSetKeyInputString(ReplaceAll(std::move(initial), std::string_view("\x01\x02\x01", 3), "\\"),
                             textEntryHandle);
    }
    textEntryTarget = t;
    textEntryText = number ? std::string() : prefix;
    return true;
}

void Game_Interpreter::StoreTextEntry() {
    if (IsNumberVariable(textEntryTarget))
        StoreNumber(textEntryTarget, zm::ParseIntSaturating(textEntryText));
    else
        StoreString(textEntryTarget, textEntryText);
}

bool Game_Interpreter::FinishTextEntry() {
    const Game_Input& input = GameInput();
    // One Esc answers only the entry that was open when it was pressed: an
    // entry opened in the frame of the press (after an earlier entry took
    // it) waits for a press of its own.
    if (!input.escapePressed) textEntryEscapeSeen_ = false;
    const bool escape = input.escapePressed && !textEntryEscapeSeen_;
    int result = 0;
    if (escape && (GameDataVersion() <= 202 || textEntryIsText == 0)) {
        result = 2;
    } else {
        // The auto-input command's Enter confirms without asking the entry.
        const bool simulatedEnter = input.keyState[28] != 0 && input.rawKeyState[28] == 0;
        result = simulatedEnter ? 1 : KitCheckKeyInput(textEntryHandle);
        if (result == 0) return false;
    }
    RunState().textInputResult = 0;
    TextInputState = -1;
    ownsTextEntry_ = false;
    Game_State& gs = LiveGameState();
    if (escape || result != 1) {
        KitDeleteHandle(textEntryHandle);
        gs.textEntryResult = -1;
        StoreTextEntry();
        textEntryHandle = 0;
        textEntryIsText = 0;
        return true;
    }
    gs.textEntryResult = 0;
    std::string typed = KitGetKeyInputString(textEntryHandle);
    KitDeleteHandle(textEntryHandle);
    textEntryHandle = 0;
    textEntryText += interp::CleanTypedText(std::move(typed));
    StoreTextEntry();
    return true;
}

namespace interp {

std::string CleanTypedText(std::string typed) {
    typed.erase(std::remove(typed.begin(), typed.end(), '\x01'), typed.end());
    std::string out;
    out.reserve(typed.size() + 8);
    for (char c : typed) {
        if (c == '\\') out.append("\x01\x02\x01", 3);
        else out.push_back(c);
    }
    for (const char* token : {"<R>", "<C>", "<L>"}) {
        for (size_t p = out.find(token); p != std::string::npos; p = out.find(token, p)) out.erase(p, 3);
    }
    return out;
}

void DrawTextInputBox(Game_Interpreter* in) {
    while (in && !in->children.empty()) in = in->children.front().get();
    if (!in || in->textEntryHandle == 0) return;
    // Text colours 10, 11 and 12 of the system database; each one the
    // database lacks is white (read every frame, so no box for a missing one).
    int rgb[3][3] = {{255, 255, 255}, {255, 255, 255}, {255, 255, 255}};
    Game_Database& db = SystemDatabase();
    if (db.ItemCount(12) >= 3) {
        for (int c = 0; c < 3; ++c)
            if (db.DataCount(12) > 10 + c)
                for (int k = 0; k < 3; ++k) rgb[c][k] = std::max(0, db.ReadNumber(12, 10 + c, k));
    }
    const KitColor c10 = KitMakeColor(rgb[0][0], rgb[0][1], rgb[0][2]);
    const KitColor c11 = KitMakeColor(rgb[1][0], rgb[1][1], rgb[1][2]);
    const KitColor c12 = KitMakeColor(rgb[2][0], rgb[2][1], rgb[2][2]);
    const KitColor white = KitMakeColor(255, 255, 255);
    KitColor dark = KitMakeColor(0, 0, 0);
    if (0.299 * rgb[0][0] + 0.587 * rgb[0][1] + 0.114 * rgb[0][2] <= 70.0)
        dark = KitMakeColor(std::min(255, rgb[0][0] + 70), std::min(255, rgb[0][1] + 70),
                            std::min(255, rgb[0][2] + 70));
    constexpr KitColor keep = 0xFFFFFFFFu;
    const KitColor slots[12] = {c10, c10, c11, c10, c12, white, c12, keep, keep, keep, keep, dark};
    KitSetKeyInputColors(slots);
    // The font the entry opened with, whatever set the kit's default font
    // since: an error box, or a refused load's making of the fonts (the
    // game put back goes on as it stood).
    UseTextEntryFont(in->textEntryFont);
    const Game_State& gs = LiveGameState();
    switch (gs.value42) {
    case 0: KitSetDefaultFontType(0); break;
    case 1: KitSetDefaultFontType(34); break;
    case 2: KitSetDefaultFontType(1); break;
    case 3: KitSetDefaultFontType(35); break;
    default: break;
    }
    KitDrawKeyInputString(gs.value40 * ScreenScale, gs.value41 * ScreenScale, in->textEntryHandle);
}

}  // namespace interp
