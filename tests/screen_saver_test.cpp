// screen_saver_test.cpp: how a run on X keeps the screen on. On a desktop, what its screen saver
// service is asked: on both SDL 1.2s the screen is kept on through org.freedesktop.ScreenSaver on
// the session bus from the program's own process (by SDL2 on the SDL2-based one, by the program
// on the classic one), as "Lumevra" and for the program's own reason where the user named
// neither, nothing where the user allows the screen saver, and the inhibition is gone after the
// run however it ended: let go of, or its caller gone from the bus. A service that never answers
// holds the start up for a moment only. On bare X, the X server's own screen saver: held off
// while the picture shows, on again at its delay after the run however it ended.
#include "support/program_fixture.h"  // gtest, before Xlib
#include "support/display_stacks.h"
#include "support/bus_client.h"

#include <X11/extensions/scrnsaver.h>
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

const SdlImplementation& classicSdl = implementations[0];
const SdlImplementation& compatSdl = implementations[1];

const char programName[] = "Lumevra";
const char programReason[] = "Showing its animated colour pattern";
const char applicationNameVariable[] = "SDL_APP_NAME";
const char reasonVariable[] = "SDL_SCREENSAVER_INHIBIT_ACTIVITY_NAME";

const char serviceName[] = "org.freedesktop.ScreenSaver";
const char servicePath[] = "/org/freedesktop/ScreenSaver";
// The part of the interface that GNOME's and KDE's services share and SDL2 calls.
const char serviceInterface[] = R"(<node>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit">
      <arg name="application_name" type="s" direction="in"/>
      <arg name="reason_for_inhibit" type="s" direction="in"/>
      <arg name="cookie" type="u" direction="out"/>
    </method>
    <method name="UnInhibit">
      <arg name="cookie" type="u" direction="in"/>
    </method>
  </interface>
</node>)";
constexpr int busCallTimeoutMs = 10000;
// The program's end as the bus sees it follows its exit within this.
constexpr double inhibitionEndTimeout = 5;
// From a call to a service that never answers to the first frame: the program's wait for the
// answer, a second, and the rest of its start on a busy machine. libdbus's own wait, which a
// call without one of its own gets, is 25 s.
constexpr double startAfterUnansweredCall = 5;

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point then)
{
    return std::chrono::duration<double>(Clock::now() - then).count();
}

// One Inhibit call as the stand-in took it, and how the inhibition has ended since.
struct Inhibition {
    enum class State { Held, LetGo, CallerGone };
    std::string application;
    std::string reason;
    guint32 cookie = 0;
    std::string caller;  // the caller's unique name on the bus
    pid_t callerPid = 0;
    State state = State::Held;
    Clock::time_point asked;
};

void PrintTo(Inhibition::State state, std::ostream* out)
{
    const char* const names[] = {"held", "let go", "caller gone"};
    *out << names[static_cast<int>(state)];
}

std::ostream& operator<<(std::ostream& out, const Inhibition& inhibition)
{
    out << '"' << inhibition.application << "\" for \"" << inhibition.reason << "\" by "
        << inhibition.caller << " (process " << inhibition.callerPid << "), cookie "
        << inhibition.cookie << ", ";
    PrintTo(inhibition.state, &out);
    return out;
}

// A screen saver service of the test's own on a private session bus, served from a thread of
// its own. As GNOME's and KDE's services do, it takes an inhibition as ended when its caller's
// connection leaves the bus. One that is stuck takes Inhibit calls and never answers them.
class StandInScreenSaver {
public:
    enum class Answers { Yes, Never };

