// The runtime's error box: drawn over the game screen, waiting for a confirm,
// and the location text with the running interpreter's call chain. The
// interface every layer calls is base/errors.h.
#pragma once

// Installs the box and the location text into base/errors.h (InitGlobals).
void InstallErrorBox();
// True once an error box ended the run instead of being confirmed (the headless
// --error-box end, or the window closed while the box waited).
bool RunEndedOnErrorBox();
void ResetRunEndedOnErrorBox();
