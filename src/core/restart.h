// The system command's restart: this program started again with its own
// command line (execv of /proc/self/exe, no shell) once Game.ini is written
// and the kit has ended.
#pragma once
#include <string>
#include <vector>

// The command line to start again (argv[0] first) and, for tests, a file that
// receives it (one argument a line) instead of the new start.
void SetRestartCommand(std::vector<std::string> argv, std::string recordFile);
// Installs the restart into the system command.
void InstallRestart();
