// display_stacks.h: the kinds of display people run the program on, each set up privately for a
// test from Debian's packages: an X server of a given size, Xorg that can really change modes,
// a window manager, and a Wayland compositor with Xwayland or without any screen or input.
#pragma once

#include "support/program.h"
#include "support/x_server.h"

#include <map>
#include <ostream>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A helper program that runs beside the test (a window manager, a compositor), its output in a
// log, in a session of its own. Stopped by its process id, and with it every process still in
// its session: what it started (Xwayland, services of its own) ends with it. Run as another user
// where one is given.
class HelperProcess {
public:
    HelperProcess(std::vector<std::string> arguments,
                  const std::map<std::string, std::string>& environment, std::string log,
                  const std::optional<UserIds>& user = std::nullopt);
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    bool running();
    // Its exit status once it has ended within `seconds`; otherwise it is killed and -1 returned.
    int finish(double seconds);
    // Ends it at once, with no chance to clean up after itself, as a crash does.
    void crash();
    std::string log() const { return fileText(logPath); }

private:
    void stopSession();

    pid_t pid = -1;
    pid_t session = -1;
    std::string logPath;
};

// The folders of a desktop session of its own, all in `home`, which is made with them: its
// runtime folder (which only its user may enter), configuration, cache, data and state folders,
// as the environment that names them (HOME and XDG_*), so that nothing of the user's settings is
// read or written.
std::map<std::string, std::string> privateSessionFolders(const std::string& home);

// A D-Bus session bus of its own for a desktop's programs, which would otherwise start one that
// outlives them; what it starts for them ends with it. The services it starts have `environment`
// (the desktop's display, home and folders) on top of the test's own. A session bus admits only
// its own user's clients: it runs as theirs.
class SessionBus {
public:
    explicit SessionBus(const std::map<std::string, std::string>& environment = {},
                        const std::optional<UserIds>& user = std::nullopt);
    // DBUS_SESSION_BUS_ADDRESS for the bus's clients.
    const std::string& address() const { return busAddress; }
    // The folder its socket is in, named "bus": as XDG_RUNTIME_DIR, where libdbus finds the
    // user's own bus with no address given.
    const std::string& socketFolder() const { return folder.path(); }
    // What the bus and the services it started printed.
    std::string log() const { return daemon->log(); }

private:
    TemporaryFolder folder;
    std::string busAddress;
    std::unique_ptr<HelperProcess> daemon;
};

// A session bus that dbus-launch started for a display, as libdbus's autolaunch leaves one behind:
// the display advertises it to the same user's later programs, which are handed it. `session`
// gives DISPLAY and the HOME where dbus-launch notes it. Its daemon, which leaves dbus-launch's
// session, and the dbus-launch that watches the display are stopped by their ids.
class BusStartedForDisplay {
public:
    explicit BusStartedForDisplay(const std::map<std::string, std::string>& session);
    ~BusStartedForDisplay();
    BusStartedForDisplay(const BusStartedForDisplay&) = delete;
    BusStartedForDisplay& operator=(const BusStartedForDisplay&) = delete;
    const std::string& address() const { return busAddress; }

private:
    TemporaryFolder folder;
    std::unique_ptr<HelperProcess> launcher;
    std::string busAddress;
    pid_t daemon = -1;
};

// The process ids of the clients connected to the bus at `address`, as the bus tells them.
std::vector<pid_t> busClients(const std::string& address);

// One monitor of a layout: an output of Xorg's dummy driver (DUMMY0 to DUMMY15), lit in a mode
// at a position. It offers the same modes as the first one.
struct MonitorPlacement {
    std::string output;
    int width, height;
    int x, y;
    bool primary;
};

// Xorg with the dummy video driver at 1920 x 1080, able to switch to 640 x 480 (or, without it,
// to 800 x 600 and larger modes), with no input devices and no virtual terminal of its own. Or
// with several monitors, laid out through RandR as xrandr does it; where none is primary, RandR
// marks none.
class XorgWithModes {
public:
    explicit XorgWithModes(bool offers640x480 = true);
    XorgWithModes(const std::vector<MonitorPlacement>& monitors, bool offers640x480);
    PrivateXServer& x() { return *server; }
    std::string log() const { return fileText(folder.path() + "/Xorg.log"); }

private:
    void start(const std::string& configuration);

    TemporaryFolder folder;
    std::unique_ptr<PrivateXServer> server;
};

