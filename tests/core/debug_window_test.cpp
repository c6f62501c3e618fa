// The debug log's blocks, the window's shown tail, the saved file, and the
// title line's bar and replay clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/debug_window.h"
#include "core/window_title.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;

namespace {

class DebugWindowTest : public testing::Test {
protected:
    void SetUp() override { debugwin::Reset(); }
    void TearDown() override { debugwin::Reset(); }
};

TEST_F(DebugWindowTest, LogTakesTextOnlyOnceEnabledAndReopeningEmptiesIt) {
    debugwin::Append("lost\r\n");
    EXPECT_EQ(debugwin::PendingChars(), 0u);
    debugwin::AppendAlways("error\r\n");  // the error box writes regardless
    EXPECT_EQ(debugwin::PendingChars(), 7u);
    debugwin::CreateDebugWindow();
    EXPECT_EQ(debugwin::PendingChars(), 0u);
    debugwin::Append("kept\r\n");
    debugwin::CloseDebugWindow();
    debugwin::Append("while closed\r\n");  // closing keeps the log going
    debugwin::RefreshDebugLog();           // nothing shown while closed
    EXPECT_EQ(debugwin::ShownText(), "");
    EXPECT_EQ(debugwin::WholeLog(), "kept\nwhile closed\n");
    // Reopened (F3), the window starts an empty log and shows only what follows.
    debugwin::CreateDebugWindow();
    EXPECT_EQ(debugwin::WholeLog(), "");
    debugwin::Append("after\r\n");
    debugwin::RefreshDebugLog();
    EXPECT_EQ(debugwin::ShownText(), "after\r\n");
}

TEST_F(DebugWindowTest, FullBlockMovesToHistoryAndTheWindowShowsTheLast2000Characters) {
    debugwin::CreateDebugWindow();
    // 99,999 characters pending stay pending.
    debugwin::Append(std::string(debugwin::kBlockChars - 1, 'a'));
    debugwin::RefreshDebugLog();
    EXPECT_EQ(debugwin::HistoryBlocks(), 0u);
    EXPECT_EQ(debugwin::ShownText(), std::string(debugwin::kShownChars, 'a'));
    // One more makes the whole text one block.
    debugwin::Append("b");
    debugwin::RefreshDebugLog();
    EXPECT_EQ(debugwin::HistoryBlocks(), 1u);
    EXPECT_EQ(debugwin::PendingChars(), 0u);
    EXPECT_EQ(debugwin::ShownText(), std::string(debugwin::kShownChars - 1, 'a') + "b");
    // The tail joins the last block and the new pending text.
    debugwin::Append("xyz");
    debugwin::RefreshDebugLog();
    EXPECT_EQ(debugwin::ShownText(), std::string(debugwin::kShownChars - 4, 'a') + "bxyz");
    EXPECT_EQ(debugwin::WholeLog().size(), debugwin::kBlockChars + 3);
}

TEST_F(DebugWindowTest, BlocksMoveToTheHistoryWhileTheWindowIsClosed) {
    // The log goes on while the window is closed, so its blocks and its trim
    // must not wait for the window to open again.
    debugwin::CreateDebugWindow();
    debugwin::CloseDebugWindow();
    debugwin::Append(std::string(debugwin::kBlockChars, 'a'));
    debugwin::RefreshDebugLog();
    EXPECT_EQ(debugwin::HistoryBlocks(), 1u);
    EXPECT_EQ(debugwin::PendingChars(), 0u);
    EXPECT_EQ(debugwin::ShownText(), "");  // nothing is shown meanwhile
}

TEST_F(DebugWindowTest, WindowLayoutFollowsItsSize) {
    const debugwin::Layout l = debugwin::LayoutFor(200, 480);
    EXPECT_EQ(l.logHeight, 435);
    EXPECT_EQ(l.labelY, 440);
    EXPECT_EQ(l.labelW, 130);
    EXPECT_EQ(l.buttonX, 135);
    EXPECT_EQ(l.buttonY, 440);
    EXPECT_EQ(l.buttonW, 55);
    EXPECT_EQ(l.buttonH, 32);
}

TEST_F(DebugWindowTest, ShownTailCountsCharactersNotBytes) {
    debugwin::CreateDebugWindow();
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "あ";
    debugwin::Append("x" + text);
    debugwin::RefreshDebugLog();
    const std::string shown = debugwin::ShownText();
    EXPECT_EQ(shown.size(), debugwin::kShownChars * 3);
    EXPECT_EQ(shown.substr(0, 3), "あ");
}

// The tail counts UTF-16 units; one that would begin with the second half of
// a character outside the basic plane (an emoji) begins after it instead of
// with a replacement character. Cut from the pending text and from a block.
TEST_F(DebugWindowTest, ShownTailNeverBeginsInsideACharacter) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
    debugwin::CreateDebugWindow();
    debugwin::Append("x" + emoji + std::string(debugwin::kShownChars - 1, 'a'));
    debugwin::RefreshDebugLog();
    EXPECT_EQ(debugwin::ShownText(), std::string(debugwin::kShownChars - 1, 'a'));
    // A whole block ending the same way, then two units of new text.
    debugwin::Append(std::string(debugwin::kBlockChars, 'b') + emoji + std::string(debugwin::kShownChars - 3, 'a'));
    debugwin::RefreshDebugLog();
    ASSERT_EQ(debugwin::HistoryBlocks(), 1u);
    debugwin::Append("cd");
    debugwin::RefreshDebugLog();
    EXPECT_EQ(debugwin::ShownText(), std::string(debugwin::kShownChars - 3, 'a') + "cd");
}

TEST_F(DebugWindowTest, SavedLogHasCrLfForEveryLineEnd) {
    debugwin::CreateDebugWindow();
    debugwin::Append("one\r\ntwo\nthree\r\n");
    const fs::path file = fs::temp_directory_path() / "zelk-debuglog-test.txt";
    ASSERT_TRUE(debugwin::WriteDebugLogFile(file.string()));
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "one\r\ntwo\r\nthree\r\n");
    fs::remove(file);
    EXPECT_FALSE(debugwin::WriteDebugLogFile((fs::temp_directory_path() / "no-such-dir" / "x.txt").string()));
}

TEST_F(DebugWindowTest, ClearEmptiesLogAndWindow) {
    debugwin::CreateDebugWindow();
    debugwin::Append("text\r\n");
    debugwin::RefreshDebugLog();
    debugwin::ClearLog();
    debugwin::RefreshDebugLog();
    EXPECT_EQ(debugwin::ShownText(), "");
    EXPECT_EQ(debugwin::WholeLog(), "");
}

TEST(WindowTitleTest, UpdateBarAndReplayClock) {
    struct Case {
        int64_t ms;
        std::string bar;
    };
    const Case cases[] = {
        {0, ""},
        {9, "|||||||||"},
        {13, "||||||||||■"},
        {40, "||||||||||■■■■■★★"},
        {10000, "||||||||||■■■■■★★★★★★"},  // at most 21 marks
    };
    for (const Case& c : cases) EXPECT_EQ(title_detail::UpdateBar(c.ms), c.bar) << c.ms;
    EXPECT_EQ(title_detail::ReplayClock(7384), "00:02:03");
    EXPECT_EQ(title_detail::ReplayClock(216000 + 3600 * 5 + 60 * 7), "01:05:07");
}

}  // namespace

}  // namespace ZELK_TEST_FILE
