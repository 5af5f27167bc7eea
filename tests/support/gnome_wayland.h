// gnome_wayland.h: GNOME on Wayland, set up privately for a test: mutter's headless Wayland
// compositor with one virtual monitor and Xwayland, what it shows read through its own screen
// cast, keys given through its own remote desktop input.
#pragma once

#include "support/desktop.h"
#include "support/display_stacks.h"

#include <map>
#include <memory>
#include <string>

// mutter, with the services it looks for beside it: a D-Bus session bus of its own, PipeWire and
// WirePlumber, which carry its screen cast, and no system bus at all, so that nothing of the
// machine's (its keyboard layout, its colour profiles) reaches it. mutter's headless back end
// paints its monitor only while something records it, so the monitor is recorded from the start:
// the latest frame of the cast is the screenshot.
class GnomeWayland : public Desktop {
public:
    GnomeWayland(int width, int height);
    ~GnomeWayland() override;

    std::map<std::string, std::string> session() const override { return environment; }
    Screenshot screenshot() override;
    ScreenArea output() const override { return {0, 0, width, height}; }
    void pressKey(const char* keysym) override;
    bool running() override { return mutter->running(); }
    std::string log() const override;

private:
    class RemoteDesktop;  // mutter's remote desktop and screen cast sessions, on D-Bus
    class FrameStream;    // the screen cast's frames, as a PipeWire client reads them

    int width, height;
    // In the order they start; they stop in the reverse: the screen cast and its session
    // before mutter, which does not end on SIGTERM while a cast is open, and mutter before the
    // services it uses.
    TemporaryFolder folder;
    SessionBus bus;
    std::unique_ptr<HelperProcess> pipewire, wireplumber, mutter;
    std::unique_ptr<RemoteDesktop> remote;
    std::unique_ptr<FrameStream> frames;
    std::map<std::string, std::string> environment;
};
