// screen_saver_test.cpp: how a run on X keeps the screen on. On a desktop, what its screen saver
// service is asked: the SDL2-based SDL 1.2 keeps the screen on through
// org.freedesktop.ScreenSaver on the session bus, as "Lumevra" and for the program's own reason
// where the user named neither, and the inhibition is gone after the run however it ended: let
// go of, or its caller gone from the bus. The classic SDL 1.2 asks the service nothing. On bare
// X, the X server's own screen saver: held off while the picture shows, on again at its delay
// after the run however it ended.
#include "support/program_fixture.h"  // gtest, before Xlib
#include "support/display_stacks.h"

#include <X11/extensions/scrnsaver.h>
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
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

// One Inhibit call as the stand-in took it, and how the inhibition has ended since.
struct Inhibition {
    enum class State { Held, LetGo, CallerGone };
    std::string application;
    std::string reason;
    guint32 cookie = 0;
    std::string caller;  // the caller's unique name on the bus
    pid_t callerPid = 0;
    State state = State::Held;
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

std::string takeMessage(GError* error)
{
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return message;
}

// A screen saver service of the test's own on a private session bus, served from a thread of
// its own. As GNOME's and KDE's services do, it takes an inhibition as ended when its caller's
// connection leaves the bus.
class StandInScreenSaver {
public:
    explicit StandInScreenSaver(const std::string& busAddress)
        : context(g_main_context_new())
    {
        GError* error = nullptr;
        connection = g_dbus_connection_new_for_address_sync(
            busAddress.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (connection == nullptr) {
            release();
            throw std::runtime_error("cannot connect to the session bus: " + takeMessage(error));
        }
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
            {
                const std::lock_guard<std::mutex> lock(self->mutex);
                inhibition.cookie = ++self->lastCookie;
                self->taken.push_back(inhibition);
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

struct ScreenSaverCase {
    const char* name;
    const SdlImplementation* sdl;
    Ending ending;
    const char* usersApplicationName;  // null: the user sets none
    const char* usersReason;
};

void PrintTo(const ScreenSaverCase& c, std::ostream* out) { *out << c.name; }

class ScreenSaverOnX : public ::testing::TestWithParam<ScreenSaverCase> {};

// The SDL2-based SDL 1.2 inhibits the screen saver once, in the name and for the reason expected,
// from the program's own connection, and the inhibition is gone after the run; the classic one
// never calls the service.
TEST_P(ScreenSaverOnX, InhibitsInTheProgramsNameUntilTheRunEnds)
{
    const ScreenSaverCase& c = GetParam();
    PrivateXServer x(xvfbCommand(1024, 768));
    TemporaryFolder home;
    std::map<std::string, std::string> session = privateSessionFolders(home.path());
    session["DISPLAY"] = x.name();
    const SessionBus bus(session);
    const StandInScreenSaver screenSaver(bus.address());

    ProgramSetup setup = setupFor(*c.sdl);
    setup.unset = {"WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SDL_VIDEODRIVER",
                   "SDL_VIDEO_ALLOW_SCREENSAVER", applicationNameVariable, reasonVariable};
    for (const auto& [name, value] : session)
        setup.environment[name] = value;
    setup.environment["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    if (c.usersApplicationName)
        setup.environment[applicationNameVariable] = c.usersApplicationName;
    if (c.usersReason)
        setup.environment[reasonVariable] = c.usersReason;
    std::optional<RunningProgram> program(std::in_place, setup);
    const pid_t pid = program->pid();
    const auto report = [&] {
        std::string text = "the program printed: " + program->output() + "\non standard error: " +
                           program->errors() + "\nthe service was asked:";
        for (const Inhibition& inhibition : screenSaver.inhibitions())
            text += "\n  " + ::testing::PrintToString(inhibition);
        return text;
    };

    movePointer(x.display(), 512, 384);
    ASSERT_TRUE(program->waitForSwaps(0, 3, startTimeout)) << report();
    ASSERT_TRUE(waitUntil(startTimeout, [&] {
        const auto windows = windowsNamed(x.display(), caption);
        return !windows.empty() && windows.front().viewable;
    }, std::chrono::milliseconds(20))) << "no window; " << report();

    const bool inhibits = c.sdl->kind == SdlKind::Sdl2Based;
    if (inhibits) {
        // SDL2 asks as its video starts, before the window.
        ASSERT_EQ(screenSaver.inhibitions().size(), 1u) << report();
        const Inhibition inhibition = screenSaver.inhibitions().front();
        EXPECT_EQ(inhibition.application,
                  c.usersApplicationName ? c.usersApplicationName : programName);
        EXPECT_EQ(inhibition.reason, c.usersReason ? c.usersReason : programReason);
        EXPECT_EQ(inhibition.callerPid, pid) << report();
        EXPECT_EQ(inhibition.state, Inhibition::State::Held) << report();
    }

    endRun(*program, x.display(), c.ending);
    ASSERT_FALSE(program->running()) << report();

    const auto nothingHeld = [&] {
        for (const Inhibition& inhibition : screenSaver.inhibitions())
            if (inhibition.state == Inhibition::State::Held)
                return false;
        return true;
    };
    EXPECT_TRUE(waitUntil(inhibitionEndTimeout, nothingHeld, std::chrono::milliseconds(20)))
        << "the screen is still kept on after the run; " << report();
    EXPECT_EQ(screenSaver.inhibitions().size(), inhibits ? 1u : 0u) << report();
}

// The classic SDL 1.2 has no D-Bus: with its screen saver setting at its default, it only resets
// the X server's own screen saver every few seconds while it takes events, so it never appears
// in a desktop's list of what keeps the screen on.
const ScreenSaverCase screenSaverCases[] = {
    {"CompatKey", &compatSdl, Ending::Key, nullptr, nullptr},
    {"CompatSigterm", &compatSdl, Ending::Sigterm, nullptr, nullptr},
    {"CompatSigkill", &compatSdl, Ending::Sigkill, nullptr, nullptr},
    {"CompatUsersApplicationName", &compatSdl, Ending::Key, "Front desk kiosk", nullptr},
    {"CompatUsersReason", &compatSdl, Ending::Key, nullptr, "Showing the welcome loop"},
    {"ClassicKey", &classicSdl, Ending::Key, nullptr, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Endings, ScreenSaverOnX, ::testing::ValuesIn(screenSaverCases),
                         [](const auto& info) { return std::string(info.param.name); });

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
    using Clock = std::chrono::steady_clock;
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
