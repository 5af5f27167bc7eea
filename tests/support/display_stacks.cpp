// display_stacks.cpp: starts and stops the private display stacks, each process by its id.
#include "support/display_stacks.h"
#include "support/bus_client.h"

#include <gio/gio.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/xf86vmode.h>

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the servers, compositors, buses and tools of the tests as child processes with private
// folders, and reads back what X servers and buses report. HelperProcess carries most of it: it
// forks a program into a session of its own, keeps its output in a log, and on destruction ends
// the program and what is left of that session. The classes built on it start their program, then
// poll for a sign that it serves (a socket, a root window property, a line in a log), stopping
// early if it dies and throwing with its log. Constructors that throw get no destructor call, so
// what their members do not clean up they release first. This constant bounds those waits, in
// seconds.
constexpr double helperStartTimeout = 20;

// 1920 x 1080, the first mode listed, is the one the server starts in, on its first output. The
// server adds modes of its own within the monitor's ranges; the narrow ones leave out every
// 640 x 480 mode. The framebuffer (Virtual, in video memory of 4 bytes a pixel) holds every
// monitor of a layout.
const char xorgConfiguration[] = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam %d
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync %s
  VertRefresh %s
  Modeline "1920x1080" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync
  Modeline "800x600" 40.00 800 840 968 1056 600 601 605 628 +hsync +vsync
  Modeline "640x480" 25.18 640 656 752 800 480 490 492 525 -hsync -vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual %d %d
    Modes %s
  EndSubSection
EndSection
)";

// weston says where Xwayland will listen with a line ending in this, then the display name.
const char xwaylandListening[] = "xserver listening on display ";
// ... and this once its window manager runs on Xwayland, which it starts for the first X client.
const char xwaylandManaged[] = "created wm, root ";
// The name of its window for output N, on the X server it runs on, ends with N; it is given as
// _NET_WM_NAME alone.
const char outputWindowName[] = "Weston Compositor - screen";

// Looks at direct children of the root alone, which is enough on a server without a window
// manager, where nothing reparents a client's window. The whole name must match, so a search for a
// name ending in 1 does not also find one ending in 10. An empty result stands for both no match
// and a failed query.
std::vector<Window> topLevelWindowsWithNetName(Display* display, const std::string& name)
{
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    std::vector<Window> found;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return found;
    for (unsigned n = 0; n < count; ++n) {
        Atom type;
        int format;
        unsigned long length, remaining;
        unsigned char* data = nullptr;
        // The 256 counts units of 4 bytes, so up to 1024 bytes of the name are read. For
        // UTF8_STRING text the returned length is in bytes; a property of another type comes back
        // with length 0 and so cannot equal a name that has characters.
        if (XGetWindowProperty(display, children[n], netName, 0, 256, False, utf8, &type,
                               &format, &length, &remaining, &data) == Success && data &&
            std::string(reinterpret_cast<char*>(data), length) == name)
            found.push_back(children[n]);
        if (data)
            XFree(data);
    }
    XFree(children);
    return found;
}

}  // namespace