// An X client's own tool run to its end on a display, such as xrandr; throws, with its output,
// when it fails.
void runTool(const std::vector<std::string>& arguments, const std::string& display);

// What RandR says of each output, without probing them again: lit in a mode at a position
// (width 0 when it is off), and whether it is the primary one.
struct OutputState {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
    bool primary = false;
    bool operator==(const OutputState& other) const
    {
        return name == other.name && x == other.x && y == other.y && width == other.width &&
               height == other.height && primary == other.primary;
    }
};
std::vector<OutputState> litOutputs(const std::string& displayName);
std::ostream& operator<<(std::ostream& out, const OutputState& output);

// xtrace between a client and a display: the client connects to name(), and every request it
// makes is in requests(). Stopped by its process id.
class XTrace {
public:
    explicit XTrace(const std::string& display);
    ~XTrace();
    XTrace(const XTrace&) = delete;
    XTrace& operator=(const XTrace&) = delete;

    const std::string& name() const { return fakeDisplay; }
    std::string requests() const { return fileText(folder.path() + "/requests"); }

private:
    void stop();

    TemporaryFolder folder;
    int number = -1;
    std::string fakeDisplay;
    std::unique_ptr<HelperProcess> xtrace;
};

// openbox managing a display, up once it announces itself the way window managers do.
class WindowManager {
public:
    explicit WindowManager(const PrivateXServer& x);
    bool running() { return openbox.running(); }
    // Killed, as a crashed window manager: its announcement stays on the root window, naming a
    // check window that is gone. Returns once it is gone.
    void crash();

private:
    const PrivateXServer& x;
    TemporaryFolder folder;
    HelperProcess openbox;
};

// Whether a window manager has announced itself on this display (_NET_SUPPORTING_WM_CHECK).
bool windowManagerAnnounced(Display* display);

// weston with its X11 back end in a window over the whole of a private Xvfb, its kiosk shell
// and Xwayland. What it shows is read off the Xvfb, and input is given there. With several
// outputs, each is a window of that size, side by side from the left, as weston lays them out.
class WestonDesktop {
public:
    WestonDesktop(int width, int height, int outputs = 1);

    PrivateXServer& outer() { return outerX; }
    // The environment a Wayland client of this desktop starts with: WAYLAND_DISPLAY,
    // XDG_RUNTIME_DIR and, for X clients, Xwayland's DISPLAY.
    const std::map<std::string, std::string>& clientEnvironment() const { return environment; }
    std::string log() const { return fileText(folder.path() + "/weston.log"); }
    // Killed, as a crashed compositor: every client's connection closes, and Xwayland, which
    // loses its own, ends too.
    void crash() { weston->crash(); }

private:
    TemporaryFolder folder;
    PrivateXServer outerX;
    std::unique_ptr<HelperProcess> weston;
    std::map<std::string, std::string> environment;
};

// weston with its headless back end, as on a machine with no screen or input devices: it offers
// clients no seat (no keyboard or pointer), and no Xwayland.
class HeadlessWeston {
public:
    HeadlessWeston();

    // WAYLAND_DISPLAY and XDG_RUNTIME_DIR for its clients.
    const std::map<std::string, std::string>& clientEnvironment() const { return environment; }
    std::string log() const { return fileText(folder.path() + "/weston.log"); }

private:
    TemporaryFolder folder;
    std::unique_ptr<HelperProcess> weston;
    std::map<std::string, std::string> environment;
};

// The windows of this WM_NAME anywhere under `under`, also inside a window manager's frames.
std::vector<Window> windowsNamedAnywhere(Display* display, Window under, const std::string& name);

// Whether the keyboard's focus is on a window of this WM_NAME; and the window that has it, by its
// name and id, for a report.
bool focusOnWindowNamed(Display* display, const std::string& name);
std::string focusedWindow(Display* display);

// A display's mode as its two interfaces report it, each through a connection of its own: the
// video mode of XF86VidMode (which the classic SDL 1.2 switches) and the screen's size (which
// RandR changes), in pixels and in millimetres. RandR's own queries are left out: on Xorg's
// dummy driver they reset the mode.
struct DisplayMode {
    int vidModeWidth = 0, vidModeHeight = 0;
    int screenWidth = 0, screenHeight = 0;
    int screenWidthMm = 0, screenHeightMm = 0;
};
DisplayMode currentMode(const std::string& displayName);
