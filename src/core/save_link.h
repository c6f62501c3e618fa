// Binds the save layer (data/save_cache.h) to the runtime: the replay block of
// the save body and the hooks a save, a load and a replay start need of the
// running game. Called by InitGlobals.
#pragma once

void InstallSaveRuntime();

// What the running game asked for and has not had carried out yet (a transfer,
// the keys of the auto-input command, a download): dropped by a live load and
// by every start of a new game, so that none of it reaches the next game.
void DropPendingRequests();