// Returns as soon as the fork is made: a program that cannot be started shows up later, as a
// process that ended with 126 or 127 and a log saying why. Callers therefore wait for their own
// sign of readiness together with running().
HelperProcess::HelperProcess(std::vector<std::string> arguments,
                             const std::map<std::string, std::string>& environment,
                             std::string log, const std::optional<UserIds>& user)
    : logPath(std::move(log))
{
    std::map<std::string, std::string> variables = inheritedEnvironment();
    for (const auto& [name, value] : environment)
        variables[name] = value;
    // The argument and environment arrays are built before the fork, so the child finds them ready
    // in its copy of the memory and goes to exec without building them itself.
    std::vector<std::string> entries = environmentEntries(variables);
    const std::vector<char*> argv = execArray(arguments), envp = execArray(entries);

    pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Makes the child leader of a new session whose id is its own pid. That is why the parent
        // can note `session = pid` without asking, and how stopSession() later recognises what the
        // program started.
        setsid();
        const int devnull = open("/dev/null", O_RDWR);
        // Opened before the change of user, so the log can lie where that user could not create
        // it. Appending keeps the lines of the program and of its own children from overwriting
        // one another, as they share this file for both output streams.
        const int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(devnull, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        if (user && !becomeUser(*user)) {
            dprintf(STDERR_FILENO, "cannot run as user %d: %s\n", static_cast<int>(user->uid),
                    strerror(errno));
            _exit(126);
        }
        // Has the kernel kill the program if the test process dies without running destructors. It
        // must follow becomeUser(), since a change of credentials clears the setting; it survives
        // the exec of an ordinary program but is not passed on to that program's children.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The program is looked up in the PATH the test itself has, not in one given through
        // `environment`, which takes effect for the started program. The call returns only on
        // failure; 127 is then what finish() reports.
        execvpe(argv[0], argv.data(), envp.data());
        dprintf(STDERR_FILENO, "%s could not be started: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    session = pid;
}

// Asks with SIGTERM first, so the program can remove its sockets and locks, and kills it after 5
// seconds. The session is cleared afterwards even if the program had ended earlier, because its
// children may have outlived it.
HelperProcess::~HelperProcess()
{
    // finish(), running() and crash() set pid to -1 once the process is reaped. Without that, the
    // signal here could reach an unrelated process that has been given the same id since.
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        if (!waitUntil(5, [this] { return waitpid(pid, nullptr, WNOHANG) == pid; })) {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    stopSession();
}

// SIGKILL leaves the program no chance to tidy up, which is the point for tests of a sudden death.
// `session` stays set, so whatever the program had started lives on until the destructor. A
// process already reaped makes this a no-op.
void HelperProcess::crash()
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// What is left of its session, each process by its id as /proc lists it; processes that leave
// the session on purpose (a daemon's setsid) are no longer its.
void HelperProcess::stopSession()
{
    if (session <= 0)
        return;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // Its session is the sixth field of /proc/PID/stat, after the name in parentheses.
        const std::string stat = fileText(entry.path() / "stat");
        // The name may itself hold spaces and parentheses, so the last ')' is the one that ends
        // it. From "4312 (my (x) app) S 4300 4310 4305 ..." the text two characters on is "S 4300
        // 4310 4305 ...", which reads as state S, parent 4300, group 4310 and session 4305.
        const auto afterName = stat.rfind(')');
        if (afterName == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(afterName + 2));
        std::string state;
        long parent = 0, group = 0, sessionOf = 0;
        if (fields >> state >> parent >> group >> sessionOf && sessionOf == session)
            ::kill(std::stol(name), SIGKILL);
    }
    // Forgotten once cleared, as the number may later belong to another session; a second call
    // then returns at once.
    session = -1;
}

// One map serves twice: its values are the folders to make, and the map itself is the environment
// to hand to a program. `home` need not exist yet, and folders already there are kept. They belong
// to the user running the test, so a program run as someone else needs them handed over
// afterwards, as CageKiosk does.
std::map<std::string, std::string> privateSessionFolders(const std::string& home)
{
    std::map<std::string, std::string> folders = {
        {"HOME", home},
        {"XDG_RUNTIME_DIR", home + "/runtime"},
        {"XDG_CONFIG_HOME", home + "/config"},
        {"XDG_CACHE_HOME", home + "/cache"},
        {"XDG_DATA_HOME", home + "/data"},
        {"XDG_STATE_HOME", home + "/state"},
    };
    for (const auto& [name, folder] : folders)
        std::filesystem::create_directories(folder);
    // Services refuse a runtime folder that others may enter.
    std::filesystem::permissions(folders["XDG_RUNTIME_DIR"], std::filesystem::perms::owner_all);
    return folders;
}

// The bus listens on a socket in the object's own folder, so buses of tests running side by side
// do not meet. That folder has to be given to `user` before the daemon starts, since the daemon
// creates the socket as that user.
SessionBus::SessionBus(const std::map<std::string, std::string>& environment,
                       const std::optional<UserIds>& user)
{
    const std::string socket = folder.path() + "/bus";
    busAddress = "unix:path=" + socket;
    if (user)
        giveFolderTo(folder.path(), *user);
    // With --nofork the daemon stays the very child that was forked, so running(), the log and the
    // final kill concern the daemon itself and not a parent that has already left.
    daemon = std::make_unique<HelperProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--address=" + busAddress},
        environment, folder.path() + "/dbus.log", user);
    // The wait also ends when the daemon dies, to report a failure at once instead of after the
    // full timeout. The second running() tells the two endings apart.
    if (!waitUntil(helperStartTimeout, [&] {
            return std::filesystem::exists(socket) || !daemon->running();
        }, std::chrono::milliseconds(10)) || !daemon->running())
        throw std::runtime_error("dbus-daemon did not start; its output:\n" + daemon->log());
}

BusStartedForDisplay::BusStartedForDisplay(const std::map<std::string, std::string>& session)
{
    // The machine's id names the display's bus, as libdbus passes it on autolaunching.
    std::string machineId;
    for (const char* file : {"/var/lib/dbus/machine-id", "/etc/machine-id"})
        if (std::ifstream(file) >> machineId)
            break;
    if (machineId.empty())
        throw std::runtime_error("the machine has no id for D-Bus (Debian: dbus-daemon makes one)");
    launcher = std::make_unique<HelperProcess>(
        std::vector<std::string>{"dbus-launch", "--autolaunch=" + machineId, "--sh-syntax"},
        session, folder.path() + "/dbus-launch.log");
    // It prints the bus's address and pid, and ends, leaving a process of its own to watch the
    // display.
    const int status = launcher->finish(helperStartTimeout);
    const std::string printed = launcher->log();
    // Cuts one value out of the shell text. In "DBUS_SESSION_BUS_PID=4312;" the name is 20
    // characters long, so the value starts 21 after it and ends before the ';', giving "4312". A
    // missing name gives an empty string, a missing end the rest of the text.
    const auto value = [&](const std::string& name, const std::string& end) {
        const auto at = printed.find(name + "=");
        if (at == std::string::npos)
            return std::string();
        const auto start = at + name.size() + 1;
        return printed.substr(start, printed.find(end, start) - start);
    };
    busAddress = value("DBUS_SESSION_BUS_ADDRESS", ";");
    // The shell syntax puts the address in single quotes; they belong to the shell and would make
    // the address unusable, so the first and last characters go.
    if (busAddress.size() >= 2 && busAddress.front() == '\'')
        busAddress = busAddress.substr(1, busAddress.size() - 2);
    const std::string pid = value("DBUS_SESSION_BUS_PID", ";");
    if (!pid.empty())
        daemon = std::stoi(pid);
    // The daemon is not a child of this process, so no HelperProcess would end it. If it was
    // started but something else is missing, it has to be killed here, because a constructor that
    // throws gets no destructor call.
    if (status != 0 || busAddress.empty() || daemon <= 0) {
        if (daemon > 0)
            ::kill(daemon, SIGKILL);
        throw std::runtime_error("dbus-launch started no bus for the display; it printed:\n" +
                                 printed);
    }
}

BusStartedForDisplay::~BusStartedForDisplay()
{
    // Not the test's child: the daemon is gone once its pid names no process, or one that has
    // ended and waits for whoever adopted it.
    const auto gone = [this] {
        const char state = processState(daemon);
        return state == 0 || state == 'Z';
    };
    // waitpid cannot be used on a process that is not our child, hence the look at its state. If
    // the first signal fails, for instance because the daemon has already gone, there is nothing
    // to wait for or to kill.
    if (daemon > 0 && ::kill(daemon, SIGTERM) == 0 && !waitUntil(5, gone))
        ::kill(daemon, SIGKILL);
}

// Gives one pid per connection, not per process: a program with two connections appears twice, and
// the calling process is in the list too, through the connection made here for asking. Throws
// where the bus cannot be reached.
std::vector<pid_t> busClients(const std::string& address)
{
    GDBusConnection* connection = connectToBus(address);
    // Errors are not collected: a failed call gives null, which the callers below test for. The
    // parameters may be a fresh floating GVariant, which the call takes over, so nobody frees it
    // here.
    const auto askBus = [&](const char* method, GVariant* parameters, const char* replyType) {
        return g_dbus_connection_call_sync(connection, "org.freedesktop.DBus",
                                           "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                           method, parameters, G_VARIANT_TYPE(replyType),
                                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    };
    std::vector<pid_t> clients;
    if (GVariant* names = askBus("ListNames", nullptr, "(as)")) {
        GVariantIter* iterator = nullptr;
        const char* name = nullptr;
        g_variant_get(names, "(as)", &iterator);
        // Each connection has a unique name, which starts with ':'.
        while (g_variant_iter_loop(iterator, "&s", &name)) {
            if (name[0] != ':')
                continue;
            // A client may leave the bus between the listing and this question. The call then
            // fails, and that client is simply left out.
            if (GVariant* pid = askBus("GetConnectionUnixProcessID", g_variant_new("(s)", name),
                                       "(u)")) {
                guint32 id = 0;
                g_variant_get(pid, "(u)", &id);
                clients.push_back(static_cast<pid_t>(id));
                g_variant_unref(pid);
            }
        }
        g_variant_iter_free(iterator);
        g_variant_unref(names);
    }
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return clients;
}

// Waits for a program that is meant to end. The result is its exit code, or 128 plus the signal
// that ended it, so SIGTERM (15) gives 143. One still running after `seconds` is killed and gives
// -1, as does one that had been reaped before.
int HelperProcess::finish(double seconds)
{
    int status = 0;
    if (pid > 0 && waitUntil(seconds, [&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    crash();
    return -1;
}

// Asking also reaps: once the process has ended, its exit status is consumed here and dropped. A
// later finish() can then only return -1, so callers that need the status should not poll with
// this first.
bool HelperProcess::running()
{
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == pid)
        pid = -1;
    return pid > 0;
}

namespace {

std::string xorgConfigurationText(bool offers640x480, int width, int height)
{
    // Video memory in KiB: the framebuffer at 4 bytes a pixel plus 4096 spare, with a floor of
    // 32768. For 1920 x 1080 that is 8100 + 4096 = 12196, so the floor holds; for 3840 x 2160 it
    // is 32400 + 4096 = 36496.
    const int videoKiB = std::max(32768, width * height * 4 / 1024 + 4096);
    char text[sizeof xorgConfiguration + 100];
    // The ranges decide which modes survive. 640x480 needs 25.18 MHz / 800 = 31.5 kHz, under the
    // 35 kHz floor of the narrow range. 1920x1080 (148.5 MHz / 2200 = 67.5 kHz, 60 Hz) and 800x600
    // (40 MHz / 1056 = 37.9 kHz, 60.3 Hz) fit both. A changed Modeline has to be checked against
    // these limits.
    if (offers640x480)
        std::snprintf(text, sizeof text, xorgConfiguration, videoKiB, "5.0 - 1000.0",
                      "5.0 - 200.0", width, height, "\"1920x1080\" \"640x480\"");
    else
        std::snprintf(text, sizeof text, xorgConfiguration, videoKiB, "35.0 - 70.0",
                      "59.0 - 61.0", width, height, "\"1920x1080\" \"800x600\"");
    return text;
}

// The same form as the names in the Modeline entries, so that xrandr finds the mode by it: 800 and
// 600 give "800x600".
std::string modeName(int width, int height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

XorgWithModes::XorgWithModes(bool offers640x480)
{
    start(xorgConfigurationText(offers640x480, 1920, 1080));
}

// Starts the server with a framebuffer big enough for the layout, lights the monitors through
// xrandr, then compares what RandR reports with what was asked. Each monitor's size must be one of
// the modes the configuration defines, since xrandr is given its name and no timings.
XorgWithModes::XorgWithModes(const std::vector<MonitorPlacement>& monitors, bool offers640x480)
{
    // The framebuffer reaches to the furthest right and bottom edges, and is at least as big as
    // the mode the server starts in. A 1920 x 1080 monitor at the origin with an 800 x 600 one at
    // x = 1920 gives 2720 x 1080.
    int width = 1920, height = 1080;
    for (const MonitorPlacement& monitor : monitors) {
        width = std::max(width, monitor.x + monitor.width);
        height = std::max(height, monitor.y + monitor.height);
    }
    start(xorgConfigurationText(offers640x480, width, height));

    // The first output has its modes already; the others are given the one they are lit in. The
    // dummy driver reports an output connected once it has been lit, and the outputs probed
    // again then have the first one's modes too.
    std::vector<std::string> layout{"xrandr"};
    bool anyPrimary = false;
    for (const MonitorPlacement& monitor : monitors) {
        const std::string mode = modeName(monitor.width, monitor.height);
        if (monitor.output != "DUMMY0")
            runTool({"xrandr", "--addmode", monitor.output, mode}, x().name());
        // The options pile up for a single xrandr call, so the layout is applied as a whole.
        // --primary refers to the --output before it and so has to be added right after that
        // output's own options.
        layout.insert(layout.end(), {"--output", monitor.output, "--mode", mode, "--pos",
                                     std::to_string(monitor.x) + "x" + std::to_string(monitor.y)});
        if (monitor.primary)
            layout.push_back("--primary");
        anyPrimary = anyPrimary || monitor.primary;
    }
    if (!anyPrimary)
        layout.push_back("--noprimary");
    runTool(layout, x().name());
    // Run without options, xrandr has the server probe its outputs again, and that is what is
    // wanted here; the list it prints is thrown away.
    runTool({"xrandr"}, x().name());

    std::vector<OutputState> expected;
    for (const MonitorPlacement& monitor : monitors)
        expected.push_back({monitor.output, monitor.x, monitor.y, monitor.width, monitor.height,
                            monitor.primary});
    std::vector<OutputState> lit = litOutputs(x().name());
    auto byName = [](const OutputState& a, const OutputState& b) { return a.name < b.name; };
    // RandR lists outputs in its own order and the test in another, so both are sorted by name
    // before comparing. An output that is lit but was not asked for makes the lists differ too.
    std::sort(expected.begin(), expected.end(), byName);
    std::sort(lit.begin(), lit.end(), byName);
    if (lit != expected) {
        std::ostringstream seen;
        for (const OutputState& output : lit)
            seen << "\n  " << output;
        throw std::runtime_error("xrandr did not lay the monitors out as asked; RandR says:" +
                                 seen.str());
    }
}

void XorgWithModes::start(const std::string& configurationText)
{
    const std::string configuration = folder.path() + "/xorg.conf";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before Xorg reads it.
    std::ofstream(configuration) << configurationText;
    // No configuration folder, no VT and no console of its own: the server shares whatever
    // terminal there is and never switches it.
    const std::string noMoreConfiguration = folder.path() + "/xorg.conf.d";
    std::filesystem::create_directory(noMoreConfiguration);
    XServerCommand command{{"Xorg", "-config", configuration, "-configdir", noMoreConfiguration,
                            "-logfile", folder.path() + "/Xorg.log", "-noreset", "-nolisten",
                            "tcp", "-novtswitch", "-sharevts"},
                           folder.path() + "/Xorg.out"};
    // The server's output alone seldom says why it gave up; the reason stands in Xorg.log, which
    // goes with the temporary folder once this object is gone. Hence its text is added to the
    // exception.
    try {
        server = std::make_unique<PrivateXServer>(command);
    } catch (const std::exception& failure) {
        throw std::runtime_error(std::string(failure.what()) + "\nXorg.log:\n" + log());
    }
}

// Looks only for the presence of the property on the root window, not whether the window it names
// still exists. It therefore stays true after a window manager was killed, which
// WindowManager::crash() relies on.
bool windowManagerAnnounced(Display* display)
{
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    int count = 0;
    Atom* properties = XListProperties(display, DefaultRootWindow(display), &count);
    bool found = false;
    for (int n = 0; n < count; ++n)
        found = found || properties[n] == check;
    if (properties)
        XFree(properties);
    return found;
}

// HOME is the private folder, so openbox does not pick up settings from the home of whoever runs
// the tests. `x` is kept by the object for crash() and has to be alive as long as openbox runs.
WindowManager::WindowManager(const PrivateXServer& x)
    : x(x), openbox({"openbox", "--sm-disable"}, {{"DISPLAY", x.name()}, {"HOME", folder.path()}},
              folder.path() + "/openbox.log")
{
    if (!waitUntil(helperStartTimeout, [&] {
            return windowManagerAnnounced(x.display()) || !openbox.running();
        }, std::chrono::milliseconds(20)) || !openbox.running())
        throw std::runtime_error("openbox did not start; its log:\n" + openbox.log());
}

void WindowManager::crash()
{
    Display* display = x.display();
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type;
    int format;
    unsigned long count, remaining;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &remaining, &data) != Success || count != 1)
        throw std::runtime_error("openbox named no check window");
    // Xlib hands out 32-bit property values as an array of longs, so the first element can be read
    // as a Window. The id has to be fetched before the kill, to know afterwards which window to
    // watch.
    const Window checkWindow = *reinterpret_cast<Window*>(data);
    XFree(data);
    openbox.crash();
    XWindowAttributes attributes;
    // The server destroys the windows of a client that is gone, but a property on the root window
    // belongs to the root and stays. The wait sees the first happen, and the check after it
    // confirms the stale announcement the test wants.
    if (!waitUntil(helperStartTimeout, [&] {
            return !XGetWindowAttributes(display, checkWindow, &attributes);
        }, std::chrono::milliseconds(20)) || !windowManagerAnnounced(display))
        throw std::runtime_error("the killed openbox's check window stayed, or its name went");
}

// Stands up a weston whose outputs are windows on a private Xvfb, side by side, so the Xvfb is
// `outputs` times as wide as one of them. The steps depend on each other: the socket and
// Xwayland's name first, then the window manager, then the moving of the windows.
WestonDesktop::WestonDesktop(int width, int height, int outputs)
    : outerX(xvfbCommand(width * outputs, height))
{
    const std::string socket = "lumevra-wayland";
    std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all);
    environment = {{"XDG_RUNTIME_DIR", folder.path()}, {"WAYLAND_DISPLAY", socket}};
    // The pixman renderer needs no GPU.
    weston = std::make_unique<HelperProcess>(
        std::vector<std::string>{"weston", "--backend=x11-backend.so", "--use-pixman",
                                 "--width=" + std::to_string(width),
                                 "--height=" + std::to_string(height),
                                 "--output-count=" + std::to_string(outputs),
                                 "--shell=kiosk-shell.so",
                                 "--xwayland", "--idle-time=0", "--socket=" + socket,
                                 "--log=" + folder.path() + "/weston.log"},
        std::map<std::string, std::string>{{"DISPLAY", outerX.name()},
                                           {"XDG_RUNTIME_DIR", folder.path()}},
        folder.path() + "/weston.out");
    std::string xwayland;
    const bool up = waitUntil(helperStartTimeout, [&] {
        const std::string text = log();
        const auto at = text.find(xwaylandListening);
        // Both signs are needed, the display name in the log and the Wayland socket. From "xserver
        // listening on display :1" the text up to the line's end is ":1". If weston dies instead,
        // the wait ends with `xwayland` still empty, which the test below catches.
        if (at != std::string::npos && std::filesystem::exists(folder.path() + "/" + socket)) {
            const auto start = at + std::strlen(xwaylandListening);
            xwayland = text.substr(start, text.find('\n', start) - start);
            return true;
        }
        return !weston->running();
    }, std::chrono::milliseconds(20));
    if (!up || xwayland.empty())
        throw std::runtime_error("weston did not start with Xwayland; its log:\n" + log() +
                                 "\nits output:\n" + weston->log());
    // From here on clients are sent to Xwayland inside weston; weston itself was given the outer
    // Xvfb as its DISPLAY.
    environment["DISPLAY"] = xwayland;

    // Windows mapped before weston's window manager is up are never managed or shown: under load
    // a client that starts Xwayland can map its windows first. So Xwayland is started here, and
    // clients come once the window manager runs, as on a desktop where Xwayland is up.
    Display* first = XOpenDisplay(xwayland.c_str());
    // Connecting is what makes weston start Xwayland, so the connection stays open until the log
    // names the window manager. weston is asked once more after the wait, since its death ends the
    // wait as well.
    const bool managed = first && waitUntil(helperStartTimeout, [&] {
        return log().find(xwaylandManaged) != std::string::npos || !weston->running();
    }, std::chrono::milliseconds(20)) && weston->running();
    if (first)
        XCloseDisplay(first);
    if (!managed)
        throw std::runtime_error("weston's window manager did not start on Xwayland; its log:\n" +
                                 log() + "\nits output:\n" + weston->log());

    // weston opens every output's window at the origin; without a window manager there, each
    // stays where it is put.
    for (int n = 1; n < outputs; ++n) {
        const auto windows = topLevelWindowsWithNetName(
            outerX.display(), outputWindowName + std::to_string(n));
        if (windows.size() != 1)
            throw std::runtime_error("weston opened no window for its output " +
                                     std::to_string(n) + "; its log:\n" + log());
        // Output 0 is already in place at the origin, so the loop begins at 1. With outputs 1024
        // wide, outputs 1 and 2 go to x = 1024 and 2048.
        XMoveWindow(outerX.display(), windows.front(), width * n, 0);
    }
    // Xlib buffers the moves; this returns once the server has carried them out, so a screenshot
    // taken next shows the outputs apart.
    XSync(outerX.display(), False);
}

// Needs no X server around it and starts no Xwayland, so the environment it offers has no DISPLAY
// entry, just the runtime folder and the socket's name.
HeadlessWeston::HeadlessWeston()
{
    const std::string socket = "lumevra-headless";
    std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all);
    environment = {{"XDG_RUNTIME_DIR", folder.path()}, {"WAYLAND_DISPLAY", socket}};
    weston = std::make_unique<HelperProcess>(
        std::vector<std::string>{"weston", "--backend=headless-backend.so",
                                 "--shell=kiosk-shell.so", "--idle-time=0",
                                 "--socket=" + socket, "--log=" + folder.path() + "/weston.log"},
        std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", folder.path()}},
        folder.path() + "/weston.out");
    // weston serves its clients only once it has loaded everything, after making the socket.
    if (!waitUntil(helperStartTimeout, [&] {
            return std::filesystem::exists(folder.path() + "/" + socket) || !weston->running();
        }, std::chrono::milliseconds(20)) || !weston->running())
        throw std::runtime_error("headless weston did not start; its log:\n" + log() +
                                 "\nits output:\n" + weston->log());
}

// Searches the whole tree below `under`, whose own name is not tested, because a window manager
// puts clients inside frames of its own. It compares WM_NAME in full and lists a window before
// those inside it.
std::vector<Window> windowsNamedAnywhere(Display* display, Window under, const std::string& name)
{
    std::vector<Window> found;
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, under, &root, &parent, &children, &count))
        return found;
    for (unsigned n = 0; n < count; ++n) {
        char* windowName = nullptr;
        if (XFetchName(display, children[n], &windowName) && windowName == name)
            found.push_back(children[n]);
        if (windowName)
            XFree(windowName);
        const std::vector<Window> inside = windowsNamedAnywhere(display, children[n], name);
        found.insert(found.end(), inside.begin(), inside.end());
    }
    XFree(children);
    return found;
}

