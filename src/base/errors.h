// The one path of author-visible errors: the error log, the blocking error box
// and the location suffix of error texts.
//
// Every layer raises errors here; the box itself and the location text need
// the running game, so the runtime installs them (InstallErrorBox in
// core/errors.h, called by InitGlobals). Until then ShowErrorBox does nothing
// and EventLocationText uses the global location below.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Set by the interpreter before each command it runs; -1 means none.
extern int ErrorLocationMapEvent;
extern int ErrorLocationCommonEvent;
extern int ErrorLocationLine;

// Logs the three lines to "Game_ErrorLog.txt" and the debug log, draws the box
// over the game screen, presents it and waits for a confirm. Texts are UTF-8 and
// are never used as formats. With flushSaves, pending saves are written first.
// While boxes cannot show (the game state is 0 or less, or a rebuild is
// pending) the report is held when the runtime holds reports then (below),
// and dropped otherwise.
void ShowErrorBox(bool flushSaves, std::string_view line1, std::string_view line2 = {},
                  std::string_view line3 = {});
// A notice in the error box's form: a success the player was asked to tell
// of (the debug window's saved log). Shown, confirmed and taken into the debug
// log as a box is, but no error of the game: not in the error log, not counted
// by the state dump's errorLog or --fail-on-error. Headless runs show no box
// and write it to stderr as a notice. Dropped while boxes cannot show.
void ShowNoticeBox(bool flushSaves, std::string_view line1, std::string_view line2 = {},
                   std::string_view line3 = {});
// True when a report made now is taken: shown at once or held to be shown.
// A notice given once only, or a failure noted so as to be reported once, is
// used up only then.
bool ErrorReportTakenNow();
// True when a box raised now is shown at once (neither held nor dropped).
bool ErrorBoxShowsNow();
// How many boxes have been raised while they showed (ErrorBoxShowsNow): a run
// of event commands compares it to tell that one of its commands raised a box.
extern uint64_t ErrorBoxesShownCount;
inline uint64_t ErrorBoxesShown() { return ErrorBoxesShownCount; }

// Held reports. The loaders that run while boxes cannot show (a load waiting
// for its rebuild, the test-play reload, start-up and a new game's start
// phase) report as anywhere else; their reports are held, in order, each with
// its place, and MakeHeldReports makes each once when boxes show again (the
// box, the error log, --fail-on-error). A report the same as one already held
// is not held twice. At most kMaxHeldReports wait; a report past them goes to
// the log at once without a box.
constexpr size_t kMaxHeldReports = 1000;
// Shows the held reports, oldest first, while boxes show (a box may stop them:
// F11 or F12 inside it; the rest wait for the next call).
void MakeHeldReports();
// Writes the held reports to the log without a box: the game they belong to
// has ended (a new game starts, or the run ends) before boxes could show.
void LogHeldReports();
size_t HeldReportCount();
// Forgets the held reports (a fresh set of globals).
void DropHeldReports();
// Held while one lives: the loads of a phase where the game does not run yet
// (start-up, a new game's start phase).
class ReportsHeldHere {
public:
    ReportsHeldHere();
    ~ReportsHeldHere();
    ReportsHeldHere(const ReportsHeldHere&) = delete;
    ReportsHeldHere& operator=(const ReportsHeldHere&) = delete;
};
// The location suffix of error texts (map event, common event, line, call chain).
std::string EventLocationText(bool useGlobalIds = false);
// The character whose graphics load now (the character sprites set it around
// their loads): a report made meanwhile outside any event command (no line)
// names that character and the map it stands on in place of "outside event
// processing", so a missing chip file says whose it is.
struct CharacterPlace {
    enum Kind { None, MapEvent, Player, Follower };
    Kind kind = None;
    int id = -1;  // the event id, or the follower's number from 1
    int mapId = -1;
};
class CharacterPlaceHere {
public:
    explicit CharacterPlaceHere(const CharacterPlace& place);
    ~CharacterPlaceHere();
    CharacterPlaceHere(const CharacterPlaceHere&) = delete;
    CharacterPlaceHere& operator=(const CharacterPlaceHere&) = delete;

private:
    CharacterPlace saved_;
};
// "Game_ErrorLog.txt" lives in the game folder (platform/kit_file.h).
bool DeleteErrorLog();
// Sets the default font for the error box and the test-play overlays.
void SelectErrorBoxFont(double factor);
// Appends one entry (cut to kMaxReportLineBytes). The entries of a run take
// at most kMaxErrorLogRunBytes of the file: the entry that would pass it is
// replaced by a closing line that says so, and nothing more is written until
// the log is deleted (the next start, or anyone) or the game folder changes. True when
// the file took the entry (or was closed before it); false when it could not
// be written.
bool AppendErrorLog(std::string_view text);
// Every error text this run reported (error-log entries, including those the log
// file could not take, and the data layer's error boxes), one line each, CR LF
// removed. The state dump and --fail-on-error read it.
void NoteReportedError(std::string_view text);
// The first lines are kept, up to 100,000 lines and kMaxReportedBytes (each
// line counted with its string's own size); the lines after them are only
// counted.
const std::vector<std::string>& ReportedErrors();
size_t ReportedErrorLinesDropped();
// What the kept lines take, as counted against kMaxReportedBytes.
size_t ReportedErrorBytes();
void ClearReportedErrors();

