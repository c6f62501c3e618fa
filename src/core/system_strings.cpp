/*
 * Connects the runtime's own globals to the hook table behind the system strings and the screen
 * settings. The hooks hold no copies: a read or write goes to the proxy globals, the downloader,
 * the sound state or the message history at the moment of the call. Only the joined command line
 * is stored here, so it may be recorded before or after the hooks are installed. The mode and
 * scale hooks share the window flags and finish a mode change by selecting the draw screen again.
 */
#include "core/system_strings.h"

#include <algorithm>

#include "base/game_ini.h"
#include "base/screen.h"
#include "data/game_state.h"
#include "data/run_state.h"
#include "data/system_vars.h"
#include "interp/downloader.h"
#include "media/sound_manager.h"
#include "platform/kit_system.h"

namespace {
std::string gCommandLineText;
}  // namespace

// The arguments {a b}, {} and {c} give "a b" "" c. An empty first argument still writes its two
// quotes, so the text is no longer empty and the next separator is added.
void SetCommandLineArguments(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) {
        if (!text.empty()) text += ' ';
        if (a.empty() || a.find(' ') != std::string::npos)
            text += '"' + a + '"';
        else
            text += a;
    }
    gCommandLineText = std::move(text);
}

const std::string& CommandLineText() { return gCommandLineText; }

void InstallRuntimeSystemStrings() {
    SystemVarServices& sv = SysVarServices();
    sv.proxyText = [](int n) { return n == 20 ? Proxy : ProxyPort; };
    sv.setProxyText = [](int n, const std::string& text) { (n == 20 ? Proxy : ProxyPort) = text; };
    sv.commandLineText = [] { return gCommandLineText; };
    sv.runtimeString = [](int n) -> std::string {
        switch (n) {
        case 22: return interp::Downloader().ReceivedText();
        case 33: return CurrentBgmId >= 0 ? CurrentBgmInfo.name : std::string();
        case 34: {
            const int channel = LiveGameState().selectedBgsChannel;
            // Looked up with find, so that reading the string never adds a channel to the map.
            auto id = BgsChannelIds.find(channel);
            if (id == BgsChannelIds.end() || id->second < 0) return std::string();
            auto info = BgsChannelInfo.find(channel);
            return info == BgsChannelInfo.end() ? std::string() : info->second.name;
        }
        default:
            // String 40 is history entry 0 and string 49 entry 9; a shorter history gives an empty
            // string.
            if (n >= 40 && n <= 49) {
                const auto& history = RunState().messageHistory;
                const size_t k = static_cast<size_t>(n - 40);
                return k < history.size() ? history[k] : std::string();
            }
            return std::string();
        }
    };
    sv.screenMode = [] {
        if (WindowModeFlag == -1) return 2;
        return Screen().scaledMode ? 1 : 0;
    };
    // Full screen here is the desktop-sized scaled mode, so 1 and 2 both choose it.
    sv.setScreenMode = [](int mode) {
        // Compared before the flag is overwritten below; asking for the kind of screen already in
        // use does not count as a switch.
        if ((mode == 0) != (WindowModeFlag != 0)) WindowModeSwitched = true;
        if (mode == 0) {
            WindowModeFlag = 1;
            SetScaledScreenMode(false);
        } else {
            WindowModeFlag = 0;
            SetScaledScreenMode(true);
        }
        SelectDrawScreen();
    };
    sv.setWindowScale = [](int thousandths) {
        // A scale applies to a window, so full screen is left first.
        if (Screen().scaledMode) {
            WindowModeFlag = 1;
            WindowModeSwitched = true;
            SetScaledScreenMode(false);
            SelectDrawScreen();
        }
        double scale = thousandths / 1000.0;
        if (thousandths <= -1) {
            int dw = 0, dh = 0, rate = 0;
            KitGetDesktopState(&dw, &dh, &rate);
            const double w = std::max(1, ScreenWidth), h = std::max(1, ScreenHeight);
            // A 1280x1080 screen on a 1920x1080 desktop gives min(1.5, 1055/1080, 1.0), about
            // 0.977: the fit shrinks but never enlarges.
            scale = std::min({dw / w, (dh - 25) / h, 1.0});
            if (scale <= 0) scale = 1.0;
            int x = 0, y = 0;
            KitGetWindowPosition(&x, &y);
            if (y < 0) KitSetWindowPosition(x, 0);
        }
        KitSetWindowStyleMode(7);
        KitSetWindowScale(scale, -1);
    };
}