namespace {

// The answer is not necessarily a window: None and PointerRoot are special values that callers
// have to tell apart before using it as one.
Window focus(Display* display)
{
    Window window = 0;
    int revertTo = 0;
    XGetInputFocus(display, &window, &revertTo);
    return window;
}

}  // namespace

bool focusOnWindowNamed(Display* display, const std::string& name)
{
    const std::vector<Window> named =
        windowsNamedAnywhere(display, DefaultRootWindow(display), name);
    return std::find(named.begin(), named.end(), focus(display)) != named.end();
}

std::string focusedWindow(Display* display)
{
    const Window window = focus(display);
    // Neither value is a real window, so no name may be asked for it.
    if (window == None || window == PointerRoot)
        return window == None ? "no window" : "the window under the pointer (PointerRoot)";
    char* name = nullptr;
    std::string text = "a window with no name";
    if (XFetchName(display, window, &name) && name)
        text = "\"" + std::string(name) + "\"";
    if (name)
        XFree(name);
    return text + " (" + std::to_string(window) + ")";
}

DisplayMode currentMode(const std::string& displayName)
{
    DisplayMode mode;
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr)
        throw std::runtime_error("cannot connect to " + displayName);
    int dotClock = 0, event = 0, error = 0;
    XF86VidModeModeLine line{};
    if (XF86VidModeQueryExtension(display, &event, &error) &&
        XF86VidModeGetModeLine(display, DefaultScreen(display), &dotClock, &line)) {
        mode.vidModeWidth = line.hdisplay;
        mode.vidModeHeight = line.vdisplay;
        if (line.privsize > 0)
            XFree(line.c_private);
    }
    // Xlib fills in these sizes when it connects and does not follow later mode changes by itself.
    // That is why the function opens a new connection for each call instead of taking one already
    // open.
    mode.screenWidth = DisplayWidth(display, DefaultScreen(display));
    mode.screenHeight = DisplayHeight(display, DefaultScreen(display));
    mode.screenWidthMm = DisplayWidthMM(display, DefaultScreen(display));
    mode.screenHeightMm = DisplayHeightMM(display, DefaultScreen(display));
    XCloseDisplay(display);
    return mode;
}

