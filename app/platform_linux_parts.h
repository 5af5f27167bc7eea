// platform_linux_parts.h: what the Linux platform's files offer one another behind app/platform.h: the
// ending signals, why a display cannot be reached, the Wayland and X displays as SDL will find
// them, the keyboard's focus after a late window manager or a screen locker, the X display's
// monitors, the session bus SDL and the program connect to, the screen kept on through the
// desktop, and the console.
#pragma once

#include <SDL.h>

#include <cstdlib>
#include <memory>

inline bool isSet(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// The classic SDL 1.2's last release is 1.2.15; the SDL2-based one numbers its own from 1.2.50.
inline bool sdl2Based()
{
    constexpr int firstSdl2BasedPatch = 50;
    return SDL_Linked_Version()->patch >= firstSdl2BasedPatch;
}

// A reply of xcb's (or any block of malloc's), freed as it goes out of scope.
template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;
template <typename Reply>
Owned<Reply> owned(Reply* reply)
{
    return Owned<Reply>(reply, &std::free);
}

// platform_linux_signals.cpp: SIGHUP, SIGINT and SIGTERM end the run as a close request does,
// within a bound, and SIGPIPE is ignored. Before SDL_Init, and after it has succeeded. In
// between, once the screen has been changed, they can be held until SDL's handlers are there to
// take them.
void prepareEndingSignals();
void holdEndingSignals();
void takeEndingSignals();
// Safe in a signal handler, for a signal of the program's own that means the run is to end.
void endRunAsAtClose();

// platform_linux_reachability.cpp: once Xlib could not open the display DISPLAY names, why not;
// and why nothing can be reached at the one WAYLAND_DISPLAY names, or null when something
// answers there.
const char* xDisplayUnreachableCause();
const char* waylandDisplayUnreachableCause();

// platform_linux_wayland.cpp: for the SDL2-based SDL 1.2, has SDL keep its window free of a frame
// of its own drawing, and opens the Wayland display that WAYLAND_DISPLAY names once, before SDL
// does; returns why SDL cannot start there (it offers no seat), or null. After SDL_Init, with the
// wayland driver that connection stays open for the run, and a quit request that comes because
// the compositor has gone away ends the run with status 1; with any other driver, or none, it is
// closed. The display's name as libwayland reads it, for messages.
const char* lookAtWaylandDisplay();
const char* waylandDisplayName();
void finishWaylandSetup(bool sdlUsesWayland);

// platform_linux_x11.cpp: opens the display DISPLAY names once, before SDL does, and sets what
// SDL needs there; returns whether it opened. Whether SDL will switch the mode for a full-screen
// OpenGL display on it: the classic SDL 1.2 always, the SDL2-based one with its OpenGL scaling
// off; neither on Xwayland, whose modes are only emulated, for the client that asks, and where
// the picture is shown at its own size instead. After SDL_Init has succeeded with the x11
// driver, the rest of what the program sets on X, for a picture of this size.
bool lookAtXDisplay();
bool sdlSwitchesModes();
void finishXSetup(int width, int height);

// platform_linux_focus.cpp: where no window manager ran when the program looked at the X
// display, before SDL_Init: what the SDL2-based SDL 1.2 needs so that one that starts later
// leaves its window as it is, each setting the user made kept. After SDL_Init with the x11
// driver, the keyboard's focus given back to the program's window whenever such a window
// manager has taken it, or a screen locker's grab has ended with it on no window, and no other
// window is active.
void prepareForLateWindowManager();
void watchKeyboardFocus();

// platform_linux_console.cpp: the console, where neither a Wayland nor an X display is named
// and the SDL2-based SDL 1.2 draws through KMS/DRM. Before SDL_Init: why the program cannot draw
// there (the classic SDL 1.2, no DRM device with a monitor, the console taken by another
// program, the device or every keyboard out of the user's reach), or null once SDL is pointed
// at the device with the monitor and, where that monitor offers the picture's own mode, told to
// switch to it. After SDL_Init with the kmsdrm driver: a switch to another virtual terminal,
// where this SDL leaves it to the kernel, ends the run as a close request does, so that the
// other terminal shows. Safe in a signal handler: the terminal's keyboard and virtual terminal
// switches given back, for an ending that cannot wait for SDL.
const char* lookAtConsole(int width, int height);
void finishConsoleSetup();
void giveConsoleBack();

// platform_linux_monitors.cpp: on an X screen of several monitors, the one the picture goes to:
// the one the user names in SDL_VIDEO_FULLSCREEN_DISPLAY, else the primary. Looked up once the
// display has opened, with whether the screen's modes are only emulated (Xwayland's outputs say
// so); its origin ((0, 0) on a screen of one monitor); and, just before SDL_Init with the x11
// driver, SDL pointed at it and, where SDL will switch the mode, that monitor alone switched to
// the smallest mode that holds the picture, put back at exit where it is still lit in that mode.
void lookAtMonitors();
bool modesEmulated();
void monitorOrigin(int* x, int* y);
void prepareMonitorForSdl(int width, int height, bool sdlSwitchesModes);

// platform_linux_session_bus.cpp: once the X display has opened, before SDL_Init: where libdbus
// would find a D-Bus session bus only by starting one for the display, which would outlive the
// run, it is told that there is none, for the SDL2-based SDL 1.2 and for the program's own
// connection on the classic one alike. A bus the environment
// names, the user's bus in XDG_RUNTIME_DIR and one already started for the display are used as
// before.
void keepSessionBusFromStarting();

// platform_linux_screen_saver.cpp: the screen kept on through the desktop's screen saver
// service, as "Lumevra", for a reason in the program's own words, where the user has named
// neither. Before SDL_Init, the name and reason set for the SDL2-based SDL 1.2, which asks the
// service itself. After SDL_Init with the x11 driver, for the classic SDL 1.2, which has no
// session bus: the program asks it, where there is one with the service and the user has not
// allowed the screen saver, and lets go at exit.
void nameScreenSaverInhibitor();
void keepScreenOnThroughDesktop();
