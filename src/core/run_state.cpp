/*
 * Keeps the program's single run state, built on first use, and releases the screens and images it
 * owns when it is replaced or destroyed.
 */
#include "core/run_state.h"

#include "platform/kit_graph.h"
#include "platform/kit_handles.h"

bool LoadedThisFrame = false;
int FrameMultiplier = 1;
int TestPlayMode = 0;

namespace {
std::unique_ptr<Game_RunState> g_runState;
}

Game_RunState& RunState() {
    if (!g_runState) g_runState = std::make_unique<Game_RunState>();
    return *g_runState;
}

// The new state is built before the old one is destroyed; references taken from RunState() earlier
// dangle afterwards.
void ResetRunState() { g_runState = std::make_unique<Game_RunState>(); }

void DestroyRunState() { g_runState.reset(); }

Game_RunState::Game_RunState() {
    // TODO(core): oldTextMode := 1 when GameDataVersion <= 202, once data/gamedat.h lands.
}

Game_RunState::~Game_RunState() {
    // Release only: creating screens during teardown could run after the kit shut down.
    KitDeleteHandle(workScreen1);
    KitDeleteHandle(workScreen2);
    for (auto& entry : loadedSoftImages) KitDeleteSoftImage(entry.second);
    // Both members may hold one handle, which is then deleted once, by the next line.
    if (ruleImage != transitionImage) KitDeleteHandle(ruleImage);
    KitDeleteHandle(transitionImage);
}

// Clears only the pointers that match; the interpreter itself is not touched.
void Game_RunState::ForgetInterpreter(const Game_Interpreter* interp) {
    if (interp == nullptr) return;
    if (messageOwner == interp) messageOwner = nullptr;
    if (choiceOwner == interp) choiceOwner = nullptr;
    if (currentInterpreter == interp) currentInterpreter = nullptr;
}
