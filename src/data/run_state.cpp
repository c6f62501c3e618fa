/*
 * Owns the single global run state and the graph handles it holds, and plays screen transitions
 * from them. SetTransitionImage chooses the image and duration; DrawTransition then captures the
 * screen, blends that still over later frames and finally ends the transition. The work screens,
 * transition images and soft images travel as one Screens set, so they can be taken out, put back
 * or released together. ruleImage and transitionImage may hold the same handle, so the code that
 * deletes them compares the two first.
 */
#include "data/run_state.h"

#include <cstdint>

#include "base/errors.h"
#include "base/format.h"
#include "base/game_ini.h"
#include "catalogue/catalogue.h"
#include "base/intmath.h"
#include "base/screen.h"
#include "data/database.h"
#include "data/gamedat.h"
#include "platform/kit_file.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"
#include "platform/kit_system.h"

bool LoadedThisFrame = false;
int FrameMultiplier = 1;
int TestPlayMode = 0;

std::unique_ptr<Game_RunState> gRunState;

Game_RunState& CreateRunState() {
    // Builds only when nothing exists, so repeated calls return the same object.
    if (!gRunState) gRunState = std::make_unique<Game_RunState>();
    return *gRunState;
}

// The new object is complete before the old one is destroyed and its handles deleted. References
// obtained earlier from RunState() dangle afterwards.
void ResetRunState() { gRunState = std::make_unique<Game_RunState>(); }

void DestroyRunState() { gRunState.reset(); }

// The data version is read once, at construction: 202 gives 1, 203 gives 0.
Game_RunState::Game_RunState() { oldTextMode = GameDataVersion() <= 202 ? 1 : 0; }

Game_RunState::~Game_RunState() {
    // Release only: creating screens during teardown could run after the kit shut down.
    KitDeleteHandle(workScreen1);
    KitDeleteHandle(workScreen2);
    for (auto& entry : loadedSoftImages) KitDeleteSoftImage(entry.second);
    if (ruleImage != transitionImage) KitDeleteHandle(ruleImage);
    KitDeleteHandle(transitionImage);
}

// Compares addresses only and never dereferences interp, so an interpreter may call it from its
// own destructor.
void Game_RunState::ForgetInterpreter(const Game_Interpreter* interp) {
    if (interp == nullptr) return;
    if (messageOwner == interp) messageOwner = nullptr;
    if (choiceOwner == interp) choiceOwner = nullptr;
    if (currentInterpreter == interp) currentInterpreter = nullptr;
}

namespace {

// System-database type 11 holds the transition (rule) images, item 0 the file.
constexpr int kTransitionImageType = 11;

}  // namespace

void Game_RunState::ResetScreens() {
    Screens old = TakeScreens();
    ReleaseScreens(old);
    reservedCommonEvent = -1;
    // A scale of 0 or less counts as 1, which avoids dividing by zero. With scale 2, a width of
    // 645 becomes 644.
    const int scale = ScreenScale > 0 ? ScreenScale : 1;
    const int w = ScreenWidth / scale * scale;
    const int h = ScreenHeight / scale * scale;
    workScreen1 = KitMakeGraph(w, h);
    workScreen2 = KitMakeGraph(w, h);
}

Game_RunState::Screens Game_RunState::TakeScreens() {
    Screens s{workScreen1, workScreen2, ruleImage, transitionImage, std::move(loadedSoftImages)};
    workScreen1 = workScreen2 = 0;
    ruleImage = transitionImage = -1;
    // A moved-from vector has unspecified contents, so it is emptied explicitly; otherwise handles
    // now owned by s might be deleted twice.
    loadedSoftImages.clear();
    return s;
}

void Game_RunState::PutScreens(Screens screens) {
    // What is held is released before the new handles are stored, so the set passed in must not
    // name handles this object still holds.
    Screens held = TakeScreens();
    ReleaseScreens(held);
    workScreen1 = screens.work1;
    workScreen2 = screens.work2;
    ruleImage = screens.rule;
    transitionImage = screens.transition;
    loadedSoftImages = std::move(screens.softImages);
}

void Game_RunState::ReleaseScreens(Screens& s) {
    KitDeleteHandle(s.work1);
    KitDeleteHandle(s.work2);
    for (auto& entry : s.softImages) KitDeleteSoftImage(entry.second);
    // The rule image may be the transition image itself: delete each handle once.
    if (s.rule != s.transition) KitDeleteHandle(s.rule);
    KitDeleteHandle(s.transition);
    // Back to the default handles, so releasing the same set again cannot reach the deleted ones.
    s = Screens();
}

