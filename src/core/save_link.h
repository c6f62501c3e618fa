// Binds the save layer (data/save_cache.h) to the runtime: the replay block of
// the save body and the hooks a save, a load and a replay start need of the
// running game. Called by InitGlobals.
#pragma once

void InstallSaveRuntime();

// What the running game asked for and has not had carried out yet (a transfer,
// the keys of the auto-input command, a download): dropped by a live load and
// by every start of a new game, so that none of it reaches the next game.
void DropPendingRequests();

// A live load refused after its apply began put the running game back: its
// interpreters (the map events' parallel ones, the parallel common events'
// runners) were kept aside, and the rebuild that follows gives them back
// instead of starting every interpreter again. True until they are given back.
bool InterpretersKeptForRebuild();
// True once for the rebuild after a live load whose game stays (not a
// put-back, not a test-play reload, not a new game started before it).
bool TakeLoadedGameToRebuild();
// Lets go of the interpreters a refused load kept for its rebuild: a new game
// (F12, the return to the title) or a test-play reload made before that
// rebuild starts its runs afresh and must not be handed the old game's.
void DropKeptInterpreters();
// The kept runners, in place of the ones the put-back made (before the event
// refresh, which refreshes them).
void HandBackKeptRunners();
// The kept parallel interpreters, to the put-back events of the same id still
// on the page they ran (after the event refresh, which gives each event its
// page); nothing is kept after it.
void HandBackKeptEventInterpreters();

// The end of a run: the saves whose variable writes still wait for their
// second are written. A failure is reported as any other while a box can be
// shown; once the game has ended the run itself no box shows, and the failure
// goes to the error log and standard error (it went nowhere).
void FlushSavesAtRunEnd();