void runTool(const std::vector<std::string>& arguments, const std::string& display)
{
    // Declared before the process so that it is destroyed after it: the log stays readable for the
    // message below, and the tool has ended before its folder goes.
    TemporaryFolder folder;
    HelperProcess tool(arguments, {{"DISPLAY", display}}, folder.path() + "/output");
    const int status = tool.finish(helperStartTimeout);
    if (status != 0) {
        std::string command;
        for (const std::string& argument : arguments)
            command += " " + argument;
        throw std::runtime_error("`" + command.substr(1) + "` on " + display + " ended with " +
                                 std::to_string(status) + ":\n" + tool.log());
    }
}

std::vector<OutputState> litOutputs(const std::string& displayName)
{
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr)
        throw std::runtime_error("cannot connect to " + displayName);
    const Window root = DefaultRootWindow(display);
    std::vector<OutputState> lit;
    // The Current variant reports what the server already knows without probing the monitors, so
    // it is quick but sees newly connected outputs only after something else had them probed.
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    const RROutput primary = XRRGetOutputPrimary(display, root);
    for (int n = 0; resources && n < resources->noutput; ++n) {
        XRROutputInfo* output = XRRGetOutputInfo(display, resources, resources->outputs[n]);
        // An output that is switched off has no CRTC and is left out. Position and size come from
        // the CRTC, as they belong to the part of the screen it shows and not to the output.
        XRRCrtcInfo* crtc = output && output->crtc
                                ? XRRGetCrtcInfo(display, resources, output->crtc) : nullptr;
        if (crtc && crtc->mode != None)
            lit.push_back({output->name, crtc->x, crtc->y, static_cast<int>(crtc->width),
                           static_cast<int>(crtc->height), resources->outputs[n] == primary});
        if (crtc)
            XRRFreeCrtcInfo(crtc);
        if (output)
            XRRFreeOutputInfo(output);
    }
    if (resources)
        XRRFreeScreenResources(resources);
    XCloseDisplay(display);
    return lit;
}

