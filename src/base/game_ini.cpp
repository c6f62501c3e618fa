/*
 * Loads, holds and saves the settings of Game.ini. Reading pulls the file into one string, and
 * ParseGameIniText searches it once per key, storing results in the globals below or through the
 * caller's pointers. Saving goes the other way: FormatGameIniText builds the whole text from the
 * globals and two arguments, and WriteGameIni puts it on disk. The formatter and the parser must
 * agree on key names and on CR LF line ends for values to survive a round trip.
 */
#include "base/game_ini.h"

#include <cstdint>
#include <cstring>

#include "catalogue/catalogue.h"
#include "base/format.h"
#include "base/intmath.h"
#include "base/paths.h"
#include "platform/kit_file.h"
#include "platform/kit_system.h"

// These initial values equal the defaults the parser uses for absent keys, so change both
// together. SoftModeFlag, WindowModeFlag and SEandBGM are not assigned by the parser itself; they
// change on a load only if the caller passes their addresses.
int SoftModeFlag = 0;
int WindowModeFlag = 1;
bool WindowModeSwitched = false;
// -2 means that no separate file value is kept; see FormatGameIniText for when it replaces
// WindowModeFlag.
int WindowModeKeptInFile = -2;
int SEandBGM = 3;
std::string Proxy;
std::string ProxyPort;
int ScreenShotFlag = 1;
int F12_Reset = 1;
int Display_Number = 0;
int Old_DirectX_Use = 0;
int ClipBoard_Use = 1;
int MainText_to_ClipBoard = 0;
int SelectedText_to_ClipBoard_F2 = 0;
int DebugWindow_Width = -1;
int DebugWindow_Height = -1;
int DebugWindow_ShowBootText = 1;

