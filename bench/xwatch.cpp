// Helper of the whole-program benchmarks: starts a program on the X display and watches it from
// outside through X events only, so the program needs no hook of its own. Times are
// CLOCK_MONOTONIC.
//   xwatch PROGRAM ARGS...       prints "mapped <ms> drawn <ms> active <ms>", each from just
//                                before the program's start to its top-level window's first
//                                map, first drawing (damage) and first focus; then ends the
//                                program
//   xwatch --log PROGRAM ARGS... the same, then prints "draw <ns> <x> <y> <width> <height>" for
//                                every rectangle drawn into that window until it gets SIGTERM;
//                                prints "pid <n>" at the start
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stopping = 0;

long long nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

long pidOf(Display* display, Window window) {
    static const Atom netWmPid = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, netWmPid, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && count == 1 && format == 32)
        pid = long(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return pid;
}

int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
} // windows may vanish while watched

} // namespace

int main(int argc, char** argv) {
    int first = 1;
    const bool log = argc > 1 && !std::strcmp(argv[1], "--log");
    if (log)
        ++first;
    if (first >= argc) {
        std::fprintf(stderr, "usage: xwatch [--log] PROGRAM ARGS...\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "xwatch: no display\n");
        return 1;
    }
    XSetErrorHandler(ignoreErrors);
    int damageEvent = 0, damageError = 0;
    if (!XDamageQueryExtension(display, &damageEvent, &damageError)) {
        std::fprintf(stderr, "xwatch: the display has no damage extension\n");
        return 1;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    std::signal(SIGTERM, [](int) { stopping = 1; });
    std::signal(SIGINT, [](int) { stopping = 1; });

    const long long start = nowNs();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[first], argv + first);
        _exit(127);
    }
    if (log) {
        std::printf("pid %d\n", int(child));
        std::fflush(stdout);
    }

    std::set<Window> candidates;
    Window target = None;
    long long mapped = 0, drawn = 0, active = 0;
    const long long deadline = start + 20'000'000'000LL;
    while (!stopping) {
        if (!log && mapped && drawn && active)
            break;
        if (!log && nowNs() > deadline) {
            std::fprintf(stderr, "xwatch: no window drawn and focused within 20 s\n");
            break;
        }
        if (!XPending(display)) {
            pollfd p{ConnectionNumber(display), POLLIN, 0};
            ::poll(&p, 1, 100);
            if (!XPending(display))
                continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        const long long t = nowNs();
        if (event.type == CreateNotify) {
            const Window w = event.xcreatewindow.window;
            candidates.insert(w);
            XSelectInput(display, w, StructureNotifyMask | FocusChangeMask);
            XDamageCreate(display, w, XDamageReportRawRectangles);
        } else if (event.type == MapNotify && target == None &&
                   candidates.count(event.xmap.window) && event.xmap.event == event.xmap.window &&
                   pidOf(display, event.xmap.window) == child) {
            target = event.xmap.window;
            mapped = t;
        } else if (event.type == damageEvent + XDamageNotify) {
            const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(event);
            if (target != None && d.drawable == target) {
                if (!drawn)
                    drawn = t;
                if (log) {
                    std::printf("draw %lld %d %d %d %d\n", t, d.area.x, d.area.y, d.area.width,
                                d.area.height);
                    std::fflush(stdout);
                }
            }
        } else if (event.type == FocusIn && target != None && event.xfocus.window == target &&
                   !active) {
            active = t;
        }
    }
    if (!log && mapped && drawn && active)
        std::printf("mapped %.2f drawn %.2f active %.2f\n", (mapped - start) / 1e6,
                    (drawn - start) / 1e6, (active - start) / 1e6);
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    XCloseDisplay(display);
    return mapped && drawn && active ? 0 : 1;
}
