// System strings kept by the runtime: the proxy settings of Game.ini (20, 21)
// and the player's command line (75). InstallRuntimeSystemStrings connects them
// to the variable store's system strings (InitGlobals).
#pragma once
#include <string>
#include <vector>

void InstallRuntimeSystemStrings();
// Records the command-line arguments (without the program name) as system
// string 75 shows them: joined by spaces, an argument that holds a space or is
// empty in double quotes.
void SetCommandLineArguments(const std::vector<std::string>& args);
const std::string& CommandLineText();