// Bounds of what reports take. A report names what the game gave it (a file
// name from a string variable may be megabytes long), and a game may err every
// frame for hours.
// - A line of a report (each of the three lines, each log entry, each text
//   noted) is cut to this many bytes: its head and its tail are kept, so a
//   long name keeps its start and its end (".png" and what follows it), with
//   the middle replaced by a mark that says how many bytes went.
constexpr size_t kMaxReportLineBytes = 4096;
// - The run's error record keeps at most this many bytes of lines.
constexpr size_t kMaxReportedBytes = size_t{16} << 20;
// - The error log takes at most this many bytes of one run's entries.
constexpr int64_t kMaxErrorLogRunBytes = int64_t{4} << 20;
// The line as reports keep it: unchanged when it has at most maxBytes bytes;
// else its head, the mark "[... N bytes left out ...]" and its tail, together
// at most maxBytes bytes (maxBytes of at least 64), cut on UTF-8 character
// boundaries.
std::string CutReportLine(std::string_view line, size_t maxBytes = kMaxReportLineBytes);
// The closing line the error log ends with once a run's entries reach
// kMaxErrorLogRunBytes.
std::string ErrorLogClosingLine();

// What the runtime installs. Either member may be null (the defaults above).
struct ErrorBoxHooks {
    void (*showBox)(bool flushSaves, std::string_view line1, std::string_view line2,
                    std::string_view line3) = nullptr;
    std::string (*locationText)(bool useGlobalIds) = nullptr;
    // True when a box raised now would be logged and shown.
    bool (*showsNow)() = nullptr;
    // True when a report that cannot show now is held (outside ReportsHeldHere).
    bool (*holdsNow)() = nullptr;
    // Shows a notice (ShowNoticeBox); without it notices are dropped.
    void (*showNotice)(bool flushSaves, std::string_view line1, std::string_view line2,
                       std::string_view line3) = nullptr;
    // Logs the lines without a box (a held report whose game has ended).
    void (*logOnly)(std::string_view line1, std::string_view line2, std::string_view line3) = nullptr;
};
void SetErrorBoxHooks(const ErrorBoxHooks& hooks);
// The location text of the global ids only (the default of EventLocationText).
std::string GlobalEventLocationText();
// "処理地点:【" and the ids that are not -1 (no call chain); a map event is
// followed by its map when mapId is not -1.
std::string LocationTextOf(int mapEvent, int commonEvent, int line, int mapId = -1);
