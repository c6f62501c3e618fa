#include "base/errors.h"

#include <sys/stat.h>

#include <algorithm>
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
size_t gReportedBytes = 0;
// The error log's entries of this run: what they took of the file (the bytes
// that reached it), whether the closing line has been written, and the file's
// size after the last write. Kept for the game folder they were written into
// (a new folder, a new log).
int64_t gLogRunBytes = 0;
bool gLogClosed = false;
int64_t gLogFileEnd = -1;
std::string gLogFolder;

void LogStartsOver() {
    gLogRunBytes = 0;
    gLogClosed = false;
    gLogFileEnd = -1;
    gLogFolder = GameFolder();
}

// The log file's size in the game folder, or -1 when there is none (or
// something else stands in its place).
int64_t LogFileSize() {
    KitResolvedPath r;
    struct stat st;
    if (KitResolveGamePath(kErrorLogName, &r) != KitPathError::None || stat(r.host.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode))
        return -1;
    return static_cast<int64_t>(st.st_size);
}

bool TooLong(std::string_view a, std::string_view b, std::string_view c) {
    return a.size() > kMaxReportLineBytes || b.size() > kMaxReportLineBytes || c.size() > kMaxReportLineBytes;
}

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
    if (TooLong(line1, line2, line3)) {
        LogWithoutBox(CutReportLine(line1), CutReportLine(line2), CutReportLine(line3));
        return;
    }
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
    // Everything after this (the box, the log, the debug log, the held
    // reports, the last error's text) takes the lines as cut.
    if (TooLong(line1, line2, line3)) {
        ShowErrorBox(flushSaves, CutReportLine(line1), CutReportLine(line2), CutReportLine(line3));
        return;
    }
    if (!BoxShowsNow() && HoldsNow()) {
        Hold(flushSaves, line1, line2, line3);
        return;
    }
    if (BoxShowsNow()) ++ErrorBoxesShownCount;
    gHooks.showBox(flushSaves, line1, line2, line3);
}

void ShowNoticeBox(bool flushSaves, std::string_view line1, std::string_view line2, std::string_view line3) {
    if (!gHooks.showNotice || !BoxShowsNow()) return;
    if (TooLong(line1, line2, line3)) {
        ShowNoticeBox(flushSaves, CutReportLine(line1), CutReportLine(line2), CutReportLine(line3));
        return;
    }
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

std::string LocationTextOf(int mapEvent, int commonEvent, int line, int mapId) {
    std::string text = Translate("処理地点:【");
    if (line == -1 && commonEvent == -1 && gCharacterPlace.kind != CharacterPlace::None) {
        const CharacterPlace& c = gCharacterPlace;
        if (c.kind == CharacterPlace::MapEvent) text += TranslateFormat("マップEv %d ", {c.id});
        else if (c.kind == CharacterPlace::Player) text += Translate("主人公 ");
        else text += TranslateFormat("仲間%d ", {c.id});
        return text + TranslateFormat("マップ %d のキャラチップ 】", {c.mapId});
    }
    if (mapEvent != -1) {
        text += TranslateFormat("マップEv %d ", {mapEvent});
        // Every map has its own events 1, 2, ...: the map tells them apart.
        if (mapId != -1) text += TranslateFormat("マップ %d ", {mapId});
    }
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
    LogStartsOver();
    // False when a log of an earlier run stays (a read-only folder, a folder in its place).
    KitDeleteFile(kErrorLogName);
    return !KitFileExists(kErrorLogName);
}

namespace {
// A position moved to the start of the UTF-8 character it is inside: back
// (or forward) over at most three continuation bytes.
size_t CharStartBack(std::string_view s, size_t pos) {
    for (int i = 0; i < 3 && pos > 0 && pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80; ++i)
        --pos;
    return pos;
}
size_t CharStartForward(std::string_view s, size_t pos) {
    for (int i = 0; i < 3 && pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80; ++i) ++pos;
    return pos;
}
}  // namespace

std::string CutReportLine(std::string_view line, size_t maxBytes) {
    maxBytes = std::max<size_t>(maxBytes, 64);
    if (line.size() <= maxBytes) return std::string(line);
    // The mark takes at most 45 bytes ("[... " 20 digits " bytes left out ...]").
    const size_t keep = maxBytes - 45;
    const size_t headEnd = CharStartBack(line, keep - keep / 2);
    const size_t tailStart = CharStartForward(line, line.size() - keep / 2);
    std::string out;
    out.reserve(maxBytes);
    out.append(line.substr(0, headEnd));
    out += "[... " + std::to_string(tailStart - headEnd) + " bytes left out ...]";
    out.append(line.substr(tailStart));
    return out;
}

std::string ErrorLogClosingLine() {
    return "The error log has reached " + std::to_string(kMaxErrorLogRunBytes >> 20) +
           " MB for this run: the errors after this line are not written here (their boxes still show them).";
}

void NoteReportedError(std::string_view whole) {
    const std::string cut = whole.size() > kMaxReportLineBytes ? CutReportLine(whole) : std::string();
    const std::string_view text = cut.empty() ? whole : std::string_view(cut);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A line costs its bytes and its string's own size.
        const size_t cost = line.size() + sizeof(std::string);
        if (gReported.size() < kMaxReportedLines && gReportedBytes + cost <= kMaxReportedBytes) {
            gReported.emplace_back(line);
            gReportedBytes += cost;
        } else {
            ++gReportedDropped;
        }
        if (end == text.size()) break;
        start = end + 1;
    }
}

