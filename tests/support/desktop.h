// desktop.h: a desktop people run the program in (a window manager on X, a Wayland compositor),
// started privately for a test: the session it gives a program, what its output shows, and a
// key pressed there as a user would.
#pragma once

#include "support/screen_checks.h"
#include "support/x_server.h"

#include <map>
#include <string>

class Desktop {
public:
    virtual ~Desktop() = default;

    // The environment a program started in this desktop's session has (DISPLAY,
    // WAYLAND_DISPLAY, XDG_RUNTIME_DIR, ...), on top of the test's own.
    virtual std::map<std::string, std::string> session() const = 0;
    // What the desktop's output shows now, and where in that picture the output lies. Where no
    // window covers it, it shows magenta, its wallpaper, where the desktop lets it be set: the
    // pattern's dark bands are black, so only a colour it never shows in bulk tells a part the
    // program left uncovered.
    virtual Screenshot screenshot() = 0;
    virtual ScreenArea output() const = 0;
    // A key pressed and released, through the desktop's own input, to whatever has its focus.
    virtual void pressKey(const char* keysym) = 0;
    // Whether the desktop is still up: a program's ending must not take it down.
    virtual bool running() = 0;
    // What the desktop said, for a failure's report.
    virtual std::string log() const = 0;
};
