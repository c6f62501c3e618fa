// Fuzzes the error record and the log writer with arbitrary report texts
// (names a game gives: any bytes, any length, malformed UTF-8, line feeds):
// - a cut line is within its bound, starts with the text's head and ends with
//   its tail, and breaks no character the text held whole;
// - the record stays within its bound in bytes, every line kept or counted;
// - the log file holds exactly the entries written, each cut, each ending in
//   CR CR LF, and never more than a run's share.
// Input: a byte of options, then texts separated by NUL bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "platform/kit_file.h"

namespace {

const std::filesystem::path& Folder() {
    static const std::filesystem::path dir = [] {
        std::filesystem::path d = std::filesystem::temp_directory_path() /
                                  ("zelk-fuzz-error-log-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

std::string ReadLog() {
    std::ifstream in(Folder() / "Game_ErrorLog.txt", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string CrLf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

bool ValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

void CheckCut(std::string_view text, size_t bound) {
    const std::string cut = CutReportLine(text, bound);
    const size_t least = bound < 64 ? 64 : bound;
    if (text.size() <= least) {
        if (cut != text) std::abort();
        return;
    }
    if (cut.size() > least) std::abort();
    // cut = head, "[... N bytes left out ...]", tail: the head the text's
    // start, the tail its end, N what went (the text may hold such marks
    // itself: one place where the parts fit is enough).
    for (size_t mark = cut.find("[... "); mark != std::string::npos; mark = cut.find("[... ", mark + 1)) {
        const std::string_view head(cut.data(), mark);
        if (text.substr(0, head.size()) != head) break;
        size_t digits = mark + 5;
        while (digits < cut.size() && cut[digits] >= '0' && cut[digits] <= '9') ++digits;
        if (digits == mark + 5 || digits - mark - 5 > 19) continue;
        const std::string_view rest = std::string_view(cut).substr(digits);
        if (rest.substr(0, 20) != " bytes left out ...]") continue;
        const std::string_view tail = rest.substr(20);
        if (head.size() + tail.size() > text.size() || text.substr(text.size() - tail.size()) != tail) continue;
        if (std::stoull(cut.substr(mark + 5, digits - mark - 5)) != text.size() - head.size() - tail.size()) continue;
        // A text of whole characters is cut between characters.
        if (ValidUtf8(text) && (!ValidUtf8(head) || !ValidUtf8(tail))) std::abort();
        return;
    }
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = SetGameFolder(Folder().string());
    if (!ready || size == 0) return 0;
    const uint8_t options = data[0];
    std::vector<std::string_view> texts;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    for (size_t start = 0; start <= rest.size();) {
        size_t end = rest.find('\0', start);
        if (end == std::string_view::npos) end = rest.size();
        texts.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    DeleteErrorLog();
    ClearReportedErrors();
    std::string expected;
    size_t lines = 0;
    // A text repeated up to 16 times, or each once; a small input reaches the
    // line bound through the repeats.
    const int repeats = 1 + (options & 0x0F);
    for (std::string_view text : texts) {
        std::string grown;
        for (int i = 0; i < repeats; ++i) grown.append(text);
        CheckCut(grown, static_cast<size_t>(text.size() % 300));
        CheckCut(grown, kMaxReportLineBytes);
        if (options & 0x10) {
            NoteReportedError(grown);
        } else {
            AppendErrorLog(grown);
            expected += CrLf(CutReportLine(grown)) + "\r\r\n";
        }
        // What the record holds of it: the lines of the cut text.
        const std::string cut = CutReportLine(grown);
        for (size_t p = cut.find('\n'); p != std::string::npos; p = cut.find('\n', p + 1)) ++lines;
        ++lines;
    }
    if (ReportedErrorBytes() > kMaxReportedBytes) std::abort();
    if (ReportedErrors().size() + ReportedErrorLinesDropped() != lines) std::abort();
    size_t held = 0;
    for (const std::string& line : ReportedErrors()) {
        if (line.size() > kMaxReportLineBytes || line.find('\n') != std::string::npos) std::abort();
        held += line.size() + sizeof(std::string);
    }
    if (held != ReportedErrorBytes()) std::abort();
    const std::string log = ReadLog();
    if (static_cast<int64_t>(log.size()) > kMaxErrorLogRunBytes || log != expected) std::abort();
    return 0;
}
