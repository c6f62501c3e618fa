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
#include "base/textutil.h"
#include "base/screen.h"
#include "interp/interpreter.h"
#include "platform/kit_font.h"
#include "media/masks.h"
#include "platform/kit_file.h"
#include "platform/kit_graph.h"
#include "platform/kit_system.h"

namespace {

bool gEndedOnErrorBox = false;

std::string AsciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}


// The line without the absolute game folder (ASCII case ignored) and what precedes it.
std::string StripGameFolder(std::string_view line) {
    const std::string folder = AsciiUpper(GameFolder());
    if (folder.empty()) return std::string(line);
    const size_t at = AsciiUpper(line).find(folder);
    if (at == std::string::npos) return std::string(line);
    return std::string(line.substr(at + folder.size()));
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

// A line wider than the screen is drawn on two rows: its leading part of width
// count 100 and the rest.
void DrawErrorLine(const std::string& line, int x, int y, int yNext, bool split) {
    const KitColor white = KitMakeColor(255, 255, 255);
    if (split && KitGetStringWidth(line) >= ScreenWidth) {
        const std::string head = CutTextToWidth(line, 100, false);
        KitDrawString(x, y, head, white);
        KitDrawString(x, yNext, line.substr(head.size()), white);
        return;
    }
    KitDrawString(x, y, line, white);
}

void DrawErrorBox(const BoxFactors& f, const std::string& l1, const std::string& l2,
                  const std::string& l3) {
    const int scale = ScreenScale > 0 ? ScreenScale : 1;
    const int w = ScreenWidth / scale * scale;
    KitSetDrawBlendMode(KIT_BLEND_ALPHA, 240);
    KitDrawBox(0, static_cast<int>(192 * f.y), static_cast<int>(w * f.x), static_cast<int>(288 * f.y),
               KitMakeColor(0, 50, 0), 1);
    KitSetDrawBlendMode(KIT_BLEND_NONE, 0);
    KitSetDrawBrightness(255, 255, 255);
    const int x = static_cast<int>(10 * f.x);
    DrawErrorLine(l1, x, static_cast<int>(200 * f.y), static_cast<int>(210 * f.y), true);
    DrawErrorLine(l2, x, static_cast<int>(234 * f.y), static_cast<int>(244 * f.y), true);
    DrawErrorLine(l3, x, static_cast<int>(260 * f.y), 0, false);
    PresentScaledScreen();
}

// Pumps twice; true when the application must end.
bool PumpTwice() {
    const bool a = KitProcessMessages() != 0;
    const bool b = KitProcessMessages() != 0;
    return a || b;
}

// Blocks until a confirm; false when the application ends meanwhile.
bool WaitForConfirm() {
    if (PumpTwice()) return false;
    Game_Input& input = GameInput();
    int holdCount = 0;
    for (;;) {
        input.Update();
        if (input.f12Held || input.f11Held) {
            HandleFunctionKeys(false);
            return true;
        }
        if (input.decidePressed || input.cancelPressed || input.mouseLeftPressed ||
            input.mouseRightPressed)
            return true;
        if (input.decide || input.cancel || input.mouseLeft || input.mouseRight) {
            if (++holdCount > 10) return true;
        } else {
            holdCount = 0;
        }
        HandleFunctionKeys(false);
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
    std::string text = LocationTextOf(mapEvent, common, line);
    if (in && in->parent) {
        std::string chain = BuildCallTrace(in->parent, true);
        for (size_t p = chain.find("\r\n"); p != std::string::npos; p = chain.find("\r\n", p))
            chain.erase(p, 2);
        text += "       <=[ " + chain + " ]";
    }
    return text;
}

void RuntimeErrorBox(bool flushSaves, std::string_view line1, std::string_view line2,
                     std::string_view line3) {
    Game_RunState& rs = RunState();
    if (rs.rebuildRequested || rs.runState <= 0) return;
    if (MaskScreenActive) KitUseMaskScreen(0);
    if (flushSaves) FlushPendingSaves();
    const std::string l1 = StripGameFolder(line1);
    const std::string l2 = StripGameFolder(line2);
    const std::string l3 = StripGameFolder(line3);
    AppendErrorLog(l1);
    AppendErrorLog(l2);
    AppendErrorLog(l3);
    AppendErrorLog("--------------------");
    // Headless runs have no one to read the box: every error also goes to stderr.
    if (KitIsHeadless()) std::fprintf(stderr, "zelkplayer: error: %s | %s | %s\n", l1.c_str(), l2.c_str(), l3.c_str());
    if (KitHasRequestedClose() || rs.runState == RUN_STATE_END) {
        ApplicationEnding();
        return;
    }
    const BoxFactors factors = ErrorBoxFactors();
    SelectErrorBoxFont(factors.x);
    DrawErrorBox(factors, l1, l2, l3);
    // The debug log takes the three lines, the third sharing its line with the location.
    debugwin::AppendAlways(UnescapeBackslashes(l1) + "\r\n");
    debugwin::AppendAlways(UnescapeBackslashes(l2) + "\r\n");
    debugwin::AppendAlways(UnescapeBackslashes(l3));
    {
        std::string where = " -->[";
        if (ErrorLocationMapEvent != -1) where += FormatText("MapEv %d/", {ErrorLocationMapEvent});
        if (ErrorLocationCommonEvent != -1) where += TranslateFormat("ｺﾓﾝ%d/", {ErrorLocationCommonEvent});
        where += TranslateFormat("%d行]", {ErrorLocationLine});
        debugwin::AppendAlways(where + "\r\n");
    }
    debugwin::RefreshDebugLog();
    rs.lastErrorText = l1 + "\n" + l2 + "\n" + l3;
    KitNoteModalWait(true);
    bool confirmed = false;
    {
        // The command that raised the box is still running under it.
        NestedFunctionKeys nested;
        confirmed = WaitForConfirm();
    }
    KitNoteModalWait(false);
    if (!confirmed) {
        gEndedOnErrorBox = true;
        ApplicationEnding();
        return;
    }
    SelectErrorBoxFont(factors.x);
}
}  // namespace

bool RunEndedOnErrorBox() { return gEndedOnErrorBox; }
void ResetRunEndedOnErrorBox() { gEndedOnErrorBox = false; }

void InstallErrorBox() {
    ErrorBoxHooks hooks;
    hooks.showBox = &RuntimeErrorBox;
    hooks.locationText = &RuntimeLocationText;
    SetErrorBoxHooks(hooks);
}