const std::vector<std::string>& ReportedErrors() { return gReported; }
size_t ReportedErrorLinesDropped() { return gReportedDropped; }
size_t ReportedErrorBytes() { return gReportedBytes; }
void ClearReportedErrors() {
    gReported.clear();
    gReported.shrink_to_fit();
    gReportedDropped = 0;
    gReportedBytes = 0;
}

bool AppendErrorLog(std::string_view whole) {
    const std::string text = CutReportLine(whole);
    NoteReportedError(text);
    // A log removed or emptied since (by hand, by a tool) starts over: its
    // share counts what was written into the file as it is now.
    const int64_t before = LogFileSize();
    if (gLogFolder != GameFolder() || (gLogFileEnd >= 0 && before < gLogFileEnd)) LogStartsOver();
    if (gLogClosed) return true;
    // Each entry is the text and CR LF as a text-mode stream writes them:
    // every LF becomes CR LF, so an entry ends in CR CR LF.
    std::string bytes = ToCrLf(text) + ToCrLf(kEntryEnd);
    const std::string closing = ToCrLf(ErrorLogClosingLine()) + ToCrLf(kEntryEnd);
    const bool closes = gLogRunBytes + static_cast<int64_t>(bytes.size() + closing.size()) > kMaxErrorLogRunBytes;
    // The run's share is used up: the log ends with a line that says so.
    if (closes) bytes = closing;
    bool ok = KitAppendFile(kErrorLogName, bytes);
    // One more try; an existing log is never deleted (it holds the run's earlier
    // entries). A write that failed part way is not repeated. A log that is not
    // there (-1) counts as empty, so that the first write of a new log that
    // made no file, or an empty one, is tried again as any other.
    int64_t after = LogFileSize();
    if (!ok && std::max<int64_t>(after, 0) == std::max<int64_t>(before, 0) && KitAppendFile(kErrorLogName, bytes)) {
        ok = true;
        after = LogFileSize();
    }
    // Only the bytes that reached the file count against the share; what a
    // failed write left there is measured by the file's growth.
    const int64_t written =
        ok ? static_cast<int64_t>(bytes.size())
           : std::clamp<int64_t>(after - std::max<int64_t>(before, 0), 0, static_cast<int64_t>(bytes.size()));
    gLogRunBytes += written;
    if (after >= 0) gLogFileEnd = after;
    if (closes && written > 0) gLogClosed = true;
    return ok;
}
