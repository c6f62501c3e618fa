// The mouse buttons the game counts, from what SDL says of them and what the
// display itself says (the SDL backend's reading, kept apart from SDL so that
// its orderings can be played through in tests). Bits: left 1, right 2,
// middle 4.
//
// A button counts as held while both SDL and the display say so. SDL misses
// a release made outside the windows once the display's grab of the press
// has ended (SDL ends it itself when the pointer enters a window or a window
// takes the focus); its button would then stay held, and SDL would drop the
// next press of it as no change, sending only its release. The display's
// state ends the held button. The next press shows as held while the display
// has it down, once a pump has passed with no SDL event of the button (a
// release made just before the display was asked is still in SDL's queue,
// and a press after it is no dropped one), and is the game's when the
// pointer is then over the game window. A button SDL still holds after a pump
// while the display has it up has lost its release: SDL's next release of it
// ends a press SDL dropped, which counts as a press of that frame (a press
// and release within one frame is seen no other way). Presses made over the
// debug window are that window's until they are let go. Presses the game
// window took while it was inactive are gone when it becomes active again,
// but for the click that brought it forward. Presses SDL took while message
// boxes waited (no pump ran) are gone at the next pump; a press taken before
// the first of them stays the game's.
#pragma once

#include <cstdint>

namespace kitsys {

class MouseButtons {
public:
    // An SDL press of `bit`; `overSub`: made over the debug window. `ms`: when
    // SDL took it (SDL's ticks).
    void Down(int bit, bool overSub, uint32_t ms = 0) {
        Settle(bit);
        if (overSub)
            subButtons_ |= bit;
        else
            Store(bit, ms);
    }
    // An SDL release of `bit`; `ofSub`: the event's window is the debug
    // window (SDL's pointer window at the release: the press's window while
    // the display's grab of it lasts, none once the pointer has left every
    // window). A release ends its press wherever it began.
    void Up(int bit, bool ofSub, uint32_t ms = 0) {
        Settle(bit);
        if ((lostRelease_ & bit) && !ofSub) Store(bit, ms);
        lostRelease_ &= ~bit;
        subButtons_ &= ~bit;
    }
    // The window (the game's or the debug window) has become active at `ms`.
    // The presses stored while it was inactive were read by nobody: they go,
    // but for those made just before (the click that brings the window
    // forward, which a desktop may send ahead of the focus; after a long
    // frame SDL takes both in one pump), which are the game's.
    // A press taken before the last message box was not made on an inactive
    // window (the box took the focus after it): it stays, whether the focus
    // comes back in the pump that handles the box's events or in a later one.
    void Activated(uint32_t ms) {
        DropStoredIf([&](uint32_t at) { return ms - at > kFocusClickMs && !TakenBeforeTheBoxes(at); });
        focusToComeBack_ = false;
    }
    // A message box was shown at `shownAt` (SDL's ticks, after SDL took what
    // came before it) and answered at `endedAt`, with no pump meanwhile.
    // Boxes shown one after the other with no pump between make one span,
    // from the first one's showing to the last one's answer.
    void BoxWaited(uint32_t shownAt, uint32_t endedAt) {
        if (!boxWaited_) boxShownAt_ = shownAt;
        boxEndedAt_ = endedAt;
        boxWaited_ = true;
    }
    // Whether SDL took an event at `ms` while a box waited since the last pump.
    bool TakenWhileABoxWaited(uint32_t ms) const {
        return boxWaited_ && TakenBetween(ms, boxShownAt_, boxEndedAt_);
    }
    // The presses stored that SDL took after `after` up to `upTo` go (the
    // game read nothing while they were made).
    void DropStored(uint32_t after, uint32_t upTo) {
        DropStoredIf([&](uint32_t at) { return TakenBetween(at, after, upTo); });
    }
    // Whether SDL's time `at` lies after `after` and up to `upTo` (SDL's
    // ticks wrap after 49 days).
    static bool TakenBetween(uint32_t at, uint32_t after, uint32_t upTo) {
        return static_cast<int32_t>(at - after) > 0 && static_cast<int32_t>(at - upTo) <= 0;
    }
    // After each pump of the events: the presses taken while boxes waited go.
    void Pumped() {
        if (boxWaited_) {
            DropStored(boxShownAt_, boxEndedAt_);
            lastBoxShownAt_ = boxShownAt_;
            focusToComeBack_ = true;
        }
        boxWaited_ = false;
        batchOpen_ = false;
        ++pumps_;
    }
    // Whether the display's state is needed for the next read: while a button
    // is held for SDL or for the debug window (the pointer's place off the
    // game window is the caller's matter).
    bool NeedsDisplay(int sdl) const { return sdl != 0 || subButtons_ != 0; }
    // The buttons of this read: `sdl` and `display` as they are now (display
    // the same as sdl where it was not asked), `overGame` whether SDL has the
    // pointer over the game window. The presses since the last batch count
    // as held for every read until the next pump.
    int Read(int sdl, int display, bool overGame) {
        if (!batchOpen_) {
            batchOpen_ = true;
            latch_ = pressed_;
            pressed_ = 0;
        }
        subButtons_ &= display;
        const int held = sdl & display;
        droppedPress_ &= held;
        if (droppedPress_ != 0 && pumps_ != droppedPressPump_) {
            if (!overGame) subButtons_ |= droppedPress_;
            droppedPress_ = 0;
        }
        if (const int dropped = held & upForDisplay_) {
            droppedPress_ |= dropped;
            droppedPressPump_ = pumps_;
            // Seen up a pump ago with no SDL event since: its release was
            // lost, and the dropped press's own release ends it.
            if (pumps_ != upForDisplayPump_) lostRelease_ |= dropped;
        }
        const int upForDisplay = sdl & ~display;
        // A press the display showed held ends the mark once it is settled
        // (a release before that still counts it); a button SDL let go is over.
        lostRelease_ &= upForDisplay | droppedPress_;
        if (pumps_ != upForDisplayPump_) lostRelease_ |= upForDisplay & upForDisplay_;
        upForDisplay_ = upForDisplay;
        upForDisplayPump_ = pumps_;
        return (held & ~subButtons_ & ~droppedPress_) | latch_;
    }

private:
    // How long before the focus a press still counts as the one that gave it.
    static constexpr uint32_t kFocusClickMs = 500;

