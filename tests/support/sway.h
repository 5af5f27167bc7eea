// sway.h: sway, the wlroots compositor, as a desktop of a test's own: headless (see
// support/wlroots_headless.h), one output of a fixed size, a magenta background, no bar.
#pragma once

#include "support/desktop.h"
#include "support/wlroots_headless.h"

#include <map>
#include <optional>
#include <string>

class SwayDesktop : public Desktop {
public:
    SwayDesktop(int width, int height);

    std::map<std::string, std::string> session() const override { return sway.session(); }
    // sway refuses to run as root: when the tests do, it and the programs in its session run as
    // nobody.
    std::optional<UserIds> user() const override { return sway.user(); }
    Screenshot screenshot() override { return sway.screenshot(); }
    ScreenArea output() const override { return sway.output(); }
    // Hidden by a full-screen window: sway shows black around a Wayland one, and the classic
    // SDL's own override-redirect window through Xwayland is black around its picture.
    std::optional<unsigned long> background() const override { return magenta; }
    void pressKey(const char* keysym) override { sway.pressKey(keysym); }
    bool running() override { return sway.running(); }
    std::string log() const override { return sway.log(); }

private:
    HeadlessWlroots sway;
};
