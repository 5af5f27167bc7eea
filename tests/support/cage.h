// cage.h: cage, the kiosk compositor, running the program as a kiosk does (`cage -- lumevra`):
// the program its one client, cage ending once it has. For a test's own: its X11 back end
// drawing with pixman into a window of a private Xvfb, where what it shows is read and keys are
// typed through XTest, with Xwayland, a D-Bus session bus and folders of its own.
//
// Not its headless back end, as sway's and labwc's desktops run: that one has no input devices,
// and cage 0.1.4 (Debian 12) offers no protocol a client could type through (no virtual
// keyboard; 0.2.0 has one), so no key could reach the program there.
#pragma once

#include "support/display_stacks.h"
#include "support/screen_checks.h"

#include <map>
#include <optional>
#include <string>

class CageKiosk {
public:
    CageKiosk();

    // `setup`'s program run in the kiosk: cage its launcher, with cage's environment and user
    // (cage refuses to run as root: when the tests do, it and the program run as nobody).
    ProgramSetup kiosk(ProgramSetup setup) const;
    // cage's output, once it is up: its window on the Xvfb, and what that shows now.
    ScreenArea output() const;
    Screenshot screenshot() const { return takeScreenshot(x.display()); }
    // A key pressed and released on cage's window, to the client with its keyboard focus.
    void pressKey(const char* keysym) const { ::pressKey(x.display(), keysym); }

private:
    std::optional<UserIds> cageUser;
    TemporaryFolder folder;  // cage's home, runtime and configuration folders
    PrivateXServer x;
    SessionBus bus;
    std::map<std::string, std::string> environment;
};
