#include "support/xvfb_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#ifdef HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

extern char** environ;

namespace xvfbtest {

bool OnPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    const std::string p = path;
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        if (access((p.substr(start, end - start) + "/" + tool).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

int WaitFor(pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool Run(const std::vector<std::string>& args) {
    const pid_t pid = Spawn(args);
    return pid >= 0 && WaitFor(pid, kStepDeadlineMs) == 0;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool FocusWindowNamed(const std::string& name, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return WaitUntil(
        [&] {
            const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  deadline - std::chrono::steady_clock::now())
                                                  .count());
            const pid_t p = Spawn({"xdotool", "search", "--onlyvisible", "--name", name, "windowfocus", "--sync", "%1"});
            return p >= 0 && WaitFor(p, std::max(left, 1000)) == 0;
        },
        timeoutMs);
}

bool ToolsInstalled() { return OnPath("Xvfb") && OnPath("xdotool"); }

#ifdef HAVE_X11
namespace {

std::string TitleOf(Display* d, ::Window w) {
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    for (const char* name : {"_NET_WM_NAME", "WM_NAME"}) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const Atom property = XInternAtom(d, name, False);
        if (XGetWindowProperty(d, w, property, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after,
                               &data) == Success &&
            data && format == 8 && (type == utf8 || type == XA_STRING)) {
            const std::string title(reinterpret_cast<const char*>(data), count);
            XFree(data);
            return title;
        }
        if (data) XFree(data);
    }
    return std::string();
}

bool MappedWindowTitled(Display* d, ::Window w, const std::string& title, int depth) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable && TitleOf(d, w) == title) return true;
    if (depth > 3) return false;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return false;
    bool found = false;
    for (unsigned int i = 0; i < n && !found; ++i) found = MappedWindowTitled(d, children[i], title, depth + 1);
    if (children) XFree(children);
    return found;
}

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool WindowManagerRunning() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool set = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format,
                                        &count, &after, &data) == Success &&
                     data && count == 1;
    if (data) XFree(data);
    XCloseDisplay(d);
    return set;
}

bool WindowTitled(const std::string& title) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    // A window may go while it is looked at.
    int (*old)(Display*, XErrorEvent*) = XSetErrorHandler(IgnoreXError);
    const bool found = MappedWindowTitled(d, DefaultRootWindow(d), title, 0);
    XSync(d, False);
    XSetErrorHandler(old);
    XCloseDisplay(d);
    return found;
}
#else
bool WindowTitled(const std::string& title) {
    return Run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
}
bool WindowManagerRunning() { return Run({"sh", "-c", "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window"}); }
#endif

namespace {

// Display numbers the tests use: far above the ones a desktop or an Xvfb that
// picks its own number takes, one per test process that needs a display.
constexpr int kFirstDisplay = 300;
constexpr int kDisplayCount = 600;

// Claims display `n` among the test processes: an exclusive lock on a file of
// that number, held (through the returned descriptor) until the child exits.
// An X server of ours that is still shutting down on that number keeps it
// claimed, so a new server never starts where an old one is removing its
// socket and lock files. -1 when another test holds it.
int ClaimDisplay(int n) {
    const std::string path = "/tmp/zelk-test-display-" + std::to_string(n) + ".lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Starts Xvfb on display `n` and waits until it is ready and answers a
// client. Its pid, or -1 (the server is stopped again) when it did not.
// An X server resets itself whenever its last client leaves (the readiness
// check below, each xdotool call of a test, a player that ended), and a
// client that connects during the reset is refused: the next player then
// fails to start ("x11 not available"), more often the busier the machine.
// -noreset keeps the server as it is for the whole test.
pid_t StartServer(int n, const std::string& screen) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t xvfb = Spawn({"Xvfb", ":" + std::to_string(n), "-displayfd", std::to_string(fds[1]), "-screen", "0",
                              screen, "-nolisten", "tcp", "-noreset"});
    close(fds[1]);
    if (xvfb < 0) {
        close(fds[0]);
        return -1;
    }
    // The server writes its number once it listens; it exits at once when
    // another server (not one of the tests') has the number.
    std::string reported;
    pollfd pfd{fds[0], POLLIN, 0};
    while (poll(&pfd, 1, kStepDeadlineMs) > 0) {
        char c = 0;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        reported.push_back(c);
    }
    close(fds[0]);
    if (reported == std::to_string(n)) {
        setenv("DISPLAY", (":" + reported).c_str(), 1);
        if (Run({"xdotool", "getdisplaygeometry"})) return xvfb;
    }
    kill(xvfb, SIGTERM);
    WaitFor(xvfb, 5000);
    return -1;
}

// The child's side: Xvfb on a display of its own, then the body.
int ChildMain(const std::function<int()>& body, const std::string& screen) {
    pid_t xvfb = -1;
    int claim = -1;
    int tries = 0;
    const int first = static_cast<int>(getpid() % kDisplayCount);
    for (int i = 0; i < kDisplayCount && xvfb < 0 && tries < 5; ++i) {
        const int n = kFirstDisplay + (first + i) % kDisplayCount;
        claim = ClaimDisplay(n);
        if (claim < 0) continue;
        ++tries;
        xvfb = StartServer(n, screen);
        if (xvfb < 0) close(claim);
    }
    if (xvfb < 0) return kSkipCode;
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const int result = body();
    kill(xvfb, SIGTERM);
    WaitFor(xvfb, 5000);
    close(claim);
    return result;
}

}  // namespace

void SkipLeakCheckAtExit() {
    const char* now = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", now && *now ? (std::string(now) + ":detect_leaks=0").c_str() : "detect_leaks=0", 1);
}

int RunOnVirtualDisplay(const std::function<int()>& body, const std::string& screen) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) _exit(ChildMain(body, screen));
    // Only a guard against a hang: the bodies wait for each step with their own
    // deadlines, and a few such steps on a loaded machine can pass a minute.
    return WaitFor(child, 240000);
}

}  // namespace xvfbtest
