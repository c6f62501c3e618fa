// What reports take: a reported line is cut to a bound that keeps its head and
// tail, the run's error record stays under its bound in bytes, and the error
// log of a run stops growing with a closing line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "platform/kit_file.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;

bool ValidUtf8(const std::string& s) {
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

std::string Repeat(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(ReportBounds, ALongLineKeepsItsHeadAndTailWithinTheBound) {
    struct Case {
        const char* what;
        std::string line;
        size_t bound;
    } cases[] = {
        {"a 1 MB picture name in its message", "\xE2\x96\xA0" "Error: \"Picture/" + std::string(1 << 20, 'n') + ".png\" not found",
         kMaxReportLineBytes},
        {"Japanese text (three bytes a character) cut inside characters", Repeat("\xE3\x81\x82", 100000) + "END",
         kMaxReportLineBytes},
        {"four-byte characters", Repeat("\xF0\x9F\x98\x80", 5000) + "tail", 1000},
        {"a bound below the least is the least", std::string(500, 'x') + ".png", 10},
        {"rows in the line", Repeat("row\n", 10000) + "last.png", kMaxReportLineBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string cut = CutReportLine(c.line, c.bound);
        const size_t bound = std::max<size_t>(c.bound, 64);
        EXPECT_LE(cut.size(), bound);
        EXPECT_GE(cut.size(), bound - 64) << "little more than the mark is lost";
        EXPECT_TRUE(ValidUtf8(cut));
        const size_t mark = cut.find("[... ");
        ASSERT_NE(mark, std::string::npos) << cut;
        const size_t markEnd = cut.find(" bytes left out ...]", mark);
        ASSERT_NE(markEnd, std::string::npos);
        const std::string head = cut.substr(0, mark);
        const std::string tail = cut.substr(markEnd + 20);
        EXPECT_EQ(c.line.compare(0, head.size(), head), 0) << "the head is the line's start";
        EXPECT_EQ(c.line.compare(c.line.size() - tail.size(), tail.size(), tail), 0) << "the tail is its end";
        EXPECT_GE(tail.size(), 4u);
        EXPECT_EQ(std::stoull(cut.substr(mark + 5, markEnd - mark - 5)), c.line.size() - head.size() - tail.size())
            << "the mark counts what went";
    }
    // Lines within the bound stay as they are.
    for (const std::string& line : {std::string(), std::string("Picture/a.png"), std::string(kMaxReportLineBytes, 'y')})
        EXPECT_EQ(CutReportLine(line), line);
}

// Every consumer of a box (the box, the log, the debug log, the held reports)
// is handed the lines as cut.
std::vector<std::string>& Shown() {
    static std::vector<std::string> shown;
    return shown;
}

TEST(ReportBounds, BoxesAndHeldReportsTakeTheLinesCut) {
    ErrorBoxHooks hooks;
    hooks.showBox = [](bool, std::string_view a, std::string_view b, std::string_view c) {
        Shown() = {std::string(a), std::string(b), std::string(c)};
    };
    static bool shows = true;
    hooks.showsNow = [] { return shows; };
    hooks.holdsNow = [] { return !shows; };
    SetErrorBoxHooks(hooks);
    const std::string name = "Picture/" + std::string(1 << 20, 'n') + ".png";
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held, then shown" : "shown");
        Shown().clear();
        shows = !held;
        ShowErrorBox(false, "[Show Picture] File read error", name + " not found", name);
        shows = true;
        MakeHeldReports();
        ASSERT_EQ(Shown().size(), 3u);
        for (const std::string& line : Shown()) EXPECT_LE(line.size(), kMaxReportLineBytes);
        EXPECT_EQ(Shown()[0], "[Show Picture] File read error");
        EXPECT_EQ(Shown()[1].substr(Shown()[1].size() - 14), ".png not found");
        EXPECT_EQ(Shown()[2].rfind("Picture/nnn", 0), 0u);
    }
    SetErrorBoxHooks(ErrorBoxHooks{});
}

class ReportBoundsLog : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("zelk-report-bounds-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        keptFolder = GameFolder();
        ASSERT_TRUE(SetGameFolder(dir.string()));
        DeleteErrorLog();
        ClearReportedErrors();
    }
    void TearDown() override {
        ClearReportedErrors();
        if (!keptFolder.empty()) SetGameFolder(keptFolder);
        fs::remove_all(dir);
    }
    std::string Log() const {
        std::ifstream in(dir / "Game_ErrorLog.txt", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path dir;
    std::string keptFolder;
};

// A game that reports a long missing name every frame: the record keeps what
// its bound holds and counts the rest, and each kept line is cut.
TEST_F(ReportBoundsLog, TheRecordStaysUnderItsBoundAfterManyLongReports) {
    const std::string name(64 << 10, 'n');
    for (int frame = 0; frame < 6000; ++frame) NoteReportedError("Picture/" + name + ".png not found\n" + name);
    EXPECT_LE(ReportedErrorBytes(), kMaxReportedBytes);
    size_t held = 0;
    for (const std::string& line : ReportedErrors()) {
        EXPECT_LE(line.size(), kMaxReportLineBytes);
        held += line.size() + sizeof(std::string);
    }
    EXPECT_EQ(held, ReportedErrorBytes());
    EXPECT_GT(ReportedErrorLinesDropped(), 0u);
    // (Each text is cut whole: its line feed is in the part left out.)
    EXPECT_EQ(ReportedErrors().size() + ReportedErrorLinesDropped(), 6000u) << "every line is kept or counted";
    EXPECT_EQ(ReportedErrors().front().rfind("Picture/nnnn", 0), 0u);
}

// The log of a run grows to its bound and ends with a line that says so; a
// new run (the log deleted at its start) writes again.
TEST_F(ReportBoundsLog, TheLogStopsGrowingWithAClosingLine) {
    const std::string entry = "[Show Picture] File read error | Picture/" + std::string(2000, 'x') + ".png not found";
    for (int frame = 0; frame < 3000; ++frame) {
        AppendErrorLog(entry);
        AppendErrorLog("--------------------");
    }
    const std::string log = Log();
    EXPECT_LE(static_cast<int64_t>(log.size()), kMaxErrorLogRunBytes);
    EXPECT_GT(static_cast<int64_t>(log.size()), kMaxErrorLogRunBytes - 1024);
    const std::string closing = ErrorLogClosingLine() + "\r\r\n";
    ASSERT_GE(log.size(), closing.size());
    EXPECT_EQ(log.substr(log.size() - closing.size()), closing);
    EXPECT_EQ(log.find(ErrorLogClosingLine()), log.size() - closing.size()) << "written once";
    const size_t size = log.size();
    AppendErrorLog("one more");
    EXPECT_EQ(Log().size(), size);
    // A long entry is cut in the file as in the record.
    DeleteErrorLog();
    ClearReportedErrors();
    AppendErrorLog(std::string(1 << 20, 'z') + ".png");
    EXPECT_LE(Log().size(), kMaxReportLineBytes + 3);
    EXPECT_NE(Log().find(".png\r\r\n"), std::string::npos);
    ASSERT_EQ(ReportedErrors().size(), 1u);
    EXPECT_EQ(ReportedErrors()[0] + "\r\r\n", Log());
}

// The run's share counts what reached the file: entries a write could not
// take (a folder in the log's place, a full disk) leave the share whole.
TEST_F(ReportBoundsLog, FailedWritesLeaveTheShareWhole) {
    fs::create_directory(dir / "Game_ErrorLog.txt");
    const std::string entry = "[Show Picture] File read error | Picture/" + std::string(2000, 'x') + ".png not found";
    for (int frame = 0; frame < 3000; ++frame) EXPECT_FALSE(AppendErrorLog(entry));
    // The folder goes and a file takes its place: the next entry is written.
    fs::remove(dir / "Game_ErrorLog.txt");
    std::ofstream(dir / "Game_ErrorLog.txt", std::ios::binary).flush();
    EXPECT_TRUE(AppendErrorLog("after the failed writes"));
    EXPECT_EQ(Log(), "after the failed writes\r\r\n");
}

// A log emptied during the run (truncated, as a removed one) starts its share
// over: what it held no longer counts against the entries written after.
TEST_F(ReportBoundsLog, ATruncatedLogStartsItsShareOver) {
    const std::string entry = "[Show Picture] File read error | Picture/" + std::string(2000, 'x') + ".png not found";
    for (int frame = 0; frame < 3000; ++frame) AppendErrorLog(entry);
    ASSERT_NE(Log().find(ErrorLogClosingLine()), std::string::npos);
    for (const uintmax_t keep : {uintmax_t{0}, uintmax_t{100}}) {
        SCOPED_TRACE(keep);
        fs::resize_file(dir / "Game_ErrorLog.txt", keep);
        EXPECT_TRUE(AppendErrorLog("after the truncation"));
        const std::string log = Log();
        ASSERT_EQ(log.size(), keep + 23);
        EXPECT_EQ(log.substr(keep), "after the truncation\r\r\n");
        // The share is whole again: it fills up to the bound once more.
        for (int frame = 0; frame < 3000; ++frame) AppendErrorLog(entry);
        EXPECT_LE(static_cast<int64_t>(Log().size()), kMaxErrorLogRunBytes + static_cast<int64_t>(keep));
        EXPECT_GT(static_cast<int64_t>(Log().size()), kMaxErrorLogRunBytes - 4096);
    }
}

// A write of an entry that fails before any byte reached the file is tried
// once more, the first of a new log as any other; one that failed part way is
// not repeated (the part it wrote stays, and counts against the share).
TEST_F(ReportBoundsLog, AWriteThatWroteNothingIsTriedAgain) {
    const struct {
        const char* what;
        bool logThere;
        KitFileFault fault;
        bool taken;
        const char* log;
    } cases[] = {
        {"a new log, nothing written", false, KitFileFault::Append, true, "second\r\r\n"},
        {"a log with entries, nothing written", true, KitFileFault::Append, true, "first\r\r\nsecond\r\r\n"},
        {"a new log, part written", false, KitFileFault::AppendPartly, false, "seco"},
        {"a log with entries, part written", true, KitFileFault::AppendPartly, false, "first\r\r\nseco"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteErrorLog();
        if (c.logThere) ASSERT_TRUE(AppendErrorLog("first"));
        KitInjectFileFault(c.fault);
        EXPECT_EQ(AppendErrorLog("second"), c.taken);
        KitInjectFileFault(KitFileFault::None);
        EXPECT_EQ(Log(), c.log);
    }
}

}  // namespace ZELK_TEST_FILE
