// sway.h: sway, the wlroots compositor, as a desktop of a test's own: its headless back end drawn
// by the pixman renderer, one output of a fixed size, a magenta background, no bar, Xwayland for
// X clients. Its output is read with grim and keys are typed with wtype, through its own
// protocols.
#pragma once

#include "support/desktop.h"
#include "support/display_stacks.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class SwayDesktop : public Desktop {
public:
    SwayDesktop(int width, int height);

    std::map<std::string, std::string> session() const override;
    // sway refuses to run as root: when the tests do, it, its tools and the programs in its
    // session run as nobody.
    std::optional<UserIds> user() const override { return swayUser; }
    Screenshot screenshot() override;
    ScreenArea output() const override { return {0, 0, width, height}; }
    // Hidden by a full-screen window: sway shows black around a Wayland one, and the classic
    // SDL's own override-redirect window through Xwayland is black around its picture.
    std::optional<unsigned long> background() const override { return magenta; }
    void pressKey(const char* keysym) override;
    bool running() override { return sway->running(); }
    std::string log() const override { return sway->log(); }

private:
    // Starts sway; whether it is up with Xwayland, its session's environment complete.
    bool start();
    // Where sway's `exec` leaves its environment once it is up.
    std::string sessionFile() const;
    // A client of sway's run to its end, such as grim; throws, with its output, when it fails.
    void runClient(const std::vector<std::string>& arguments);

    int width, height;
    std::optional<UserIds> swayUser;
    TemporaryFolder folder;  // sway's XDG_RUNTIME_DIR, home and configuration
    SessionBus bus;
    std::unique_ptr<HelperProcess> sway;
    std::map<std::string, std::string> environment;
};
