// The test-play debug window and its log: errors, debug texts and watches are
// appended to an in-memory log kept in blocks; the window shows the log's last
// 2000 characters. Headless runs keep the log and the shown text all the same
// (--dump-debug writes them).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace debugwin {

constexpr size_t kBlockChars = 100000;        // pending text moved to the history at this size
constexpr size_t kHistoryChars = 100000000;   // oldest blocks go once the history reaches this
constexpr size_t kShownChars = 2000;

// Opens the window (F3) and enables the log. What the log holds is kept: it
// went on collecting while the window was closed.
void CreateDebugWindow();
// Start-up in test play, once the game's window exists: opens the window and
// enables the log, keeping what the log already holds.
void OpenDebugWindowAtStartUp();
// Closes the window; the log stays enabled.
void CloseDebugWindow();
bool IsOpen();
bool LogEnabled();
// Enables the log without a window (start-up in test play).
void EnableLog();

// Appends text (UTF-8, line ends included by the caller) when the log is enabled;
// AppendAlways appends regardless (the error box).
void Append(std::string_view utf8);
void AppendAlways(std::string_view utf8);
// Empties the pending text and the history (the debug-text clear command).
void ClearLog();

// Moves a full pending block into the history and trims the history (always:
// the log keeps growing while the window is closed); while the window is open
// it updates the shown text, draws the window and acts on its events (close
// button, size, the log-save button).
void RefreshDebugLog();
// The window's text (UTF-8).
std::string ShownText();
// Every history block and the pending text, CR LF pairs as single line feeds.
std::string WholeLog();
size_t HistoryBlocks();
size_t PendingChars();

// The whole log as "DebugLog.txt" holds it: UTF-8 without a byte-order mark,
// every line ending CR LF.
std::string DebugLogFileBytes();
// Writes DebugLogFileBytes to a host file; false when it cannot be written.
bool WriteDebugLogFile(const std::string& path);
// The log-save button: writes "DebugLog.txt" into the game folder, opens it on
// the desktop and reports it in the error box; a file that cannot be written
// is reported in a message box and nothing else happens. True when written.
bool SaveDebugLog();

// The window's layout in client pixels (the log, the key hint, the save button).
struct Layout {
    int logHeight;
    int labelX, labelY, labelW, labelH;
    int buttonX, buttonY, buttonW, buttonH;
};
Layout LayoutFor(int width, int height);
// The key hint drawn in the label (the UI language's).
const char* KeyHintText();
// The window's size when nothing is remembered, and its smallest size.
constexpr int kDefaultWidth = 200, kDefaultHeight = 480;
constexpr int kMinWidth = 100, kMinHeight = 150;

// The image the window shows (a graph; -1 before the first drawing), for checks.
int WindowImage();

// Back to the start state (for tests and a fresh run).
void Reset();

}  // namespace debugwin
