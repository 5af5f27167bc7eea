// cage.cpp: the kiosk's environment and user, and cage's output window on its private Xvfb.
#include "support/cage.h"

#include <stdexcept>

namespace {

// The Xvfb is larger than any output window cage's X11 back end makes (1024 x 768), which
// stays at the origin: nothing manages windows there.
constexpr int xvfbWidth = 1280, xvfbHeight = 1024;

}  // namespace

CageKiosk::CageKiosk()
    : cageUser(unprivilegedUser()), x(xvfbCommand(xvfbWidth, xvfbHeight)), bus({}, cageUser)
{
    environment = privateSessionFolders(folder.path() + "/home");
    if (cageUser)
        giveFolderTo(folder.path(), *cageUser);
    // Its X11 back end on the Xvfb, drawn in memory; cage names its own Wayland display and
    // Xwayland's to the program.
    environment.insert({{"WLR_BACKENDS", "x11"}, {"WLR_RENDERER", "pixman"},
                        {"DISPLAY", x.name()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
}

ProgramSetup CageKiosk::kiosk(ProgramSetup setup) const
{
    setup.launcher = {"cage", "--"};
    for (const auto& [name, value] : environment)
        setup.environment[name] = value;
    setup.user = cageUser;
    return setup;
}

ScreenArea CageKiosk::output() const
{
    Display* display = x.display();
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        throw std::runtime_error("the kiosk's Xvfb lists no windows");
    std::optional<ScreenArea> found;
    for (unsigned n = 0; n < count; ++n) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[n], &attributes) &&
            attributes.map_state == IsViewable && !found)
            found = ScreenArea{attributes.x, attributes.y, attributes.width, attributes.height};
    }
    XFree(children);
    if (!found)
        throw std::runtime_error("cage shows no output window on its Xvfb");
    return *found;
}
