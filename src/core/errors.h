// The runtime's error box: drawn over the game screen, waiting for a confirm,
// and the location text with the running interpreter's call chain. The
// interface every layer calls is base/errors.h.
#pragma once

// Installs the box and the location text into base/errors.h (InitGlobals).
void InstallErrorBox();
