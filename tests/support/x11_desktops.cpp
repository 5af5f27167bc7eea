// x11_desktops.cpp: starts each desktop's window manager on its own Xvfb, with the session
// around it, and stops it by its process id.
#include "support/x11_desktops.h"

#include <X11/Xatom.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

constexpr double announceTimeout = 20;

// A menu of the installed applications, which KDE's service cache is built from when KWin first
// asks it for one; Plasma's own comes with its workspace.
const char applicationsMenu[] =
    "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/menu-spec/menu-1.0.dtd\">\n"
    "<Menu>\n"
    "  <Name>Applications</Name>\n"
    "  <DefaultAppDirs/>\n"
    "  <DefaultDirectoryDirs/>\n"
    "</Menu>\n";

// The environment of a desktop session whose folders are all in `home`, made there.
std::map<std::string, std::string> privateSession(const std::string& home,
                                                  const std::string& display,
                                                  const std::string& desktopName)
{
    std::map<std::string, std::string> session = privateSessionFolders(home);
    session.insert({{"DISPLAY", display},
                    {"XDG_SESSION_TYPE", "x11"},
                    {"XDG_CURRENT_DESKTOP", desktopName}});
    return session;
}

// A wallpaper of one colour, set as wallpaper setters do: the root window's background, and a
// pixmap of it named on the root (_XROOTPMAP_ID, ESETROOT_PMAP_ID), which compositors draw where
// no window is. The pixmap lives as long as the connection.
void setWallpaper(Display* display, unsigned long rgb)
{
    paintRoot(display, rgb);
    const Window root = DefaultRootWindow(display);
    const Pixmap pixmap = XCreatePixmap(display, root, 1, 1, DefaultDepth(display, 0));
    const GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XSetForeground(display, gc, rgb);
    XFillRectangle(display, pixmap, gc, 0, 0, 1, 1);
    XFreeGC(display, gc);
    for (const char* property : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
        XChangeProperty(display, root, XInternAtom(display, property, False), XA_PIXMAP, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&pixmap), 1);
    XSync(display, False);
}

// Whether a compositing manager holds the screen's selection (_NET_WM_CM_S0).
bool compositorAnnounced(Display* display)
{
    return XGetSelectionOwner(display, XInternAtom(display, "_NET_WM_CM_S0", False)) != None;
}

}  // namespace

X11Desktop::X11Desktop(const X11DesktopSetup& setup) : X11Desktop(setup, false) {}

