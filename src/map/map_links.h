// Installs the map's implementations of the interpreter's map link and the
// variable store's map link (InitGlobals; tests).
#pragma once
void InstallMapLinks();
void RemoveMapLinks();
