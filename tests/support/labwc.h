// labwc.h: labwc, the wlroots compositor of Raspberry Pi OS's desktop, as a desktop of a test's
// own: headless (see support/wlroots_headless.h), with its default settings. Its one output
// keeps the headless back end's size, which labwc sets no other way than through a client of
// its output management.
#pragma once

#include "support/desktop.h"
#include "support/wlroots_headless.h"

#include <map>
#include <optional>
#include <string>

class LabwcDesktop : public Desktop {
public:
    LabwcDesktop();

    // Whether labwc is installed: Debian packages it from Debian 13 on.
    static bool installed();
    // wlroots' headless output: 1280 x 720.
    static constexpr int width = 1280, height = 720;

    std::map<std::string, std::string> session() const override { return labwc.session(); }
    std::optional<UserIds> user() const override { return labwc.user(); }
    Screenshot screenshot() override { return labwc.screenshot(); }
    ScreenArea output() const override { return labwc.output(); }
    void pressKey(const char* keysym) override { labwc.pressKey(keysym); }
    bool running() override { return labwc.running(); }
    std::string log() const override { return labwc.log(); }

private:
    HeadlessWlroots labwc;
};
