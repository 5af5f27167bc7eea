// platform_linux.h: what the Linux platform's files offer one another behind app/platform.h: the
// ending signals, why a display cannot be reached, and the X display as SDL will find it.
#pragma once

// platform_linux.cpp: whether an environment variable is set to something, and whether the SDL
// 1.2 in use is the SDL2-based one rather than the classic one.
bool isSet(const char* variable);
bool sdl2Based();

// platform_linux_signals.cpp: SIGHUP, SIGINT and SIGTERM end the run as a close request does,
// within a bound. Before SDL_Init, and after it has succeeded.
void prepareEndingSignals();
void takeEndingSignals();

// platform_linux_reachability.cpp: once Xlib could not open the display DISPLAY names, why not;
// and why nothing can be reached at the one WAYLAND_DISPLAY names, or null when something
// answers there.
const char* xDisplayUnreachableCause();
const char* waylandDisplayUnreachableCause();

// platform_linux_x11.cpp: opens the display DISPLAY names once, before SDL does, and sets what
// SDL needs there; returns whether it opened. After SDL_Init has succeeded with the x11 driver,
// the rest of what the program sets on X, for a picture of this size.
bool lookAtXDisplay();
void finishXSetup(int width, int height);
