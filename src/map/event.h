// Game_Event: one map event while its map is shown: chooses its active page by
// the page conditions, takes the page's looks and movement, raises start
// requests (auto-run, touch) and runs a parallel page's interpreter.
#pragma once
#include <memory>
#include <vector>

#include "interp/command_list.h"
#include "map/character.h"

class Game_Interpreter;

// Start kinds of pages.
enum : int32_t {
    kStartDecide = 0, kStartAuto = 1, kStartParallel = 2, kStartArrival = 3, kStartTouch = 4,
    kStartNone = 10
};

// The page-condition test (up to four conditions over the variable store).
bool CheckEventPageConditions(const Data_EventPage& page, int eventId);

class Game_Event : public Game_Character {
public:
    Game_Event(int mapId, Data_MapEvent record);
    Game_Event(const Game_Event& other);
    Game_Event& operator=(const Game_Event& other);
    ~Game_Event() override;

    void Refresh(int mode) override;
    void Update();
    void CheckTouchStart(int x, int y);
    void CheckAutoStart();
    bool IsPassableHere() const;
    bool EventStep(int d, bool turnFirst);  // the directional steps with touch tests
    bool StepTowardTarget(bool byEvent, int a, int b);
    void MoveRandom();
    void MoveTowardPlayer();
    void EventRandomStep();
    void EventTowardPlayerStep();
    void EventForward();
    void RunPageMoveRoute();
    // Touch range x, y and keep-facing byte of the active page (0 when missing).
    int PageByte(int i) const;
    bool HasCommands() const { return Commands && Commands->Size() > 0; }
    // False for an erased event and for one none of whose pages holds: such an
    // event runs nothing when its current page is called and is not started.
    bool HasActivePage() const { return PageIndex >= 0 && !Erased; }
    // An event whose erase has started saves as erased: the fade's counters
    // are not saved, and a load must not bring it back on its page.
    bool SavesAsErased() const override { return Erased != 0 || EraseTotalFrames != -1; }
    // The page the conditions choose now: -1 for none and for an erased event.
    int ChoosePage() const;
    // True when the event awaits a page refresh that would change what its
    // save block holds: its page choice changed (or its erase began) since its
    // page was applied.
    bool AwaitsPageRefresh() const;
    // The page the refresh this event awaits chooses (-1 none) and, in
    // `erased`, whether the event is erased (or fading out) after it.
    int PendingPage(bool& erased) const;
    // What the page refresh this event awaits (its page choice changed, or its
    // erase began, since its page was applied) would make of the fields its
    // save block holds: `c` (a copy of the event's character part) and
    // `startKind` are given those values; false when that refresh would change
    // none of them. The event itself is left as it is.
    // `erased` is given the erased flag that refresh leaves (an erase fade
    // that it ends is not saved as an erasure).
    // `page` is given the page whose looks the block then holds (-1 none).
    bool SettledForSave(Game_Character& c, int32_t& startKind, bool& erased, int32_t& page) const;
    // Puts an event a load made again from its template on page `n` of its
    // pages (the page its saved block shows), as the switch to that page
    // leaves the page, its commands and its parallel run, with `startKind`
    // (the page's own when negative). Its looks, settings, facing and route
    // stay the saved block's, and no start is tested or asked for.
    void TakeLoadedPage(int n, int startKind);
    Game_Interpreter* ParallelInterpreter() const { return parallel_.get(); }
    // Drops the parallel interpreter. One that is running (the event's update
    // is in it, e.g. a call of the event's own page re-chose the page) is not
    // freed under the running code: its run ends (its next line never runs),
    // the call it is making goes on until it waits or ends, and the event's
    // update frees it once the interpreter's update has returned.
    void ResetParallel();
    // Drops the parallel interpreter and, when the start kind is parallel,
    // starts a new one that takes the event's own id and commands on its first
    // update.
    void RenewParallel();
    // Takes the parallel interpreter out of the event (null when it has none
    // or it is running), and puts one in place of the event's own: a live
    // load refused after it began keeps the interpreters of the game before
    // it aside, and hands them back to the events put back.
    std::unique_ptr<Game_Interpreter> TakeParallel();
    void GiveParallel(std::unique_ptr<Game_Interpreter> in);

    int32_t MapId = -1;
    int32_t PageIndex = -1;
    int32_t AppliedPage = -1;
    Data_EventPage Page;
    int32_t StartKind = kStartNone;
    uint8_t StartRequested = 0;
    Data_MapEvent Data;
    interp::CommandListPtr Commands;  // the page's commands and an end command
    int32_t EraseFramesLeft = -1, EraseTotalFrames = -1, EraseStartOpacity = 255;
    // Set by a load: the page whose looks the event's saved block holds (-1
    // none), or kUnknownPage when the save does not say. The first refresh
    // after the load gives an event on another page that page's looks.
    static constexpr int32_t kUnknownPage = -2;
    int32_t LoadedPage = kUnknownPage;

protected:
    bool RouteDirStep(int d) override { return EventStep(d, true); }
    void RouteRandomStep() override { EventRandomStep(); }
    void RouteTowardPlayerStep() override { EventTowardPlayerStep(); }
    void RouteForward() override { EventForward(); }
    bool RouteTowardTarget(bool byCharacter, int a, int b) override {
        return StepTowardTarget(byCharacter, a, b);
    }

private:
    // The event's own parallel interpreter (at most one per event).
    std::unique_ptr<Game_Interpreter> parallel_;
    // True while the update runs parallel_.
    bool runningParallel_ = false;
    // Interpreters ResetParallel took from the event while they ran; freed
    // at the end of the update that ran them.
    std::vector<std::unique_ptr<Game_Interpreter>> retired_;
    void ClearLooks();
    // Commands := the active page's commands and an end command.
    void TakeCommandsOfPage();
};