namespace {

constexpr const char* kIniName = "Game.ini";
// Settings files are tiny; a larger file is not read at all.
constexpr int64_t kMaxIniBytes = 1 << 20;

// Position just after "key=" at its first occurrence, or npos.
size_t FindValue(std::string_view text, std::string_view key) {
    std::string pattern(key);
    pattern += '=';
    const size_t at = text.find(pattern);
    return at == std::string_view::npos ? at : at + pattern.size();
}

// atoi rules over at most `width` characters after the key (0 = to the end).
int ReadNumber(std::string_view text, std::string_view key, int missing, size_t width) {
    const size_t at = FindValue(text, key);
    if (at == std::string_view::npos) return missing;
    std::string_view value = text.substr(at);
    if (width > 0 && value.size() > width) value = value.substr(0, width);
    return zm::ParseIntSaturating(value);
}

// The text after the key up to the first line feed, less the character just
// before it (the CR of a CR LF line end); without a line feed, the rest of
// the text less its last character.
std::string ReadLineText(std::string_view text, std::string_view key) {
    const size_t at = FindValue(text, key);
    if (at == std::string_view::npos) return std::string();
    std::string_view rest = text.substr(at);
    const size_t lf = rest.find('\n');
    std::string_view value = lf == std::string_view::npos ? rest : rest.substr(0, lf);
    // The check matters because remove_suffix on an empty view is undefined; a key at the very end
    // of the text gets here with nothing after it.
    if (!value.empty()) value.remove_suffix(1);
    return std::string(value);
}

// Every "\n" becomes CR LF, as a text-mode stream writes it.
std::string ToCrLf(std::string_view text) {
    // Expects bare line feeds: an existing CR LF would come out as CR CR LF.
    std::string out;
    out.reserve(text.size() + 32);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

// Null pointers skip their value, while the globals assigned here are overwritten on every call,
// falling back to defaults for absent keys.
void ParseGameIniText(std::string_view text, int* start, int* softMode, int* windowMode,
                      int* seAndBgm, int* frameSkip) {
    // Text after a NUL byte is ignored, as it would be for a C string.
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    if (start) *start = ReadNumber(text, "Start", 0, 0);
    if (softMode) *softMode = ReadNumber(text, "SoftModeFlag", 0, 1);
    // Two characters, so that a value such as -1 fits.
    if (windowMode) *windowMode = ReadNumber(text, "WindowModeFlag", 1, 2);
    if (seAndBgm) *seAndBgm = ReadNumber(text, "SEandBGM", 3, 1);
    if (frameSkip) *frameSkip = ReadNumber(text, "FrameSkip", 0, 1);
    Proxy = ReadLineText(text, "Proxy");
    ProxyPort = ReadLineText(text, "ProxyPort");
    ScreenShotFlag = ReadNumber(text, "ScreenShotFlag", 1, 1);
    F12_Reset = ReadNumber(text, "F12_Reset", 1, 1);
    Display_Number = ReadNumber(text, "Display_Number", 0, 1);
    Old_DirectX_Use = ReadNumber(text, "Old_DirectX_Use", 0, 1);
    ClipBoard_Use = ReadNumber(text, "ClipBoard_Use", 1, 1);
    MainText_to_ClipBoard = ReadNumber(text, "MainText_to_ClipBoard", 0, 1);
    SelectedText_to_ClipBoard_F2 = ReadNumber(text, "SelectedText_to_ClipBoard_F2", 0, 1);
    DebugWindow_Width = ReadNumber(text, "DebugWindow_Width", -1, 0);
    DebugWindow_Height = ReadNumber(text, "DebugWindow_Height", -1, 0);
    const int boot = ReadNumber(text, "DebugWindow_ShowBootText", 1, 0);
    // Clamped to 0 or 1: 5 becomes 1 and -3 becomes 0.
    DebugWindow_ShowBootText = boot < 0 ? 0 : boot > 1 ? 1 : boot;
}

bool ReadGameIni(int* start, int* softMode, int* windowMode, int* seAndBgm, int* frameSkip) {
    std::string text;
    const int64_t size = KitGetFileSizeByPath(kIniName);
    // A failed read is treated as an empty file, so no partial content is parsed and each setting
    // takes its default. The function still returns true.
    if (size < 0 || !KitReadWholeFile(kIniName, &text, kMaxIniBytes)) text.clear();
    ParseGameIniText(text, start, softMode, windowMode, seAndBgm, frameSkip);
    return true;
}

std::string FormatGameIniText(int start, int frameSkip) {
    int softMode = SoftModeFlag;
    // -1 is not written out; the file's present value is used instead, or 0 when it has none.
    if (softMode == -1) ReadGameIni(nullptr, &softMode, nullptr, nullptr, nullptr);
    // Until the mode is switched, a kept file value wins over the running one: with 0 kept and
    // WindowModeFlag 1, 0 is written, and after a switch 1 is.
    const int windowMode = WindowModeKeptInFile != -2 && !WindowModeSwitched ? WindowModeKeptInFile : WindowModeFlag;
    // The literal is also the catalogue key, so editing it means changing the catalogue entry too.
    // The arguments must follow the order of its conversions.
    std::string text = TranslateFormat(
        "[DEFAULT]\nStart=%d\nSoftModeFlag=%d\nWindowModeFlag=%d\nSEandBGM=%d  # 0:SE･BGMなし "
        "1:SEのみ 2:BGMのみ 3:SE+BGMあり\nFrameSkip=%d\nProxy=%s\nProxyPort=%s\nScreenShotFlag=%d\n"
        "F12_Reset=%d\nDisplay_Number=%d\nOld_DirectX_Use=%d\nClipBoard_Use=%d\n"
        "MainText_to_ClipBoard=%d\nSelectedText_to_ClipBoard_F2=%d\n",
        {start, softMode, windowMode, SEandBGM, frameSkip, Proxy, ProxyPort, ScreenShotFlag,
         F12_Reset, Display_Number, Old_DirectX_Use, ClipBoard_Use, MainText_to_ClipBoard,
         SelectedText_to_ClipBoard_F2});
    // Both sizes are written or neither; absent keys read back as -1.
    if (DebugWindow_Width != -1 && DebugWindow_Height != -1)
        text += FormatText("DebugWindow_Width=%d\nDebugWindow_Height=%d\n",
                           {DebugWindow_Width, DebugWindow_Height});
    text += FormatText("DebugWindow_ShowBootText=%d\n", {DebugWindow_ShowBootText});
    // The CR is needed by ReadLineText, which drops the character before each line feed; with bare
    // line feeds, Proxy would lose its last character at the next load.
    return ToCrLf(text);
}

bool WriteGameIni(int start, int frameSkip, bool showBox) {
    const std::string bytes = FormatGameIniText(start, frameSkip);
    KitAtomicFile file;
    // The chain stops at the first step that fails, and the write counts as done only once Commit
    // succeeds.
    if (file.Begin(kIniName) && file.Append(bytes.data(), bytes.size()) && file.Commit()) return true;
    if (showBox) {
        const int error = file.Error();
        // An error number of 0 means no system error was recorded, so the reason is sought in the
        // path check, with a fixed phrase if that gives none.
        std::string why = error != 0 ? std::strerror(error) : PathRefusalReason(kIniName);
        if (why.empty()) why = "the path was refused";
        KitShowMessageBox(Translate("書き込みエラー"),
                          Translate("Game.iniに書き込めませんでした。\r\nアクセス権限などをご確認下さい。") + "\r\n" +
                              KitGetCurrentDirectory() + "/" + kIniName + ": " + why);
    }
    return false;
}
