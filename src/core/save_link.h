// Binds the save layer (data/save_cache.h) to the runtime: the replay block of
// the save body and the hooks a save, a load and a replay start need of the
// running game. Called by InitGlobals.
#pragma once

void InstallSaveRuntime();

// What the running game asked for and has not had carried out yet (a transfer,
// the keys of the auto-input command, a download): dropped by a live load and
// by every start of a new game, so that none of it reaches the next game.
void DropPendingRequests();

// The end of a run: the saves whose variable writes still wait for their
// second are written. A failure is reported as any other while a box can be
// shown; once the game has ended the run itself no box shows, and the failure
// goes to the error log and standard error (it went nowhere).
void FlushSavesAtRunEnd();
