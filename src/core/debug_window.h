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

// Opens the window: empties the log and its history, enables the log.
void CreateDebugWindow();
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

// Moves a full pending block into the history, trims the history and updates
// the shown text (only while the window is open).
void RefreshDebugLog();
// The window's text (UTF-8).
std::string ShownText();
// Every history block and the pending text, CR LF pairs as single line feeds.
std::string WholeLog();
size_t HistoryBlocks();
size_t PendingChars();

// Writes the whole log to "DebugLog.txt" style text (UTF-8, CR LF line ends);
// false when the file cannot be written.
bool WriteDebugLogFile(const std::string& path);

// Back to the start state (for tests and a fresh run).
void Reset();

}  // namespace debugwin
