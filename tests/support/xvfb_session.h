// Runs a piece of a test on a virtual X display (Xvfb), in a forked child so
// the X libraries' own allocations never reach the parent's leak check.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace xvfbtest {

constexpr int kSkipCode = 77;  // the child's status when no display could be had

// How long a windowed step may take on a loaded machine (the display, a
// window, the focus, a frame of the player): the helpers wait on the
// condition they need for up to this long, never for a fixed short time.
constexpr int kStepDeadlineMs = 60000;

bool OnPath(const std::string& tool);
// Starts a program found on PATH; its pid or -1.
pid_t Spawn(const std::vector<std::string>& args);
// Waits up to timeoutMs, killing the process when it takes longer. Exit status or -1.
int WaitFor(pid_t pid, int timeoutMs);
// Spawns and waits up to kStepDeadlineMs; true when the program exits 0.
bool Run(const std::vector<std::string>& args);
// Polls `done` until it holds (true) or the time is up (false).
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kStepDeadlineMs);
// Gives the keyboard focus to the shown window titled `name` (xdotool), as
// often as it takes within the deadline: a window shown meanwhile may take it
// back, and a loaded machine may take seconds to start the tool.
bool FocusWindowNamed(const std::string& name, int timeoutMs = kStepDeadlineMs);
// True once a window manager runs on the display (DISPLAY): it has set the
// root window's _NET_SUPPORTING_WM_CHECK.
bool WindowManagerRunning();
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