    explicit StandInScreenSaver(const std::string& busAddress, Answers answers = Answers::Yes)
        : answers(answers), context(g_main_context_new())
    {
        try {
            connection = connectToBus(busAddress);
        } catch (...) {
            release();
            throw;
        }
        GError* error = nullptr;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(serviceInterface, nullptr);
        static const GDBusInterfaceVTable methods{&StandInScreenSaver::onMethodCall, nullptr,
                                                  nullptr, {}};
        // Calls and signals are handed to the context that is the thread's default as they are
        // registered: the service thread's.
        g_main_context_push_thread_default(context);
        registration = g_dbus_connection_register_object(
            connection, servicePath, node->interfaces[0], &methods, this, nullptr, &error);
        nameWatch = g_dbus_connection_signal_subscribe(
            connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
            "/org/freedesktop/DBus", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            &StandInScreenSaver::onNameOwnerChanged, this, nullptr);
        g_main_context_pop_thread_default(context);
        g_dbus_node_info_unref(node);
        if (registration == 0) {
            release();
            throw std::runtime_error("cannot serve " + std::string(servicePath) + ": " +
                                     takeMessage(error));
        }
        // The bus has the name watch's match rule before this answer, sent after it.
        constexpr guint32 doNotQueue = 4, primaryOwner = 1;
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", serviceName, doNotQueue), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, busCallTimeoutMs, nullptr, &error);
        guint32 answer = 0;
        if (reply) {
            g_variant_get(reply, "(u)", &answer);
            g_variant_unref(reply);
        }
        if (answer != primaryOwner) {
            release();
            throw std::runtime_error("cannot own " + std::string(serviceName) + " on the bus: " +
                                     (reply ? "it is taken" : takeMessage(error)));
        }
        server = std::thread([this] {
            while (!stopping)
                g_main_context_iteration(context, TRUE);
        });
    }

    ~StandInScreenSaver()
    {
        stopping = true;
        g_main_context_wakeup(context);
        server.join();
        release();
    }
    StandInScreenSaver(const StandInScreenSaver&) = delete;
    StandInScreenSaver& operator=(const StandInScreenSaver&) = delete;

    std::vector<Inhibition> inhibitions() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return taken;
    }

private:
    static void onMethodCall(GDBusConnection* connection, const char* sender, const char*,
                             const char*, const char* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, void* data)
    {
        auto* self = static_cast<StandInScreenSaver*>(data);
        if (g_strcmp0(method, "Inhibit") == 0) {
            Inhibition inhibition;
            const char* application = nullptr;
            const char* reason = nullptr;
            g_variant_get(parameters, "(&s&s)", &application, &reason);
            inhibition.application = application;
            inhibition.reason = reason;
            inhibition.caller = sender;
            inhibition.callerPid = processOf(connection, sender);
            inhibition.asked = Clock::now();
            {
                const std::lock_guard<std::mutex> lock(self->mutex);
                inhibition.cookie = ++self->lastCookie;
                self->taken.push_back(inhibition);
                if (self->answers == Answers::Never) {
                    self->unanswered.push_back(invocation);
                    return;
                }
            }
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(u)", inhibition.cookie));
            return;
        }
        guint32 cookie = 0;
        g_variant_get(parameters, "(u)", &cookie);
        const std::lock_guard<std::mutex> lock(self->mutex);
        for (Inhibition& inhibition : self->taken) {
            if (inhibition.cookie == cookie && inhibition.caller == sender &&
                inhibition.state == Inhibition::State::Held) {
                inhibition.state = Inhibition::State::LetGo;
                g_dbus_method_invocation_return_value(invocation, nullptr);
                return;
            }
        }
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no inhibition of the caller's has cookie %u",
                                              cookie);
    }

    static void onNameOwnerChanged(GDBusConnection*, const char*, const char*, const char*,
                                   const char*, GVariant* parameters, void* data)
    {
        auto* self = static_cast<StandInScreenSaver*>(data);
        const char* name = nullptr;
        const char* newOwner = nullptr;
        g_variant_get(parameters, "(&s&s&s)", &name, nullptr, &newOwner);
        if (*newOwner != '\0')
            return;
        const std::lock_guard<std::mutex> lock(self->mutex);
        for (Inhibition& inhibition : self->taken)
            if (inhibition.caller == name && inhibition.state == Inhibition::State::Held)
                inhibition.state = Inhibition::State::CallerGone;
    }

    static pid_t processOf(GDBusConnection* connection, const char* uniqueName)
    {
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", g_variant_new("(s)", uniqueName),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, busCallTimeoutMs, nullptr, nullptr);
        guint32 pid = 0;
        if (reply) {
            g_variant_get(reply, "(u)", &pid);
            g_variant_unref(reply);
        }
        return static_cast<pid_t>(pid);
    }

    void release()
    {
        for (GDBusMethodInvocation* invocation : unanswered)
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                                  "the service has stopped");
        unanswered.clear();
        if (connection) {
            if (nameWatch != 0)
                g_dbus_connection_signal_unsubscribe(connection, nameWatch);
            if (registration != 0)
                g_dbus_connection_unregister_object(connection, registration);
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
            connection = nullptr;
        }
        g_main_context_unref(context);
    }

    const Answers answers;
    std::vector<GDBusMethodInvocation*> unanswered;
    GMainContext* context;
    std::atomic<bool> stopping{false};
    GDBusConnection* connection = nullptr;
    guint registration = 0;
    guint nameWatch = 0;
    std::thread server;
    mutable std::mutex mutex;
    std::vector<Inhibition> taken;
    guint32 lastCookie = 0;
};

