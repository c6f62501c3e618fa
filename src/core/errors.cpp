#include "core/errors.h"

#include "base/errors.h"
#include "data/save_cache.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "catalogue/catalogue.h"
#include "core/debug_window.h"
#include "text/text_codes.h"
#include "base/format.h"
#include "core/function_keys.h"
#include "input/input.h"
#include "data/run_state.h"
#include "data/variables.h"
#include "base/textutil.h"
#include "base/screen.h"
#include "interp/interpreter.h"
#include "platform/kit_font.h"
#include "media/masks.h"
#include "platform/kit_file.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"
#include "platform/kit_system.h"

namespace {

bool gEndedOnErrorBox = false;
// The lines of the box that ended the run, as the log has them.
std::string gEndingErrorText;

std::string AsciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}


// The line with every absolute game-folder path in it shown relative to the
// folder (ASCII case ignored): only the folder goes, the words around the
// path stay ("Please delete the file "Save/SaveData01.sav.anotherGame"").
std::string StripGameFolder(std::string_view line) {
    const std::string folder = AsciiUpper(GameFolder());
    if (folder.empty()) return std::string(line);
    const std::string upper = AsciiUpper(line);
    std::string out;
    size_t from = 0;
    for (size_t at = upper.find(folder); at != std::string::npos; at = upper.find(folder, from)) {
        out.append(line.substr(from, at - from));
        from = at + folder.size();
    }
    out.append(line.substr(from));
    return out;
}

void ApplicationEnding() {
    Game_RunState& rs = RunState();
    rs.stepsThisFrame = MAX_STEPS_PER_FRAME;
    rs.runState = RUN_STATE_END;
}

// The factors by which the box and its text grow, horizontally and vertically,
// when a large game screen is shown shrunk in the window, so the text stays readable.
struct BoxFactors {
    double x = 1.0, y = 1.0;
};

BoxFactors ErrorBoxFactors() {
    BoxFactors f;
    if (ScreenWidth >= 1280) {
        double rateX = 1.0, rateY = 1.0;
        KitGetWindowScaleXY(&rateX, &rateY);
        const double limit = ScreenWidth / 480;
        if (rateX > 0) f.x = std::min(std::max(1.0, 1.0 / rateX), limit);
        if (rateY > 0) f.y = std::min(std::max(1.0, 1.0 / rateY), limit);
    }
    return f;
}

void DrawErrorBox(const BoxFactors& f, const std::string& l1, const std::string& l2,
                  const std::string& l3) {
    const int scale = ScreenScale > 0 ? ScreenScale : 1;
    const int w = ScreenWidth / scale * scale;
    const errorbox_detail::BoxLayout layout = errorbox_detail::LayOutErrorBox(
        l1, l2, l3, f.y, ScreenWidth, KitGetDefaultFontSize(), [](std::string_view t) { return KitGetStringWidth(t); });
    KitSetDrawBlendMode(KIT_BLEND_ALPHA, 240);
    KitDrawBox(0, layout.top, static_cast<int>(w * f.x), layout.bottom, KitMakeColor(0, 50, 0), 1);
    KitSetDrawBlendMode(KIT_BLEND_NONE, 0);
    KitSetDrawBrightness(255, 255, 255);
    const int x = static_cast<int>(10 * f.x);
    const KitColor white = KitMakeColor(255, 255, 255);
    for (const errorbox_detail::BoxRow& row : layout.rows) KitDrawString(x, row.y, row.text, white);
    // How to go on, in the band's bottom right corner below the third line.
    const std::string hint = Translate("Enter・Esc・マウスボタンで続行します");
    const int right = static_cast<int>(w * f.x) - x;
    KitDrawString(std::max(x, right - KitGetStringWidth(hint)), layout.bottom - static_cast<int>(14 * f.y), hint, white);
    PresentScaledScreen();
}

// The box as drawn: the picture under it and its three lines. Something else
// shown over it while it waits (a nested box, a view, the screenshot notice)
// or a new screen mode (F4, F11) makes the wait draw and show it again.
class ShownBox {
public:
    ShownBox(const BoxFactors& f, std::string l1, std::string l2, std::string l3)
        : f_(f), l1_(std::move(l1)), l2_(std::move(l2)), l3_(std::move(l3)) {
        under_ = KitMakeScreenGraph(ScreenWidth, ScreenHeight, 0);
        if (under_ != -1) KitCopyScreenToGraph(0, 0, ScreenWidth, ScreenHeight, under_);
        DrawErrorBox(f_, l1_, l2_, l3_);
        Seen();
    }
    ~ShownBox() { KitDeleteHandle(under_); }
    ShownBox(const ShownBox&) = delete;
    ShownBox& operator=(const ShownBox&) = delete;

