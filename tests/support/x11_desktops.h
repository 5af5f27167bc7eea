// x11_desktops.h: the window managers of the desktops people run on X (KDE Plasma's KWin,
// GNOME's mutter, Xfce's xfwm4, MATE's marco, Cinnamon's muffin) and the tiling window manager
// i3, each managing a private Xvfb in a session of its own.
#pragma once

#include "support/desktop.h"
#include "support/display_stacks.h"

#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

// The screen the desktops are started on.
constexpr int x11DesktopWidth = 1920, x11DesktopHeight = 1080;

struct X11DesktopSetup {
    std::vector<std::string> command;  // the window manager and its options
    std::string desktopName;           // what its session's XDG_CURRENT_DESKTOP says
    // Whether it composites the screen: then it is up once it holds the compositing manager's
    // selection too.
    bool compositing;
    // Files its home holds from the start, by their path in it (its configuration folder is
    // config/, its data folder data/), as a user's do after a first session.
    std::map<std::string, std::string> files = {};
    // A command of the desktop's own that a user's first session ran, run to its end in this
    // session before the window manager starts: what it writes in the home is there, as for a
    // user who has had that session.
    std::vector<std::string> firstSession = {};
};

// A window manager on a private Xvfb of x11DesktopWidth x x11DesktopHeight, up once it announces
// itself, over a magenta wallpaper. It runs as in a session of its desktop: a D-Bus session bus
// of its own, and a home, runtime, configuration, cache and data folder of its own, so that
// nothing of the user's settings is read or written; the services the bus starts for it share
// them.
class X11Desktop : public Desktop {
public:
    explicit X11Desktop(const X11DesktopSetup& setup);
    // The same with the window manager left to start later, after a program, as a kiosk's
    // xinit script or a desktop still coming up starts it: startWindowManager starts it then.
    X11Desktop(const X11DesktopSetup& setup, bool windowManagerLater);
    void startWindowManager();

    std::map<std::string, std::string> session() const override;
    Screenshot screenshot() override;
    ScreenArea output() const override;
    std::optional<unsigned long> background() const override { return magenta; }
    void pressKey(const char* keysym) override;
    bool running() override;
    std::string log() const override;

private:
    TemporaryFolder folder;
    PrivateXServer x;
    std::map<std::string, std::string> environment;
    SessionBus bus;
    std::string name;
    std::string firstSessionLog;
    X11DesktopSetup setup;
    std::unique_ptr<HelperProcess> windowManager;
};

// KDE Plasma's window manager and compositor, kwin_x11.
X11DesktopSetup kwinSetup();
std::unique_ptr<Desktop> kwinDesktop();
// openbox, the window manager of kiosks and of the desktops built on it (LXDE), with no
// compositor.
X11DesktopSetup openboxSetup();
// GNOME's mutter as an X11 window manager and compositor.
std::unique_ptr<Desktop> mutterDesktop();
// Xfce's xfwm4, its own compositor on or off.
std::unique_ptr<Desktop> xfwmDesktop(bool compositing);
// MATE's marco, its own compositor on, as MATE's settings have it.
std::unique_ptr<Desktop> marcoDesktop();
// Cinnamon's muffin, a window manager and compositor.
std::unique_ptr<Desktop> muffinDesktop();
// i3, the tiling window manager, with the configuration its wizard writes in a user's first
// session from Debian's (the Windows key as the modifier, the wizard's default).
std::unique_ptr<Desktop> i3Desktop();