enum class Ending { Key, Sigterm, Sigkill, Sigsegv, Sigabrt };

// Ends the run as `ending` says: a key, SIGTERM (both end it with status 0), SIGKILL, or a crash
// (SIGSEGV or SIGABRT from outside). After a crash nothing is expected of the process: the
// classic SDL 1.2's handler of SIGSEGV shuts SDL down inside the handler, which hangs where the
// signal came in the middle of an Xlib call.
void endRun(RunningProgram& program, Display* display, Ending ending)
{
    switch (ending) {
    case Ending::Key:
        pressKey(display, "space");
        EXPECT_EQ(program.waitForExit(exitTimeout), 0) << "signal " << program.signal();
        break;
    case Ending::Sigterm:
        kill(program.pid(), SIGTERM);
        EXPECT_EQ(program.waitForExit(exitTimeout), 0) << "signal " << program.signal();
        break;
    case Ending::Sigkill:
        kill(program.pid(), SIGKILL);
        EXPECT_FALSE(program.waitForExit(exitTimeout).has_value());
        EXPECT_EQ(program.signal(), SIGKILL);
        break;
    case Ending::Sigsegv:
        kill(program.pid(), SIGSEGV);
        break;
    case Ending::Sigabrt:
        kill(program.pid(), SIGABRT);
        break;
    }
}

// In the sanitized build, the leak check's suppressions with libdbus's line left out: that line
// is there for the SDL2-based SDL's own connection, and would hide a leak of the program's
// libdbus calls on the classic SDL, all of which are its own. Elsewhere the options as they are.
std::string leakOptionsForOwnBusCalls(const std::string& folder)
{
    const char* options = std::getenv("LSAN_OPTIONS");
    if (options == nullptr)
        return "";
    const std::string suppressionsEntry = "suppressions=";
    std::stringstream entries(options);
    std::string mapped;
    for (std::string entry; std::getline(entries, entry, ':');) {
        if (entry.rfind(suppressionsEntry, 0) == 0) {
            std::ifstream all(entry.substr(suppressionsEntry.size()));
            const std::string narrowed = folder + "/lsan.supp";
            std::ofstream kept(narrowed);
            for (std::string line; std::getline(all, line);)
                if (line != "leak:libdbus-1.so")
                    kept << line << '\n';
            entry = suppressionsEntry + narrowed;
        }
        mapped += (mapped.empty() ? "" : ":") + entry;
    }
    return mapped;
}

// How the program finds the session bus: named by DBUS_SESSION_BUS_ADDRESS, or as the user's
// own, "bus" in XDG_RUNTIME_DIR, with no address given.
enum class BusFound { Named, UsersOwn };

