// The global singletons of the player, built in one fixed order and destroyed
// in the reverse order. Tests call InitGlobals() again to start from fresh objects.
#pragma once

// Builds (or rebuilds) every singleton: the variable store, the basic-settings
// defaults, the replay record (with a fresh random seed), the input state, the
// databases, the common-event and tile-set tables, map and
// player, the game state with the main interpreter, the run state, sound,
// pictures, the interpreter stand-ins, and last the scene objects with the
// message and choice windows and the frame timer.
void InitGlobals();
// Destroys them in the reverse order.
void ShutdownGlobals();

// Connects the text subsystem to its neighbours: the message and choice
// windows behind system variables 12 and 20, the choice sounds through the
// sound manager (InitGlobals calls it).
void InstallTextServices();
// Sends the variable store's watch lines to the test-play debug log and
// empties the watch list (InitGlobals calls it).
void InstallValWatchLog();