    // Draws and shows the box again when it is no longer what the screen shows.
    void KeepShown() {
        if (ScreenPresentCount() == presents_ && ScreenShapeNow() == shape_) return;
        SelectDrawScreen();
        if (under_ != -1) {
            KitSetDrawBlendMode(KIT_BLEND_NONE, 0);
            KitDrawGraph(0, 0, under_, 0);
        }
        SelectErrorBoxFont(f_.x);
        DrawErrorBox(f_, l1_, l2_, l3_);
        Seen();
    }

private:
    struct Shape {
        int backW = 0, backH = 0, clientW = 0, clientH = 0;
        bool operator==(const Shape&) const = default;
    };
    static Shape ScreenShapeNow() {
        Shape s;
        KitGetScreenSize(&s.backW, &s.backH);
        KitGetWindowClientSize(&s.clientW, &s.clientH);
        return s;
    }
    void Seen() {
        presents_ = ScreenPresentCount();
        shape_ = ScreenShapeNow();
    }

    BoxFactors f_;
    std::string l1_, l2_, l3_;
    int under_ = -1;
    uint64_t presents_ = 0;
    Shape shape_;
};

// Pumps twice; true when the application must end.
bool PumpTwice() {
    const bool a = KitProcessMessages() != 0;
    const bool b = KitProcessMessages() != 0;
    return a || b;
}

// Blocks until a confirm; false when the application ends meanwhile. The
// devices are read as the player's (the game's input enables do not apply);
// each turn counts toward --frames, serves the debug window and keeps the box
// on the screen. A press made after the box appeared answers it; F11 or F12
// leaves it only when pressed after it appeared (one still held from the
// reload whose report the box shows would close it before it could be read).
// A decide, cancel or mouse button held for more than ten turns closes it,
// also one held since before it: a player holding decide through the game
// sees the box for a moment and goes on.
bool WaitForConfirm(ShownBox& box) {
    BoxAnswerInput answer;
    if (PumpTwice()) return false;
    Game_Input& input = GameInput();
    int holdCount = 0;
    for (;;) {
        input.Update();
        answer.Update();
        if (answer.f12 || answer.f11) {
            HandleFunctionKeys(false);
            return true;
        }
        if (answer.decidePressed || answer.cancelPressed || answer.mouseLeftPressed || answer.mouseRightPressed)
            return true;
        if (input.decide || input.cancel || input.mouseLeft || input.mouseRight) {
            if (++holdCount > 10) return true;
        } else {
            holdCount = 0;
        }
        HandleFunctionKeys(false);
        debugwin::RefreshDebugLog();
        box.KeepShown();
        KitNoteWaitTurn();
        KitWaitMs(16);
        if (PumpTwice()) return false;
    }
}

std::string RuntimeLocationText(bool useGlobalIds) {
    // The running interpreter's own ids when one runs and the caller does not
    // ask for the global location; else the global location.
    const Game_Interpreter* in = useGlobalIds ? nullptr : RunState().currentInterpreter;
    const int mapEvent = in ? in->mapEventId : ErrorLocationMapEvent;
    const int common = in ? in->commonEventId : ErrorLocationCommonEvent;
    const int line = in ? in->line : ErrorLocationLine;
    // A map event's place names its map: the interpreter's, else the map the
    // game is on.
    VarMapLink* link = in ? nullptr : GetVariableMapLink();
    const int mapId = in ? in->mapId : link ? link->CurrentMapId() : -1;
    std::string text = LocationTextOf(mapEvent, common, line, mapId);
    if (in && in->parent) {
        std::string chain = BuildCallTrace(in->parent, true);
        for (size_t p = chain.find("\r\n"); p != std::string::npos; p = chain.find("\r\n", p))
            chain.erase(p, 2);
        text += "       <=[ " + chain + " ]";
    }
    return text;
}

// Boxes show while the game runs and no rebuild is pending; otherwise a
// report is held (below) or dropped, unlogged.
bool RuntimeBoxShows() {
    const Game_RunState& rs = RunState();
    return !rs.rebuildRequested && rs.runState > 0;
}

