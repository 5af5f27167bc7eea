// kwin_wayland.h: KDE Plasma's compositor, KWin on Wayland, with its Xwayland, in a window over
// the whole of a private Xvfb, as a desktop for the tests.
#pragma once

#include "support/desktop.h"
#include "support/display_stacks.h"

#include <map>
#include <memory>
#include <string>

// How KWin frames windows: with Breeze, as on every Plasma desktop, or with no decoration plugin
// at all (NoPlugin in its configuration), as where none is installed: then it asks every Wayland
// client to draw its own frame.
enum class KWinDecorations { Breeze, NoPlugin };

// kwin_wayland with its X11 back end on a private Xvfb of the output's size, a D-Bus session bus,
// a home, runtime and configuration folder of its own. What it shows is read off the Xvfb, and
// keys are given there through XTest.
//
// Debian installs kwin_wayland with a file capability (cap_sys_resource); where the process may
// not gain it (a container whose bounding set leaves it out), the kernel refuses to run the
// program at all. There a copy without the capability runs instead: as root, bind-mounted over
// the installed one in a mount namespace of KWin's own (unshare -m), as KWin runs programs by
// that path, and nothing changes outside it; for anyone else, from where it is copied: in a user
// namespace of their own, the D-Bus bus would refuse KWin (its user there is not its user
// outside), and KWin the folder of X sockets (its owner, root, is nobody there). In a chroot
// whose root is not a mount point (a build chroot) the namespace's mounts cannot be kept in it,
// and root too runs the copy from where it is: KWin 5.27 and 6.3 run there as they do in place.
class KWinWaylandDesktop : public Desktop {
public:
    KWinWaylandDesktop(int width, int height,
                       KWinDecorations decorations = KWinDecorations::Breeze);

    std::map<std::string, std::string> session() const override { return environment; }
    Screenshot screenshot() override { return takeScreenshot(outerX.display()); }
    ScreenArea output() const override { return {0, 0, width, height}; }
    void pressKey(const char* keysym) override;
    bool running() override { return kwin->running(); }
    std::string log() const override { return kwin->log(); }

private:
    int width, height;
    TemporaryFolder folder;
    PrivateXServer outerX;
    SessionBus bus;
    std::unique_ptr<HelperProcess> kwin;
    std::map<std::string, std::string> environment;
};
