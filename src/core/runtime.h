// The runtime core: command line, start-up, the phases and the frame loop.
#pragma once

// Parses the command line, starts the platform and the game, runs it to the end.
// Returns the process exit status.
int RunPlayer(int argc, char** argv);
