// The headless backend: no window and no device. The clock is virtual, the
// desktop has the configured size, and the devices are read from the input
// script (docs/input-script.md).
#include <cstdio>
#include <cstring>

#include "platform/backend.h"
#include "platform/input_script.h"

namespace kitsys {
namespace {

// Enter: a decide key whatever key configuration the game has set.
constexpr uint8_t kDecideKey = 28;

class HeadlessBackend final : public Backend {
public:
    bool Start(const kit::KitOptions& options, const WindowModel& model,
               std::string* error) override {
        clock_ = MakeVirtualClock();
        desktopW_ = options.desktopWidth >= 1 ? options.desktopWidth : 1920;
        desktopH_ = options.desktopHeight >= 1 ? options.desktopHeight : 1080;
        confirmBoxes_ = options.errorBox == kit::ErrorBoxPolicy::Confirm;
        if (!options.inputScript.empty() &&
            !InputScript::Load(options.inputScript, &script_, error)) {
            return false;
        }
        model_ = model;
        return true;
    }
    Clock& GetClock() override { return *clock_; }

    // A batch of device reads between two pumps is one input update when it
    // read the keyboard; a batch without a keyboard read (a lone pad check)
    // does not count, and the next batch sees the same update again.
    void Pump(PumpResult*) override {
        if (inBatch_) {
            if (batchReadKeys_) ++updates_;
            inBatch_ = false;
        }
    }
    void WaitEvents(int ms, PumpResult* result) override {
        Pump(result);
        clock_->SleepUs(int64_t{ms} * 1000);
    }
    bool IsActive() override { return true; }
    // True at the start of every box (and again when a box raised inside
    // another's wait ends): each is answered by a press of its own.
    void NoteModalWait(bool waiting) override {
        if (waiting) freshPressDue_ = true;
        modal_ = waiting;
    }
    void NoteAnswerHeldOver(bool held) override { answerHeldOver_ = held; }
    int64_t InputUpdateCount() override { return updates_; }

    void ApplyWindow(const WindowModel& model) override { model_ = model; }
    void GetClientSize(int* w, int* h) override {
        *w = model_.clientWidth;
        *h = model_.clientHeight;
    }
    void SetPosition(int x, int y) override { posX_ = x, posY_ = y; }
    void GetPosition(int* x, int* y) override { *x = posX_, *y = posY_; }
    void GetFrameEdges(int* l, int* t, int* r, int* b) override { *l = *t = *r = *b = 0; }
    void SetZOrder(int) override {}
    std::vector<KitMonitor> Monitors() override { return {KitMonitor{0, 0, desktopW_, desktopH_}}; }
    void DesktopState(int* w, int* h, int* hz) override {
        *w = desktopW_;
        *h = desktopH_;
        *hz = 60;
    }
    void WarpMouse(int x, int y) override { warpX_ = x, warpY_ = y, warped_ = true; }
    void SetCursorClip(bool, int, int, int, int) override {}

    void Present(const kitgfx::Surface&) override {}

    void ReadKeyboard(uint8_t states[256]) override {
        const ScriptedState& s = Current(true);
        std::memcpy(states, s.keys, 256);
    }
    void ReadMouse(int* x, int* y, int* buttons) override {
        const ScriptedState& s = Current(false);
        if (s.hasMouse) {
            // Script positions are back-buffer pixels; report client pixels.
            *x = model_.backWidth > 0 ? s.mouseX * model_.clientWidth / model_.backWidth : s.mouseX;
            *y = model_.backHeight > 0 ? s.mouseY * model_.clientHeight / model_.backHeight : s.mouseY;
        } else if (warped_) {
            *x = warpX_;
            *y = warpY_;
        } else {
            *x = *y = 0;
        }
        if (buttons) *buttons = s.mouseButtons;
    }
    int TakeWheel() override {
        const ScriptedState& s = Current(false);
        if (wheelTaken_) return 0;
        wheelTaken_ = true;
        return s.wheel;
    }
    std::vector<TouchPoint> ReadTouch() override {
        const ScriptedState& s = Current(false);
        std::vector<TouchPoint> out;
        out.reserve(static_cast<size_t>(s.touchCount));
        for (int k = 0; k < s.touchCount; ++k) {
            // Script positions are back-buffer pixels; report client pixels.
            const int x = model_.backWidth > 0 ? s.touchX[k] * model_.clientWidth / model_.backWidth : s.touchX[k];
            const int y = model_.backHeight > 0 ? s.touchY[k] * model_.clientHeight / model_.backHeight : s.touchY[k];
            out.push_back(TouchPoint{x, y, s.touchId[k]});
        }
        return out;
    }
    int PadCount() override { return script_.UsesPad() ? 1 : 0; }
    PadReading ReadPad() override {
        PadReading pad;
        if (!script_.UsesPad()) return pad;
        const ScriptedState& s = Current(false);
        pad.present = true;
        pad.xinputLike = true;
        pad.type = 1;
        pad.name = "Scripted pad";
        pad.buttons = s.padButtons;
        pad.axes[0] = s.stickX;
        pad.axes[1] = s.stickY;
        pad.axes[2] = s.axisZ;
        pad.axes[5] = s.axisRz;
        pad.axes[3] = s.rstickX;
        pad.axes[4] = s.rstickY;
        pad.hat = s.hat;
        pad.leftTrigger = s.leftTrigger;
        pad.rightTrigger = s.rightTrigger;
        return pad;
    }