void Game_RunState::UpdateCursorClip(int mode) {
    if (mode != -1) cursorClipMode = mode >= 2 ? 1 : mode < 0 ? 0 : mode;
    if (WindowModeFlag != 0 && cursorClipMode != 0 && cursorClipAllowed != 0) {
        // The clip rectangle is in window pixels: a 640 wide screen at scale 1.5 clips at 960.
        const double rate = KitGetWindowScale();
        KitSetCursorClip(true, 0, 0, static_cast<int>(rate * ScreenWidth),
                         static_cast<int>(rate * ScreenHeight));
    } else {
        KitSetCursorClip(false, 0, 0, 0, 0);
    }
}

void Game_RunState::DrawTransition() {
    if (!transitionRunning) return;
    KitSetDrawBrightness(255, 255, 255);
    if (transitionDrawCount >= 0 && transitionTotal > 0) {
        // In 64 bits: a count past about 8.4 million times 255 passes the int range.
        const int level = zm::ClampToInt(int64_t{transitionDrawCount} * 255 / transitionTotal);
        if (transitionKind != 0) {
            KitSetDrawBlendMode(KIT_BLEND_ALPHA, level);
            KitDrawGraph(0, 0, workScreen1, 0);
        } else {
            KitSetDrawBlendMode(KIT_BLEND_ALPHA, 255);
            KitDrawGraphThroughRule(0, 0, workScreen1, ruleImage, 255 - level, 64, 0);
        }
        KitSetDrawBlendMode(KIT_BLEND_NONE, 0);
    } else if (transitionOnly) {
        transitionOnly = 0;
        // Captures the old picture into workScreen1 before the freeze is lifted. With a total of 0
        // or less, the next call goes straight to the ending branch.
        KitCopyScreenToGraph(0, 0, ScreenWidth, ScreenHeight, workScreen1);
        screenFrozen = 0;
        transitionRunning = 1;
        transitionCountdown = transitionDrawCount = transitionTotal;
    } else {
        transitionRunning = 0;
        transitionKind = -1;
        // A handle shared with transitionImage survives the end, because transitionImage still
        // refers to it.
        if (ruleImage != transitionImage) {
            KitDeleteHandle(ruleImage);
            ruleImage = -1;
        }
    }
}

namespace {

// The rule image of a transition. A file that is not there is reported as a
// picture's missing file is (the transition then cuts without a rule); a name
// that leaves the game folder is treated like an unreadable file.
int LoadTransitionRule(const std::string& path) {
    if (!KitIsPathInsideGameFolder(path)) return -1;
    const int graph = KitLoadRuleGraph(path);
    // A file that exists but cannot be loaded also returns -1, without an error box.
    if (graph == -1 && !KitFileExists(path)) {
        const std::string& folder = GameFolder();
        const std::string name = path.compare(0, folder.size(), folder) == 0 ? path.substr(folder.size()) : path;
        ShowErrorBox(true,
                     Translate("■LoadGraphic error:以下のファイルが見つかりません") + "\n" +
                         Translate("　※このままプレイを続行すると強制終了の恐れがあります"),
                     TranslateFormat("■エラー:「%s」が見つかりません\n", {name}), EventLocationText());
    }
    return graph;
}

}  // namespace

bool Game_RunState::SetTransitionImage(int index, int duration, bool flag) {
    // A handle shared with ruleImage may still be in use by a running transition, so it is left
    // for DrawTransition to delete through ruleImage at the end.
    if (transitionImage != ruleImage && transitionImage >= 1) KitDeleteHandle(transitionImage);
    transitionImage = 0;
    if (index >= 0) {
        transitionImageName = GameFolder() + SystemDatabase().ReadString(kTransitionImageType, index, 0);
        transitionImage = LoadTransitionRule(transitionImageName);
        transitionIsFade = 0;
    } else if (index == -2) {
        // With no remembered name, as after a plain fade, transitionImage stays 0.
        if (!transitionImageName.empty()) transitionImage = LoadTransitionRule(transitionImageName);
        return transitionFlag != 0;
    } else {
        transitionImageName.clear();
        transitionIsFade = 1;
    }
    transitionDuration = duration;
    transitionFlag = flag ? 1 : 0;
    return flag;
}

void Game_RunState::StoreSystemDbCounts() {
    const Game_Database& sys = SystemDatabase();
    for (int k = 0; k < 3; ++k) {
        // DataCount answers -1 for a missing type, so a missing kind gives -11.
        reservedSoundRows[k] = sys.DataCount(k + 1) - 10;
        fileSoundCounts[k] = 0;
    }
}