// A load or the test-play reload waits for its rebuild: what is reported
// meanwhile (the restore of the loaded pictures and masks, the measure of
// its text pictures, the rebuild's window skins) is the loaded game's, and is
// held until the rebuild is done. F12 also asks for a rebuild, with the run
// state 0: what the game left behind reports then is dropped.
bool RuntimeHoldsReports() {
    const Game_RunState& rs = RunState();
    return rs.rebuildRequested && rs.runState > 0;
}

// A box line's rows (cut at its line feeds) joined by " | ". The spaces at a
// cut are left out, and so are rows that are then empty (a line ending in a
// line feed); a line without line feeds stays as it is.
std::string RowsOnOneLine(std::string_view line) {
    if (line.find_first_of("\r\n") == std::string_view::npos) return std::string(line);
    std::string out;
    size_t from = 0;
    for (;;) {
        const size_t cut = line.find_first_of("\r\n", from);
        std::string_view row = line.substr(from, cut == std::string_view::npos ? line.size() - from : cut - from);
        if (from > 0) row.remove_prefix(std::min(row.size(), row.find_first_not_of(" \t")));
        if (cut != std::string_view::npos) row = row.substr(0, row.find_last_not_of(" \t") + 1);
        if (!row.empty()) {
            if (!out.empty()) out += " | ";
            out += row;
        }
        if (cut == std::string_view::npos) return out;
        from = cut + 1;
    }
}

// The place of the command that raised a box, after the box's third line in
// the debug log: " -->[MapEv 1/Common3/2line]". The line is always given, -1
// for a box raised outside a command (a graphic a character or the map loads),
// as the system's own log has it.
std::string DebugLogPlace() {
    std::string where = " -->[";
    if (ErrorLocationMapEvent != -1) where += FormatText("MapEv %d/", {ErrorLocationMapEvent});
    if (ErrorLocationCommonEvent != -1) where += TranslateFormat("ｺﾓﾝ%d/", {ErrorLocationCommonEvent});
    where += TranslateFormat("%d行]", {ErrorLocationLine});
    return where;
}

// The lines as the log and the box have them: the game folder taken out.
struct ReportLines {
    std::string l1, l2, l3;
};

ReportLines LogReport(std::string_view line1, std::string_view line2, std::string_view line3) {
    ReportLines r{StripGameFolder(line1), StripGameFolder(line2), StripGameFolder(line3)};
    AppendErrorLog(r.l1);
    AppendErrorLog(r.l2);
    AppendErrorLog(r.l3);
    AppendErrorLog("--------------------");
    // Headless runs have no one to read the box: every error also goes to stderr.
    if (KitIsHeadless())
        std::fprintf(stderr, "zelkplayer: error: %s\n", BoxOnOneLine(r.l1, r.l2, r.l3).c_str());
    return r;
}

void RuntimeLogOnly(std::string_view line1, std::string_view line2, std::string_view line3) {
    LogReport(line1, line2, line3);
}

// An error box (logged as an error of the game) or a notice (not logged).
void RuntimeBox(bool flushSaves, std::string_view line1, std::string_view line2, std::string_view line3,
                bool isError) {
    Game_RunState& rs = RunState();
    if (!RuntimeBoxShows()) return;
    if (!isError && KitIsHeadless()) {
        // A notice goes to stderr as a notice; a run that ends at its first
        // box shows it no box (a notice is no reason to end).
        std::fprintf(stderr, "zelkplayer: notice: %s\n",
                     BoxOnOneLine(StripGameFolder(line1), StripGameFolder(line2), StripGameFolder(line3)).c_str());
        if (KitBoxesEndTheRun()) return;
    }
    if (MaskScreenActive) KitUseMaskScreen(0);
    if (flushSaves) FlushPendingSaves();
    const ReportLines lines = isError ? LogReport(line1, line2, line3)
                                      : ReportLines{StripGameFolder(line1), StripGameFolder(line2),
                                                    StripGameFolder(line3)};
    const std::string& l1 = lines.l1;
    const std::string& l2 = lines.l2;
    const std::string& l3 = lines.l3;
    if (KitHasRequestedClose() || rs.runState == RUN_STATE_END) {
        ApplicationEnding();
        return;
    }
    const BoxFactors factors = ErrorBoxFactors();
    SelectErrorBoxFont(factors.x);
    ShownBox box(factors, l1, l2, l3);
    // The debug log takes the three lines, the third sharing its line with the location.
    debugwin::AppendAlways(UnescapeBackslashes(l1) + "\r\n");
    debugwin::AppendAlways(UnescapeBackslashes(l2) + "\r\n");
    debugwin::AppendAlways(UnescapeBackslashes(l3));
    debugwin::AppendAlways(DebugLogPlace() + "\r\n");
    debugwin::RefreshDebugLog();
    if (isError) rs.lastErrorText = l1 + "\n" + l2 + "\n" + l3;
    KitNoteModalWait(true);
    bool confirmed = false;
    {
        // The command that raised the box is still running under it.
        NestedFunctionKeys nested;
        PlayerWaitInput playerInput;
        confirmed = WaitForConfirm(box);
    }
    KitNoteModalWait(false);
    if (!confirmed) {
        // The run's frame count running out inside a box is the run's normal end.
        if (isError && !KitReachedFrameLimit()) {
            gEndedOnErrorBox = true;
            gEndingErrorText = BoxOnOneLine(l1, l2, l3);
        }
        ApplicationEnding();
        return;
    }
    SelectErrorBoxFont(factors.x);
}

