#include "base/errors.h"

#include <string>

#include "base/format.h"
#include "catalogue/catalogue.h"
#include "platform/kit_file.h"
#include "platform/kit_font.h"

int ErrorLocationMapEvent = -1;
int ErrorLocationCommonEvent = -1;
int ErrorLocationLine = -1;
uint64_t ErrorBoxesShownCount = 0;

namespace {

constexpr const char* kErrorLogName = "Game_ErrorLog.txt";
constexpr std::string_view kEntryEnd = "\r\n";
ErrorBoxHooks gHooks;
std::vector<std::string> gReported;
// A game that fails every frame for hours must not fill the memory: the record
// keeps the first lines and counts the rest.
constexpr size_t kMaxReportedLines = 100000;
size_t gReportedDropped = 0;

// Every "\n" becomes CR LF, as a text-mode stream writes it.
std::string ToCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

void SetErrorBoxHooks(const ErrorBoxHooks& hooks) { gHooks = hooks; }

namespace {

// A report made while boxes could not show, with the place of the moment it
// was made (the debug log's part of the place comes from these ids).
struct HeldReport {
    bool flushSaves = false;
    std::string line1, line2, line3;
    int mapEvent = -1, commonEvent = -1, line = -1;
};
std::vector<HeldReport> gHeld;
int gHoldDepth = 0;

bool BoxShowsNow() {
    if (!gHooks.showBox) return false;
    return gHooks.showsNow ? gHooks.showsNow() : true;
}

bool HoldsNow() { return gHooks.showBox && (gHoldDepth > 0 || (gHooks.holdsNow && gHooks.holdsNow())); }

void LogWithoutBox(std::string_view line1, std::string_view line2, std::string_view line3) {
    if (gHooks.logOnly) {
        gHooks.logOnly(line1, line2, line3);
        return;
    }
    AppendErrorLog(line1);
    AppendErrorLog(line2);
    AppendErrorLog(line3);
    AppendErrorLog("--------------------");
}

void Hold(bool flushSaves, std::string_view line1, std::string_view line2, std::string_view line3) {
    for (const HeldReport& h : gHeld)
        if (h.line1 == line1 && h.line2 == line2 && h.line3 == line3) return;
    if (gHeld.size() >= kMaxHeldReports) {
        LogWithoutBox(line1, line2, line3);
        return;
    }
    gHeld.push_back({flushSaves, std::string(line1), std::string(line2), std::string(line3), ErrorLocationMapEvent,
                     ErrorLocationCommonEvent, ErrorLocationLine});
}

}  // namespace

void ShowErrorBox(bool flushSaves, std::string_view line1, std::string_view line2,
                  std::string_view line3) {
    if (!gHooks.showBox) return;
    if (!BoxShowsNow() && HoldsNow()) {
        Hold(flushSaves, line1, line2, line3);
        return;
    }
    if (BoxShowsNow()) ++ErrorBoxesShownCount;
    gHooks.showBox(flushSaves, line1, line2, line3);
}

void ShowNoticeBox(bool flushSaves, std::string_view line1, std::string_view line2, std::string_view line3) {
    if (!gHooks.showNotice || !BoxShowsNow()) return;
    gHooks.showNotice(flushSaves, line1, line2, line3);
}

bool ErrorReportTakenNow() { return BoxShowsNow() || HoldsNow(); }

bool ErrorBoxShowsNow() { return BoxShowsNow(); }

void MakeHeldReports() {
    while (!gHeld.empty() && BoxShowsNow()) {
        // Taken out first: a box raised while this one waits is held behind the rest.
        const HeldReport r = std::move(gHeld.front());
        gHeld.erase(gHeld.begin());
        const int mapEvent = ErrorLocationMapEvent, commonEvent = ErrorLocationCommonEvent,
                  line = ErrorLocationLine;
        ErrorLocationMapEvent = r.mapEvent;
        ErrorLocationCommonEvent = r.commonEvent;
        ErrorLocationLine = r.line;
        gHooks.showBox(r.flushSaves, r.line1, r.line2, r.line3);
        ErrorLocationMapEvent = mapEvent;
        ErrorLocationCommonEvent = commonEvent;
        ErrorLocationLine = line;
    }
}

void LogHeldReports() {
    std::vector<HeldReport> held = std::move(gHeld);
    gHeld.clear();
    for (const HeldReport& r : held) LogWithoutBox(r.line1, r.line2, r.line3);
}

size_t HeldReportCount() { return gHeld.size(); }

void DropHeldReports() { gHeld.clear(); }

ReportsHeldHere::ReportsHeldHere() { ++gHoldDepth; }
ReportsHeldHere::~ReportsHeldHere() { --gHoldDepth; }

CharacterPlace gCharacterPlace;

CharacterPlaceHere::CharacterPlaceHere(const CharacterPlace& place) : saved_(gCharacterPlace) {
    gCharacterPlace = place;
}
CharacterPlaceHere::~CharacterPlaceHere() { gCharacterPlace = saved_; }

std::string LocationTextOf(int mapEvent, int commonEvent, int line) {
    std::string text = Translate("処理地点:【");
    if (line == -1 && commonEvent == -1 && gCharacterPlace.kind != CharacterPlace::None) {
        const CharacterPlace& c = gCharacterPlace;
        if (c.kind == CharacterPlace::MapEvent) text += TranslateFormat("マップEv %d ", {c.id});
        else if (c.kind == CharacterPlace::Player) text += Translate("主人公 ");
        else text += TranslateFormat("仲間%d ", {c.id});
        return text + TranslateFormat("マップ %d のキャラチップ 】", {c.mapId});
    }
    if (mapEvent != -1) text += TranslateFormat("マップEv %d ", {mapEvent});
    if (commonEvent != -1) text += TranslateFormat("コモンEv %d ", {commonEvent});
    if (line != -1) text += TranslateFormat("行 %d 】", {line});
    else text += Translate(" イベント処理[外]で問題が起きました 】");
    return text;
}

std::string GlobalEventLocationText() {
    return LocationTextOf(ErrorLocationMapEvent, ErrorLocationCommonEvent, ErrorLocationLine);
}

std::string EventLocationText(bool useGlobalIds) {
    return gHooks.locationText ? gHooks.locationText(useGlobalIds) : GlobalEventLocationText();
}

void SelectErrorBoxFont(double factor) {
    KitSetDefaultFontFace(Translate("Meiryo"));
    KitSetDefaultFontSize(static_cast<int>(11 * factor));
    KitSetDefaultFontType(KIT_FONTTYPE_ANTIALIASING);
    KitSetDefaultFontThickness(factor == 1.0 ? 5 : 8);
}

bool DeleteErrorLog() {
    // False when a log of an earlier run stays (a read-only folder, a folder in its place).
    KitDeleteFile(kErrorLogName);
    return !KitFileExists(kErrorLogName);
}

void NoteReportedError(std::string_view text) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (gReported.size() < kMaxReportedLines) gReported.emplace_back(line);
        else ++gReportedDropped;
        if (end == text.size()) break;
        start = end + 1;
    }
}

const std::vector<std::string>& ReportedErrors() { return gReported; }
size_t ReportedErrorLinesDropped() { return gReportedDropped; }
void ClearReportedErrors() {
    gReported.clear();
    gReportedDropped = 0;
}

bool AppendErrorLog(std::string_view text) {
    NoteReportedError(text);
    // Each entry is the text and CR LF as a text-mode stream writes them:
    // every LF becomes CR LF, so an entry ends in CR CR LF.
    const std::string bytes = ToCrLf(text) + ToCrLf(kEntryEnd);
    if (KitAppendFile(kErrorLogName, bytes)) return true;
    // One more try; an existing log is never deleted (it holds the run's earlier entries).
    KitAppendFile(kErrorLogName, bytes);
    return false;
}