    bool TakenBeforeTheBoxes(uint32_t at) const {
        return (boxWaited_ && static_cast<int32_t>(at - boxShownAt_) <= 0) ||
               (focusToComeBack_ && static_cast<int32_t>(at - lastBoxShownAt_) <= 0);
    }
    template <typename Stale>
    void DropStoredIf(Stale stale) {
        for (int i = 0; i < 3; ++i)
            if (((pressed_ >> i) & 1) && stale(pressedAt_[i])) pressed_ &= ~(1 << i);
    }
    void Store(int bit, uint32_t ms) {
        pressed_ |= bit;
        for (int i = 0; i < 3; ++i)
            if ((bit >> i) & 1) pressedAt_[i] = ms;
    }
    // SDL's state of the button is new: what the reads saw of it is over.
    void Settle(int bit) {
        upForDisplay_ &= ~bit;
        droppedPress_ &= ~bit;
    }

    // The span of the message boxes since the last pump (see BoxWaited); the
    // start of the last pump's span until the focus comes back after it.
    bool boxWaited_ = false, focusToComeBack_ = false;
    uint32_t boxShownAt_ = 0, boxEndedAt_ = 0, lastBoxShownAt_ = 0;
    int subButtons_ = 0;  // held for the debug window
    // SDL presses since the last batch, and those the current batch reads.
    int pressed_ = 0, latch_ = 0;
    uint32_t pressedAt_[3] = {};  // when each stored press was taken
    bool batchOpen_ = false;
    // Buttons SDL holds and the display has up, as the last read saw them
    // (and the pump count then); those seen so across a pump, whose release
    // SDL lost; presses SDL may have dropped, settled after a pump.
    int upForDisplay_ = 0, lostRelease_ = 0, droppedPress_ = 0;
    unsigned pumps_ = 0, upForDisplayPump_ = 0, droppedPressPump_ = 0;
};

}  // namespace kitsys