// A run on a private X server whose session bus serves the stand-in, the program started with
// `environment` besides the session's.
class RunWithService {
public:
    RunWithService(const SdlImplementation& sdl, StandInScreenSaver::Answers answers,
                   const std::map<std::string, std::string>& environment,
                   BusFound found = BusFound::Named)
        : x(xvfbCommand(1024, 768)),
          session(sessionOn(x, home)),
          bus(session),
          screenSaver(bus.address(), answers)
    {
        ProgramSetup setup = setupFor(sdl);
        setup.unset = {"WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SDL_VIDEODRIVER",
                       "DBUS_SESSION_BUS_ADDRESS", "SDL_VIDEO_ALLOW_SCREENSAVER",
                       applicationNameVariable, reasonVariable};
        for (const auto& [name, value] : session)
            setup.environment[name] = value;
        if (found == BusFound::Named)
            setup.environment["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
        else
            setup.environment["XDG_RUNTIME_DIR"] = bus.socketFolder();
        for (const auto& [name, value] : environment)
            setup.environment[name] = value;
        const std::string leakOptions = leakOptionsForOwnBusCalls(home.path());
        if (sdl.kind == SdlKind::Classic && !leakOptions.empty())
            setup.environment["LSAN_OPTIONS"] = leakOptions;
        program.emplace(setup);
    }

    // Whether the picture shows: frames swapped, the window mapped.
    bool shows()
    {
        movePointer(x.display(), 512, 384);
        return program->waitForSwaps(0, 3, startTimeout) &&
               waitUntil(startTimeout, [&] {
                   const auto windows = windowsNamed(x.display(), caption);
                   return !windows.empty() && windows.front().viewable;
               }, std::chrono::milliseconds(20));
    }

    bool nothingHeld() const
    {
        for (const Inhibition& inhibition : screenSaver.inhibitions())
            if (inhibition.state == Inhibition::State::Held)
                return false;
        return true;
    }

    std::string report() const
    {
        std::string text = "the program printed: " + program->output() +
                           "\non standard error: " + program->errors() +
                           "\nthe service was asked:";
        for (const Inhibition& inhibition : screenSaver.inhibitions())
            text += "\n  " + ::testing::PrintToString(inhibition);
        return text;
    }

    PrivateXServer x;
    TemporaryFolder home;
    const std::map<std::string, std::string> session;
    const SessionBus bus;
    const StandInScreenSaver screenSaver;
    std::optional<RunningProgram> program;

private:
    static std::map<std::string, std::string> sessionOn(const PrivateXServer& x,
                                                        const TemporaryFolder& home)
    {
        std::map<std::string, std::string> session = privateSessionFolders(home.path());
        session["DISPLAY"] = x.name();
        return session;
    }
};

struct ScreenSaverCase {
    const char* name;
    const SdlImplementation* sdl;
    Ending ending;
    const char* usersApplicationName;  // null: the user sets none
    const char* usersReason;
    bool userAllowsSaver;  // SDL_VIDEO_ALLOW_SCREENSAVER=1, which both SDLs read
    BusFound bus;
};

void PrintTo(const ScreenSaverCase& c, std::ostream* out) { *out << c.name; }

class ScreenSaverOnX : public ::testing::TestWithParam<ScreenSaverCase> {};

// The screen saver is inhibited once, in the name and for the reason expected, from the program's
// own connection, and the inhibition is gone after the run: let go of where the run ends by
// itself, dropped with the connection where it is killed. Where the user allows the screen
// saver, the service is never called.
TEST_P(ScreenSaverOnX, InhibitsInTheProgramsNameUntilTheRunEnds)
{
    const ScreenSaverCase& c = GetParam();
    std::map<std::string, std::string> environment;
    if (c.usersApplicationName)
        environment[applicationNameVariable] = c.usersApplicationName;
    if (c.usersReason)
        environment[reasonVariable] = c.usersReason;
    if (c.userAllowsSaver)
        environment["SDL_VIDEO_ALLOW_SCREENSAVER"] = "1";
    RunWithService run(*c.sdl, StandInScreenSaver::Answers::Yes, environment, c.bus);
    const pid_t pid = run.program->pid();
    ASSERT_TRUE(run.shows()) << "no picture; " << run.report();

    const bool inhibits = !c.userAllowsSaver;
    if (inhibits) {
        // Both ask before the window: SDL2 as its video starts, the program once SDL has.
        ASSERT_EQ(run.screenSaver.inhibitions().size(), 1u) << run.report();
        const Inhibition inhibition = run.screenSaver.inhibitions().front();
        EXPECT_EQ(inhibition.application,
                  c.usersApplicationName ? c.usersApplicationName : programName);
        EXPECT_EQ(inhibition.reason, c.usersReason ? c.usersReason : programReason);
        EXPECT_EQ(inhibition.callerPid, pid) << run.report();
        EXPECT_EQ(inhibition.state, Inhibition::State::Held) << run.report();
    }

    endRun(*run.program, run.x.display(), c.ending);
    ASSERT_FALSE(run.program->running()) << run.report();

    EXPECT_TRUE(waitUntil(inhibitionEndTimeout, [&] { return run.nothingHeld(); },
                          std::chrono::milliseconds(20)))
        << "the screen is still kept on after the run; " << run.report();
    ASSERT_EQ(run.screenSaver.inhibitions().size(), inhibits ? 1u : 0u) << run.report();
    if (inhibits) {
        const Inhibition::State ended = c.ending == Ending::Sigkill
                                            ? Inhibition::State::CallerGone
                                            : Inhibition::State::LetGo;
        EXPECT_EQ(run.screenSaver.inhibitions().front().state, ended) << run.report();
    }
}

const ScreenSaverCase screenSaverCases[] = {
    {"CompatKey", &compatSdl, Ending::Key, nullptr, nullptr, false, BusFound::Named},
    {"CompatSigterm", &compatSdl, Ending::Sigterm, nullptr, nullptr, false, BusFound::Named},
    {"CompatSigkill", &compatSdl, Ending::Sigkill, nullptr, nullptr, false, BusFound::Named},
    {"CompatUsersApplicationName", &compatSdl, Ending::Key, "Front desk kiosk", nullptr,
     false, BusFound::Named},
    {"CompatUsersReason", &compatSdl, Ending::Key, nullptr, "Showing the welcome loop",
     false, BusFound::Named},
    {"CompatUserAllowsSaver", &compatSdl, Ending::Key, nullptr, nullptr, true, BusFound::Named},
    {"ClassicKey", &classicSdl, Ending::Key, nullptr, nullptr, false, BusFound::Named},
    {"ClassicSigterm", &classicSdl, Ending::Sigterm, nullptr, nullptr, false, BusFound::Named},
    {"ClassicSigkill", &classicSdl, Ending::Sigkill, nullptr, nullptr, false, BusFound::Named},
    {"ClassicUsersApplicationName", &classicSdl, Ending::Key, "Front desk kiosk", nullptr,
     false, BusFound::Named},
    {"ClassicUsersReason", &classicSdl, Ending::Key, nullptr, "Showing the welcome loop",
     false, BusFound::Named},
    {"ClassicUserAllowsSaver", &classicSdl, Ending::Key, nullptr, nullptr, true, BusFound::Named},
    {"CompatUsersOwnBus", &compatSdl, Ending::Key, nullptr, nullptr, false, BusFound::UsersOwn},
    {"ClassicUsersOwnBus", &classicSdl, Ending::Key, nullptr, nullptr, false, BusFound::UsersOwn},
};

INSTANTIATE_TEST_SUITE_P(Endings, ScreenSaverOnX, ::testing::ValuesIn(screenSaverCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ScreenSaverServiceStuck : public ::testing::TestWithParam<SdlImplementation> {};

// A service that takes the call and never answers it: the picture shows a moment after the call,
// the run ends by a key as ever, and nothing is left held.
TEST_P(ScreenSaverServiceStuck, HoldsTheStartUpForAMomentOnly)
{
    RunWithService run(GetParam(), StandInScreenSaver::Answers::Never, {});
    ASSERT_TRUE(run.program->waitForSwaps(0, 1, startTimeout)) << "no frame; " << run.report();
    ASSERT_FALSE(run.screenSaver.inhibitions().empty()) << "the service was never called";
    EXPECT_LE(secondsSince(run.screenSaver.inhibitions().front().asked), startAfterUnansweredCall)
        << run.report();
    ASSERT_TRUE(run.shows()) << "no picture; " << run.report();

    endRun(*run.program, run.x.display(), Ending::Key);
    ASSERT_FALSE(run.program->running()) << run.report();
    EXPECT_TRUE(waitUntil(inhibitionEndTimeout, [&] { return run.nothingHeld(); },
                          std::chrono::milliseconds(20)))
        << "the screen is still kept on after the run; " << run.report();
}

INSTANTIATE_TEST_SUITE_P(Sdls, ScreenSaverServiceStuck, ::testing::ValuesIn(implementations),
                         implementationName);

// The X server's own screen saver on bare X: no window manager, no session bus (the program
// keeps the SDL2-based SDL from starting one). Its delay is longer than the classic SDL 1.2's
// five seconds between resets, as every delay X lets a user choose in whole minutes is.
constexpr int saverDelaySeconds = 10;
// The saver comes on this long after its delay at the latest: the server's timer and the
// test's look at it.
constexpr double saverLateness = 4;
constexpr std::chrono::milliseconds saverLookPeriod(100);

bool saverOn(Display* display)
{
    XScreenSaverInfo info{};
    XScreenSaverQueryInfo(display, DefaultRootWindow(display), &info);
    return info.state == ScreenSaverOn;
}

struct XScreenSaverCase {
    const char* name;
    const SdlImplementation* sdl;
    Ending ending;
    bool userAllowsSaver;  // SDL_VIDEO_ALLOW_SCREENSAVER=1, which both SDLs read
};

void PrintTo(const XScreenSaverCase& c, std::ostream* out) { *out << c.name; }

class XScreenSaverOnBareX : public ::testing::TestWithParam<XScreenSaverCase> {};

// Nothing the test sends while it looks would count as the user's input: it sends none between
// the start and the ending, and only the key of a key ending. The classic SDL 1.2 resets the
// server's idle time from its event loop, the SDL2-based one suspends the saver for as long as
// its connection to the server lasts (XScreenSaverSuspend); the server keeps DPMS on the same
// idle time and timer, so what holds off the one holds off the other.
TEST_P(XScreenSaverOnBareX, HeldOffWhileThePictureShowsOnly)
{
    const XScreenSaverCase& c = GetParam();
    PrivateXServer x;
    Display* display = x.display();
    int eventBase = 0, errorBase = 0;
    ASSERT_TRUE(XScreenSaverQueryExtension(display, &eventBase, &errorBase))
        << "Xvfb has no MIT-SCREEN-SAVER extension";
    TemporaryFolder home;
    ProgramSetup setup = setupFor(*c.sdl);
    setup.unset = {"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "WAYLAND_SOCKET",
                   "SDL_VIDEODRIVER", "SDL_VIDEO_ALLOW_SCREENSAVER"};
    for (const auto& [name, value] : privateSessionFolders(home.path()))
        setup.environment[name] = value;
    setup.environment["DISPLAY"] = x.name();
    if (c.userAllowsSaver)
        setup.environment["SDL_VIDEO_ALLOW_SCREENSAVER"] = "1";

    XSetScreenSaver(display, saverDelaySeconds, 0, PreferBlanking, AllowExposures);
    XSync(display, False);
    std::optional<RunningProgram> program(std::in_place, setup);
    const auto report = [&] {
        return "the program printed: " + program->output() + "\non standard error: " +
               program->errors();
    };
    // As if the user's last key had been the Enter that started it: the server's idle time at 0
    // as the picture shows, however long a busy machine took to start the program.
    ASSERT_TRUE(program->waitForSwaps(0, 1, startTimeout)) << report();
    XResetScreenSaver(display);
    XSync(display, False);
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    const Clock::time_point started = Clock::now();

    const double runSeconds = 2 * saverDelaySeconds;
    const bool cameOnDuringRun = waitUntil(runSeconds, [&] {
        return saverOn(display) || !program->running();
    }, saverLookPeriod);
    ASSERT_TRUE(program->running()) << "the run ended by itself; " << report();
    if (c.userAllowsSaver) {
        EXPECT_TRUE(cameOnDuringRun) << "the user allowed the screen saver, yet it stayed off for "
                                     << runSeconds << " s of a run; " << report();
        EXPECT_LE(seconds(Clock::now() - started), saverDelaySeconds + saverLateness) << report();
    } else {
        EXPECT_FALSE(cameOnDuringRun)
            << "the screen saver came on " << seconds(Clock::now() - started)
            << " s into the run, its delay " << saverDelaySeconds << " s; " << report();
    }

    const Clock::time_point ended = Clock::now();
    endRun(*program, display, c.ending);
    EXPECT_TRUE(waitUntil(saverDelaySeconds + saverLateness, [&] { return saverOn(display); },
                          saverLookPeriod))
        << "the screen saver stayed off " << seconds(Clock::now() - ended)
        << " s after the run ended, its delay " << saverDelaySeconds << " s; " << report();
}

const XScreenSaverCase xScreenSaverCases[] = {
    {"ClassicKey", &classicSdl, Ending::Key, false},
    {"ClassicSigterm", &classicSdl, Ending::Sigterm, false},
    {"ClassicSigkill", &classicSdl, Ending::Sigkill, false},
    {"ClassicSigsegv", &classicSdl, Ending::Sigsegv, false},
    {"ClassicSigabrt", &classicSdl, Ending::Sigabrt, false},
    {"ClassicUserAllowsSaver", &classicSdl, Ending::Key, true},
    {"CompatKey", &compatSdl, Ending::Key, false},
    {"CompatSigterm", &compatSdl, Ending::Sigterm, false},
    {"CompatSigkill", &compatSdl, Ending::Sigkill, false},
    {"CompatSigsegv", &compatSdl, Ending::Sigsegv, false},
    {"CompatSigabrt", &compatSdl, Ending::Sigabrt, false},
    {"CompatUserAllowsSaver", &compatSdl, Ending::Key, true},
};

INSTANTIATE_TEST_SUITE_P(Endings, XScreenSaverOnBareX, ::testing::ValuesIn(xScreenSaverCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
