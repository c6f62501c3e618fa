// Runs a piece of a test on a virtual X display (Xvfb), in a forked child so
// the X libraries' own allocations never reach the parent's leak check.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace xvfbtest {

constexpr int kSkipCode = 77;  // the child's status when no display could be had

bool OnPath(const std::string& tool);
// Starts a program found on PATH; its pid or -1.
pid_t Spawn(const std::vector<std::string>& args);
// Waits up to timeoutMs, killing the process when it takes longer. Exit status or -1.
int WaitFor(pid_t pid, int timeoutMs);
// Spawns and waits up to 10 s; true when the program exits 0.
bool Run(const std::vector<std::string>& args);
// True when Xvfb and xdotool are both installed.
bool ToolsInstalled();
// True when a window of the display (DISPLAY) whose title is `title` is
// mapped. Read with Xlib where the build has it: `xdotool search` cannot read
// a title stored only as UTF-8 (SDL's message boxes) in the C locale.
bool WindowTitled(const std::string& title);
// Forks; the child starts Xvfb on a display number no other test holds (a
// screen of `screen`, WIDTHxHEIGHTxDEPTH), points DISPLAY and SDL's video (x11) and audio (dummy) drivers at it, runs
// body and exits with its result. Returns the child's exit status (kSkipCode
// when Xvfb did not start, -1 on a crash or after 240 s).
int RunOnVirtualDisplay(const std::function<int()>& body, const std::string& screen = "1024x768x24");
// For the rest of the calling process and what it starts: no leak check at
// exit under AddressSanitizer. A windowed player with a window manager or a
// real sound driver loads system libraries (D-Bus, ALSA plugins) that keep
// allocations past exit; those are not the player's. Call it in the body.
void SkipLeakCheckAtExit();

}  // namespace xvfbtest
