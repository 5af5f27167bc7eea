// platform_linux.cpp: the video driver, the OpenGL scaling and the ending signals on Linux and
// other X11 or Wayland systems.
#include "app/platform.h"

#include <SDL.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>

namespace {

// Without an explicit SDL_VIDEODRIVER, both SDL 1.2s fall back to drivers that draw into the
// terminal or nowhere at all; only these are tried, and only when their display is named.
struct DisplayDriver {
    const char* sdlName;
    const char* displayVariable;
};
// Wayland first: the SDL2-based SDL 1.2 draws there natively; the classic one has no such
// driver and goes on to X11, which a Wayland desktop offers through Xwayland.
const DisplayDriver displayDrivers[] = {{"wayland", "WAYLAND_DISPLAY"}, {"x11", "DISPLAY"}};

const char noDisplayError[] = "no display found (neither WAYLAND_DISPLAY nor DISPLAY is set)";

// The SDL2-based SDL 1.2 scales its OpenGL display to a full-screen window that a window
// manager sizes to the screen. On an X server without one that window keeps the requested size
// and the scaled picture overflows it; there the display mode is changed instead, with the
// window where the new mode's picture starts, at the origin.
const char scalingVariable[] = "SDL12COMPAT_OPENGL_SCALING";
const char windowPositionVariable[] = "SDL_VIDEO_WINDOW_POS";
const char centredVariable[] = "SDL_VIDEO_CENTERED";

bool isSet(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// A window manager that follows the EWMH names its check window on the root window, and that
// window names itself.
bool windowManagerRuns(Display* display)
{
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == 0)
        return false;
    auto checkWindow = [&](Window window, Window* named) {
        Atom type;
        int format;
        unsigned long count, remaining;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(display, window, check, 0, 1, False, XA_WINDOW,
                                              &type, &format, &count, &remaining, &data) == Success
                           && type == XA_WINDOW && format == 32 && count == 1;
        if (found)
            *named = *reinterpret_cast<Window*>(data);
        if (data)
            XFree(data);
        return found;
    };
    Window fromRoot = 0, fromItself = 0;
    return checkWindow(DefaultRootWindow(display), &fromRoot) &&
           checkWindow(fromRoot, &fromItself) && fromItself == fromRoot;
}

// Each setting the user made stays as it is.
void chooseOpenGlScaling()
{
    if (!isSet("DISPLAY"))
        return;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return;
    if (!windowManagerRuns(display)) {
        setenv(scalingVariable, "0", 0);
        if (!isSet(centredVariable))
            setenv(windowPositionVariable, "0,0", 0);
    }
    XCloseDisplay(display);
}

void onHangup(int) { std::raise(SIGTERM); }

// SDL turns SIGINT and SIGTERM into a quit request, which restores the display mode on the way
// out; a closed terminal's SIGHUP ends the run the same way, through SDL's SIGTERM handler. A
// signal that was ignored when the program started (nohup) stays ignored, as SDL leaves SIGINT
// and SIGTERM then.
void endOnHangup()
{
    struct sigaction hangup {}, terminate {};
    sigaction(SIGHUP, nullptr, &hangup);
    sigaction(SIGTERM, nullptr, &terminate);
    if (hangup.sa_handler != SIG_DFL || terminate.sa_handler == SIG_DFL ||
        terminate.sa_handler == SIG_IGN)
        return;
    struct sigaction forward {};
    forward.sa_handler = onHangup;
    sigemptyset(&forward.sa_mask);
    sigaction(SIGHUP, &forward, nullptr);
}

}  // namespace

int initVideoForPlatform()
{
    chooseOpenGlScaling();

    int result = -1;
    if (isSet("SDL_VIDEODRIVER")) {
        result = SDL_Init(SDL_INIT_VIDEO);
    } else {
        SDL_SetError(noDisplayError);
        for (const DisplayDriver& driver : displayDrivers) {
            if (!isSet(driver.displayVariable))
                continue;
            setenv("SDL_VIDEODRIVER", driver.sdlName, 1);
            result = SDL_Init(SDL_INIT_VIDEO);
            if (result >= 0)
                break;
        }
    }
    if (result >= 0)
        endOnHangup();
    return result;
}
