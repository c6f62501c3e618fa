// The test-play reload of the data files the editor changes (plain F11):
// common events, the system and user databases (the variable database keeps
// its cells), the tile sets and the current map, with its sounds started again
// and the scroll kept. Installed as the function keys' reload hook.
#pragma once

void ReloadEditedData();
