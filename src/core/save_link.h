// Binds the save layer (data/save_cache.h) to the runtime: the replay block of
// the save body and the hooks a save, a load and a replay start need of the
// running game. Called by InitGlobals.
#pragma once

void InstallSaveRuntime();