void RuntimeErrorBox(bool flushSaves, std::string_view line1, std::string_view line2, std::string_view line3) {
    RuntimeBox(flushSaves, line1, line2, line3, true);
}

void RuntimeNoticeBox(bool flushSaves, std::string_view line1, std::string_view line2, std::string_view line3) {
    RuntimeBox(flushSaves, line1, line2, line3, false);
}
}  // namespace

namespace errorbox_detail {

BoxLayout LayOutErrorBox(const std::string& l1, const std::string& l2, const std::string& l3, double fy,
                         int screenWidth, int fontSize, const std::function<int(std::string_view)>& widthOf) {
    BoxLayout out;
    out.top = static_cast<int>(192 * fy);
    const double lineFeed = std::max(1, fontSize);
    // Each piece between line feeds is a row; in lines 1 and 2 a piece wider
    // than the screen is drawn on two rows, its leading part of width count
    // 100 and the rest. Returns the last row's y.
    auto place = [&](const std::string& line, double y, bool split) {
        double last = y;
        size_t start = 0;
        for (bool first = true;; first = false) {
            size_t end = line.find('\n', start);
            std::string piece = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!piece.empty() && piece.back() == '\r') piece.pop_back();
            if (!first) last += lineFeed;
            if (split && widthOf(piece) >= screenWidth) {
                const std::string head = CutTextToWidth(piece, 100, false);
                out.rows.push_back({static_cast<int>(last), head});
                last += 10 * fy;
                out.rows.push_back({static_cast<int>(last), piece.substr(head.size())});
            } else {
                out.rows.push_back({static_cast<int>(last), piece});
            }
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return last;
    };
    // Lines 2 and 3 make room below a first or second line of several rows.
    const double end1 = place(l1, 200 * fy, true);
    const double end2 = place(l2, std::max(234 * fy, end1 + 24 * fy), true);
    const double end3 = place(l3, std::max(260 * fy, end2 + 16 * fy), false);
    out.bottom = static_cast<int>(std::max(288 * fy, end3 + 28 * fy));
    return out;
}

}  // namespace errorbox_detail

bool RunEndedOnErrorBox() { return gEndedOnErrorBox; }
const std::string& RunEndingErrorText() { return gEndingErrorText; }

std::string BoxOnOneLine(std::string_view l1, std::string_view l2, std::string_view l3) {
    // Empty last lines are left out (no dangling " | "); an empty line
    // between two others stays, so each part keeps its place.
    const std::string parts[3] = {RowsOnOneLine(l1), RowsOnOneLine(l2), RowsOnOneLine(l3)};
    size_t n = 3;
    while (n > 1 && parts[n - 1].find_first_not_of(" \t") == std::string::npos) --n;
    std::string out = parts[0];
    for (size_t i = 1; i < n; ++i) out += " | " + parts[i];
    return out;
}
void ResetRunEndedOnErrorBox() {
    gEndedOnErrorBox = false;
    gEndingErrorText.clear();
}

void InstallErrorBox() {
    ErrorBoxHooks hooks;
    hooks.showBox = &RuntimeErrorBox;
    hooks.locationText = &RuntimeLocationText;
    hooks.showsNow = &RuntimeBoxShows;
    hooks.holdsNow = &RuntimeHoldsReports;
    hooks.logOnly = &RuntimeLogOnly;
    hooks.showNotice = &RuntimeNoticeBox;
    SetErrorBoxHooks(hooks);
    DropHeldReports();
}