// Writes the geometry as xrandr does, for example "DUMMY1 800x600+1920+0 primary".
std::ostream& operator<<(std::ostream& out, const OutputState& output)
{
    return out << output.name << " " << output.width << "x" << output.height << "+" << output.x
               << "+" << output.y << (output.primary ? " primary" : "");
}

// A display number is taken the way X servers take one, by its lock file, which they respect.
XTrace::XTrace(const std::string& display)
{
    for (int candidate = 600; candidate < 1000 && number < 0; ++candidate) {
        const std::string lock = "/tmp/.X" + std::to_string(candidate) + "-lock";
        // O_EXCL makes taking the number one indivisible step: of several processes trying the
        // same candidate, just one creates the file and the others go on to the next.
        const int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0444);
        if (fd < 0)
            continue;
        // The format X servers use and expect: the pid padded to ten characters and a newline, so
        // 4312 is written after six spaces.
        dprintf(fd, "%10d\n", static_cast<int>(getpid()));
        close(fd);
        // A socket without a lock may still belong to a running server, so the number is given
        // back. This is checked with the lock held, so that no server respecting it can take the
        // number in between.
        if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(candidate)))
            unlink(lock.c_str());
        else
            number = candidate;
    }
    if (number < 0)
        throw std::runtime_error("no display number left for xtrace");
    fakeDisplay = ":" + std::to_string(number);
    xtrace = std::make_unique<HelperProcess>(
        std::vector<std::string>{"xtrace", "--nocopyauthentication", "--keeprunning",
                                 "--display", display, "--fakedisplay", fakeDisplay,
                                 "--outfile", folder.path() + "/requests"},
        std::map<std::string, std::string>{}, folder.path() + "/log");
    if (!waitUntil(helperStartTimeout, [&] {
            return std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
                   !xtrace->running();
        }, std::chrono::milliseconds(20)) || !xtrace->running()) {
        // The log is read before stop(), which destroys the process object holding it. stop() has
        // to be called by hand, as the destructor does not run when the constructor throws, and
        // the lock file would remain.
        const std::string log = xtrace->log();
        stop();
        throw std::runtime_error("xtrace did not start; its output:\n" + log);
    }
}

XTrace::~XTrace() { stop(); }

// The order matters: xtrace ends first, then its socket goes, and the lock last. Were the lock
// removed earlier, another server could take the number and have its new socket deleted here.
void XTrace::stop()
{
    xtrace.reset();
    unlink(("/tmp/.X11-unix/X" + std::to_string(number)).c_str());
    unlink(("/tmp/.X" + std::to_string(number) + "-lock").c_str());
}
