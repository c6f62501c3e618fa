// The mouse buttons the game counts, played through orderings of SDL's
// events, pumps and reads that a windowed test cannot place (two reads of
// one frame, a release still queued when the display is asked).
#include "platform/mouse_buttons.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ZELK_TEST_FILE {

namespace {

using kitsys::MouseButtons;

struct Step {
    enum Kind { Pump, Down, DownOnDebug, Up, UpOfDebug, Read, Activate, Drop, Box } kind;
    int bit = 0;                    // Down, Up: the button
    int sdl = 0, display = 0;       // Read: the two states
    bool overGame = true;           // Read: SDL has the pointer over the game window
    int expect = 0;                 // Read: the buttons the game gets
    uint32_t ms = 0;                // Down, Up, Activate, Drop, Box: SDL's ticks then
    uint32_t from = 0;              // Drop, Box: the box shown then
};
Step P() { return {Step::Pump}; }
Step D(int bit) { return {Step::Down, bit}; }
Step DD(int bit) { return {Step::DownOnDebug, bit}; }
Step U(int bit) { return {Step::Up, bit}; }
Step UD(int bit) { return {Step::UpOfDebug, bit}; }
// A press or release SDL took at `ms`, and the window becoming active then.
Step DAt(int bit, uint32_t ms) { return {Step::Down, bit, 0, 0, true, 0, ms}; }
Step UAt(int bit, uint32_t ms) { return {Step::Up, bit, 0, 0, true, 0, ms}; }
Step A(uint32_t ms) { return {Step::Activate, 0, 0, 0, true, 0, ms}; }
// The presses taken after `from` up to `ms` dropped (clicks made while a
// message box shown at `from` waited; 4000 unless given).
Step X(uint32_t ms, uint32_t from = 4000) { return {Step::Drop, 0, 0, 0, true, 0, ms, from}; }
// A message box shown at `from` and answered at `ms`, no pump meanwhile (the
// next pump handles what SDL took, then drops what came while boxes waited).
Step B(uint32_t from, uint32_t ms) { return {Step::Box, 0, 0, 0, true, 0, ms, from}; }
// A read with the pointer over the game window (R) or elsewhere (RO).
Step R(int sdl, int display, int expect) { return {Step::Read, 0, sdl, display, true, expect}; }
Step RO(int sdl, int display, int expect) { return {Step::Read, 0, sdl, display, false, expect}; }

struct Case {
    const char* name;
    std::vector<Step> steps;
};

// A left press held over the game window, then its release made outside
// after SDL ended the display's grab: SDL keeps it held, the display lets it
// go, and two pumps pass (the lost release is then known).
std::vector<Step> LostRelease() {
    return {D(1), P(), R(1, 1, 1), P(), RO(1, 0, 0), P(), RO(1, 0, 0), P(), RO(1, 0, 0)};
}
std::vector<Step> Then(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Case kCases[] = {
    {"AClickHeldOverFrames", {D(1), P(), R(1, 1, 1), P(), R(1, 1, 1), U(1), P(), R(0, 0, 0)}},
    // Pressed and let go within one pump: a press for every read of the frame.
    {"AQuickClick", {D(1), U(1), P(), R(0, 0, 1), R(0, 0, 1), P(), R(0, 0, 0)}},
    {"TheRightButtonAndADebugWindowPress", {D(2), DD(1), P(), R(3, 3, 2), RO(3, 3, 2), UD(1), P(), R(2, 2, 2)}},
    // A lost release ends the held button; the next press, which SDL drops,
    // is held once a pump has passed, and its release is no second press.
    {"ALostReleaseThenALongPress",
     Then(LostRelease(), {P(), R(1, 1, 0), P(), R(1, 1, 1), P(), R(1, 1, 1), U(1), P(), R(0, 0, 0)})},
    // The dropped press and its release within one frame: the release is
    // the press.
    {"ALostReleaseThenAQuickClick", Then(LostRelease(), {U(1), P(), R(0, 0, 1), P(), R(0, 0, 0)})},
    {"ALostReleaseThenAClickLetGoBeforeItIsSettled",
     Then(LostRelease(), {P(), R(1, 1, 0), U(1), P(), R(0, 0, 1), P(), R(0, 0, 0)})},
    // The lost release seen by the reads of one frame only, then a dropped
    // press let go before it is settled: SDL's release is the press.
    {"ALostReleaseSeenOnceThenAClickLetGoBeforeItIsSettled",
     {D(1), P(), R(1, 1, 1), P(), RO(1, 0, 0), P(), R(1, 1, 0), U(1), P(), R(0, 0, 1), P(), R(0, 0, 0)}},
    // Two buttons' dropped presses a pump apart: each is settled a pump
    // after it was seen.
    {"TwoLostReleasesThenPressesAPumpApart",
     {D(3), P(), R(3, 3, 3), P(), RO(3, 0, 0), P(), RO(3, 0, 0), P(), R(3, 1, 0), P(), R(3, 3, 1), P(),
      R(3, 3, 3)}},
    // The dropped press over the debug window (or another program's) is not
    // the game's, held or quick.
    {"ALostReleaseThenADebugWindowPress",
     Then(LostRelease(), {P(), RO(1, 1, 0), P(), RO(1, 1, 0), UD(1), P(), RO(0, 0, 0)})},
    {"ALostReleaseThenAQuickDebugWindowClick", Then(LostRelease(), {UD(1), P(), RO(0, 0, 0)})},
    {"ALostReleaseThenAPressOnAnotherProgram", Then(LostRelease(), {P(), RO(1, 1, 0), P(), RO(1, 1, 0), P(), RO(1, 0, 0)})},
    // A debug-window press whose release was lost lets go with the display,
    // so the game's next press is the game's.
    {"ADebugWindowPressLostThenAGamePress",
     {DD(1), P(), RO(1, 1, 0), P(), RO(1, 0, 0), P(), RO(1, 0, 0), P(), R(1, 1, 0), P(), R(1, 1, 1)}},
    // A release still in SDL's queue when the display was asked, then a
    // press elsewhere read in the same frame: the queued release is no lost
    // one and counts nothing (it was taken for a lost release before).
    {"AQueuedReleaseThenAPressElsewhereInOneFrame",
     {D(1), P(), R(1, 1, 1), P(), R(1, 0, 0), RO(1, 1, 0), U(1), P(), RO(0, 0, 0), P(), RO(0, 0, 0)}},
    // A queued release and a press over the game in the same frame (SDL
    // sends both): one press.
    {"AQueuedReleaseThenAPressOverTheGameInOneFrame",
     {D(1), P(), R(1, 1, 1), P(), R(1, 0, 0), R(1, 1, 0), U(1), D(1), P(), R(1, 1, 1), P(), R(1, 1, 1)}},
    // A double click while the mouse is not read: each release was seen
    // queued once, many pumps apart, and neither is a lost one.
    {"ADoubleClickWhileNotRead",
     {D(1), P(), R(1, 1, 1), P(), R(1, 0, 0), U(1), P(), D(1), P(), P(), R(1, 0, 1), U(1), P(), R(0, 0, 0)}},
    // A click on the game window while it is inactive (another program has
    // the focus) is read by nobody: it is gone when the window is active
    // again, seconds later. Before, it was a press of the first frame then
    // (a menu took the item under the cursor, an error box its answer).
    // Also such a click after a lost release (SDL's release is the press).
    {"AClickWhileInactiveIsGoneWhenTheFocusComesLater",
     {DAt(1, 1000), UAt(1, 1050), P(), P(), A(3000), P(), R(0, 0, 0), P(), R(0, 0, 0)}},
    {"AClickWhileInactiveAfterALostReleaseIsGone",
     Then(LostRelease(), {UAt(1, 1000), P(), A(2000), P(), R(0, 0, 0)})},
    // The click that brings the window forward, sent just before the focus
    // (or taken with it in one pump after a long frame), is the game's.
    {"TheClickThatGivesTheFocusIsTheGames",
     {DAt(1, 1000), UAt(1, 1010), P(), A(1100), P(), R(0, 0, 1), P(), R(0, 0, 0)}},
    {"TheClickThatGivesTheFocusInOnePumpIsTheGames",
     {DAt(1, 4000), UAt(1, 4000), A(4000), P(), R(0, 0, 1), P(), R(0, 0, 0)}},
    // A button still held when the focus comes is held (a press then).
    {"AButtonStillHeldWhenTheFocusComesIsHeld", {DAt(1, 1000), P(), A(5000), P(), R(1, 1, 1), P(), R(1, 1, 1)}},
    // SDL's ticks wrap after 49 days: a click just before the focus across
    // the wrap is still the focus click, and one long before it is gone.
    {"TheFocusClickAcrossTheTicksWrap", {DAt(1, 0xFFFFFFF0u), UAt(1, 0xFFFFFFF8u), P(), A(20), P(), R(0, 0, 1)}},
    {"AnOldClickAcrossTheTicksWrap", {DAt(1, 0xFFFFFF00u), UAt(1, 0xFFFFFF00u), P(), A(2000), P(), R(0, 0, 0)}},
    // Clicks made while a message box waited (SDL takes them as the box
    // ends) are gone; a button still held is held. A click taken after that
    // in the same pump stays, as do one taken before the box was shown and
    // one the game has read already.
    {"ClicksMadeWhileAMessageBoxWaitedAreGone", {DAt(1, 5000), UAt(1, 5000), DAt(2, 5000), X(5000), P(), R(2, 2, 2)}},
    {"AClickAfterAMessageBoxEndedIsTheGames",
     {DAt(1, 5000), UAt(1, 5000), DAt(1, 5001), UAt(1, 5002), X(5000), P(), R(0, 0, 1), P(), R(0, 0, 0)}},
    {"AClickBeforeAMessageBoxIsTheGames", {DAt(1, 4000), UAt(1, 4000), X(5000), P(), R(0, 0, 1), P(), R(0, 0, 0)}},
    {"AClickReadBeforeAMessageBoxStaysRead",
     {DAt(1, 3000), UAt(1, 3000), P(), R(0, 0, 1), DAt(1, 5000), UAt(1, 5000), X(5000), R(0, 0, 1), P(),
      R(0, 0, 0)}},
    {"ADropAcrossTheTicksWrap", {DAt(1, 0xFFFFFFF0u), UAt(1, 0xFFFFFFF0u), X(10, 0xFFFFF000u), P(), R(0, 0, 0)}},
    // Two boxes one after the other with no pump between: the click made
    // while the first waited (SDL took it as that box ended, before the
    // second was shown) is gone too, though the focus comes back long after
    // it. And a click made in the frame that raised a box is the game's when
    // the focus comes back after the box, however long the box waited
    // (before, it counted as a click on the inactive window and was gone).
    {"AClickWhileTheFirstOfTwoMessageBoxesWaitedIsGone",
     {B(4000, 5000), B(5001, 6000), DAt(1, 5000), UAt(1, 5000), A(6000), P(), R(0, 0, 0)}},
    {"AClickInTheFrameThatRaisedAMessageBoxIsTheGames",
     {B(4000, 6000), DAt(1, 3990), UAt(1, 3995), A(6000), P(), R(0, 0, 1), P(), R(0, 0, 0)}},
    // ... also when the focus comes back only in a later pump; a click made
    // while the window is inactive after that is gone as ever.
    {"AClickInTheFrameThatRaisedAMessageBoxIsTheGamesWhenTheFocusComesLater",
     {B(4000, 6000), DAt(1, 3990), UAt(1, 3995), P(), P(), A(6100), P(), R(0, 0, 1), P(), R(0, 0, 0), DAt(1, 7000),
      UAt(1, 7000), P(), A(9000), P(), R(0, 0, 0)}},
    {"AClickBeforeTheBoxAcrossTheTicksWrap",
     {DAt(1, 0xFFFFFFF0u), UAt(1, 0xFFFFFFF0u), X(10, 0xFFFFFFF8u), P(), R(0, 0, 1)}},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class MouseButtonsTest : public testing::TestWithParam<Case> {};

TEST_P(MouseButtonsTest, TheGameGetsEachPressOnceAndOnlyItsOwn) {
    MouseButtons b;
    int read = 0;
    for (const Step& s : GetParam().steps) {
        switch (s.kind) {
            case Step::Pump: b.Pumped(); break;
            case Step::Down: b.Down(s.bit, false, s.ms); break;
            case Step::DownOnDebug: b.Down(s.bit, true); break;
            case Step::Up: b.Up(s.bit, false, s.ms); break;
            case Step::Activate: b.Activated(s.ms); break;
            case Step::Drop: b.DropStored(s.from, s.ms); break;
            case Step::Box: b.BoxWaited(s.from, s.ms); break;
            case Step::UpOfDebug: b.Up(s.bit, true); break;
            case Step::Read:
                ++read;
                EXPECT_EQ(b.Read(s.sdl, s.display, s.overGame), s.expect) << "read " << read;
                break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Orderings, MouseButtonsTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace ZELK_TEST_FILE
