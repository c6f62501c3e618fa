// The runtime's side of the map subsystem: the hooks the map calls upward
// (input, windows, the stop flag, sounds) and the transfer the frame update
// carries out from the run state's request.
#pragma once

// Installs the map's hooks (InitGlobals).
void InstallMapHost();
// Carries out the run state's pending transfer and clears the request.
void CarryOutTransfer();