X11Desktop::X11Desktop(const X11DesktopSetup& setup, bool windowManagerLater)
    : x(xvfbCommand(x11DesktopWidth, x11DesktopHeight)),
      environment(privateSession(folder.path(), x.name(), setup.desktopName)),
      bus(environment),
      name(setup.command.front()),
      setup(setup)
{
    setWallpaper(x.display(), magenta);
    for (const auto& [path, text] : setup.files) {
        const std::filesystem::path file = std::filesystem::path(folder.path()) / path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    environment["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    if (!windowManagerLater)
        startWindowManager();
}

void X11Desktop::startWindowManager()
{
    // The user's own session, if the tests run in one, is none of this one's.
    const std::vector<std::string> outsideSession{"env", "-u", "WAYLAND_DISPLAY", "-u",
                                                  "SESSION_MANAGER"};
    if (!setup.firstSession.empty()) {
        std::vector<std::string> command = outsideSession;
        command.insert(command.end(), setup.firstSession.begin(), setup.firstSession.end());
        firstSessionLog = folder.path() + "/first-session.log";
        HelperProcess(command, environment, firstSessionLog).finish(announceTimeout);
    }
    std::vector<std::string> command = outsideSession;
    command.insert(command.end(), setup.command.begin(), setup.command.end());
    windowManager = std::make_unique<HelperProcess>(command, environment,
                                                    folder.path() + "/window-manager.log");
    if (!waitUntil(announceTimeout, [&] {
            return (windowManagerAnnounced(x.display()) &&
                    (!setup.compositing || compositorAnnounced(x.display()))) ||
                   !windowManager->running();
        }, std::chrono::milliseconds(20)) || !windowManager->running())
        throw std::runtime_error(name + " did not start" +
                                 (setup.compositing ? " as a compositing manager" : "") +
                                 "; " + log());
}

std::map<std::string, std::string> X11Desktop::session() const
{
    return {{"DISPLAY", x.name()},
            {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
            {"XDG_RUNTIME_DIR", environment.at("XDG_RUNTIME_DIR")}};
}

Screenshot X11Desktop::screenshot() { return takeScreenshot(x.display()); }

ScreenArea X11Desktop::output() const { return {0, 0, x11DesktopWidth, x11DesktopHeight}; }

void X11Desktop::pressKey(const char* keysym) { ::pressKey(x.display(), keysym); }

bool X11Desktop::running() { return windowManager && windowManager->running(); }

std::string X11Desktop::log() const
{
    if (!windowManager)
        return name + " has not started yet; its session bus printed:\n" + bus.log();
    const std::string firstSession =
        firstSessionLog.empty() ? "" : "its first session printed:\n" + fileText(firstSessionLog);
    return firstSession + name + " printed:\n" + windowManager->log() +
           "its session bus and the services it started printed:\n" + bus.log();
}

X11DesktopSetup kwinSetup()
{
    X11DesktopSetup setup{{"kwin_x11"}, "KDE", true, {{"config/menus/applications.menu",
                                                      applicationsMenu}}};
    // KWin asks the bus for the shortcuts daemon as it starts; Plasma 6's session starts it
    // before, and here the bus does, as Plasma 5's did.
    if (*LUMEVRA_KGLOBALACCELD)
        setup.files["data/dbus-1/services/org.kde.kglobalaccel.service"] =
            std::string("[D-BUS Service]\nName=org.kde.kglobalaccel\nExec=") +
            LUMEVRA_KGLOBALACCELD + "\n";
    return setup;
}

std::unique_ptr<Desktop> kwinDesktop() { return std::make_unique<X11Desktop>(kwinSetup()); }

X11DesktopSetup openboxSetup() { return {{"openbox", "--sm-disable"}, "", false}; }

std::unique_ptr<Desktop> mutterDesktop()
{
    return std::make_unique<X11Desktop>(
        X11DesktopSetup{{"mutter", "--x11", "--sm-disable"}, "GNOME", true});
}

// xfwm4 keeps its settings in xfconf. Where they are new, it writes each default there when it
// starts and, seeing its own write of the compositing setting, starts its compositor from there
// before its start-up does, which then finds the screen taken ("Another compositing manager is
// running"); a user's settings from an earlier session name it already.
std::unique_ptr<Desktop> xfwmDesktop(bool compositing)
{
    const std::string settings =
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<channel name=\"xfwm4\" version=\"1.0\">\n"
                    "  <property name=\"general\" type=\"empty\">\n"
                    "    <property name=\"use_compositing\" type=\"bool\" value=\"") +
        (compositing ? "true" : "false") +
        "\"/>\n"
        "  </property>\n"
        "</channel>\n";
    return std::make_unique<X11Desktop>(X11DesktopSetup{
        {"xfwm4", compositing ? "--compositor=on" : "--compositor=off", "--sm-client-disable"},
        "XFCE",
        compositing,
        {{"config/xfce4/xfconf/xfce-perchannel-xml/xfwm4.xml", settings}}});
}

std::unique_ptr<Desktop> marcoDesktop()
{
    return std::make_unique<X11Desktop>(X11DesktopSetup{{"marco", "--sm-disable"}, "MATE", true});
}

std::unique_ptr<Desktop> muffinDesktop()
{
    return std::make_unique<X11Desktop>(
        X11DesktopSetup{{"muffin", "--sm-disable"}, "X-Cinnamon", true});
}

std::unique_ptr<Desktop> i3Desktop()
{
    // Debian's configuration starts the wizard, whose dialog holds the keyboard until the user
    // answers it; headless, it writes the configuration it would offer, and none is then started.
    return std::make_unique<X11Desktop>(
        X11DesktopSetup{{"i3"}, "i3", false, {}, {"i3-config-wizard", "--modifier", "win"}});
}