    void SetTextInput(bool on) override {
        textInput_ = on;
        if (!on) textEvents_.clear();
    }
    void TakeTextEvents(std::vector<TextEvent>* out) override {
        out->insert(out->end(), textEvents_.begin(), textEvents_.end());
        textEvents_.clear();
    }

    bool OpenSubWindow(const std::string& title, int x, int y, int width, int height, int, int) override {
        if (!sub_.open) ++sub_.opens;
        sub_.open = true;
        sub_.title = title;
        sub_.x = x;
        sub_.y = y;
        sub_.width = width;
        sub_.height = height;
        return true;
    }
    void CloseSubWindow() override {
        sub_.open = false;
        subEvents_.clear();
    }
    bool SubWindowOpen() override { return sub_.open; }
    void GetSubWindowSize(int* w, int* h) override {
        *w = sub_.width;
        *h = sub_.height;
    }
    void PresentSubWindow(const kitgfx::Surface&) override { ++sub_.presents; }
    // The script's events reach the window only while it is open.
    void TakeSubWindowEvents(std::vector<KitSubWindowEvent>* out) override {
        for (const KitSubWindowEvent& e : subEvents_) {
            if (!sub_.open) break;
            if (e.kind == KitSubWindowEventKind::Resize) {
                sub_.width = e.x;
                sub_.height = e.y;
            }
            out->push_back(e);
        }
        subEvents_.clear();
    }
    KitSubWindowRecord SubWindowRecord() override { return sub_; }

    bool SetClipboard(const std::string& utf8) override {
        clipboard_ = utf8;
        return true;
    }
    std::string GetClipboard() override { return clipboard_; }
    void MessageBox(const std::string& title, const std::string& text) override { PrintBoxLine(title, text); }

private:
    const ScriptedState& Current(bool keyboard) {
        if (!inBatch_) {
            inBatch_ = true;
            batchReadKeys_ = false;
            wheelTaken_ = false;
            state_ = script_.StateAt(updates_);
            if (updates_ != typedUpdate_) {
                typedUpdate_ = updates_;
                decideDownBefore_ = decideDown_;
                QueueTyping();
                const std::vector<KitSubWindowEvent> events = script_.SubWindowEventsAt(updates_);
                if (sub_.open) subEvents_.insert(subEvents_.end(), events.begin(), events.end());
            }
            // The confirm policy's press: a decide key still down from the
            // update before (the answer to the box before) is let up for one
            // update first, so the next box sees a fresh press too. While the
            // script still holds a key that was down when the box appeared
            // (the box takes no answer from it) the policy waits, as a player
            // lets go before pressing again.
            if (modal_ && confirmBoxes_ && !answerHeldOver_ && !(freshPressDue_ && decideDownBefore_)) {
                state_.keys[kDecideKey] = 1;
                freshPressDue_ = false;
            }
            decideDown_ = state_.keys[kDecideKey] != 0;
        }
        if (keyboard) batchReadKeys_ = true;
        return state_;
    }

    // The script's typing of a new update for an active text entry: its text
    // first, then the editing keys pressed since the previous update.
    void QueueTyping() {
        static constexpr uint8_t kEditKeys[] = {14, 211, 203, 205, 199, 207, 28, 156, 1};
        if (textInput_) {
            std::string typed = script_.TextAt(updates_);
            if (!typed.empty()) textEvents_.push_back(TextEvent{std::move(typed), 0});
            for (uint8_t k : kEditKeys)
                if (state_.keys[k] && !previousKeys_[k]) textEvents_.push_back(TextEvent{std::string(), k});
        }
        std::memcpy(previousKeys_, state_.keys, sizeof previousKeys_);
    }

    std::unique_ptr<Clock> clock_;
    bool textInput_ = false;
    std::vector<TextEvent> textEvents_;
    int64_t typedUpdate_ = -1;
    uint8_t previousKeys_[256] = {};
    int desktopW_ = 1920, desktopH_ = 1080;
    bool confirmBoxes_ = true;
    bool answerHeldOver_ = false;
    InputScript script_;
    WindowModel model_;
    int posX_ = 0, posY_ = 0;
    int warpX_ = 0, warpY_ = 0;
    bool warped_ = false;
    bool modal_ = false;
    bool freshPressDue_ = false;
    bool decideDown_ = false, decideDownBefore_ = false;  // the decide key in this update and the one before
    bool inBatch_ = false, batchReadKeys_ = false, wheelTaken_ = false;
    int64_t updates_ = 0;
    ScriptedState state_;
    std::string clipboard_;
    KitSubWindowRecord sub_;
    std::vector<KitSubWindowEvent> subEvents_;
};

}  // namespace

std::unique_ptr<Backend> MakeHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

}  // namespace kitsys
