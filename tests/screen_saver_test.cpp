// screen_saver_test.cpp: what a desktop's screen saver service is asked during a run on X. The
// SDL2-based SDL 1.2 keeps the screen on through org.freedesktop.ScreenSaver on the session bus,
// as "Lumevra" and for the program's own reason where the user named neither, and the
// inhibition is gone after the run however it ended: let go of, or its caller gone from the
// bus. The classic SDL 1.2 asks the service nothing.
#include "support/program_fixture.h"  // gtest, before Xlib
#include "support/display_stacks.h"

#include <gio/gio.h>

#include <atomic>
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

enum class Ending { Key, Sigterm, Sigkill };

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

    switch (c.ending) {
    case Ending::Key:
        pressKey(x.display(), "space");
        EXPECT_EQ(program->waitForExit(exitTimeout), 0) << "signal " << program->signal();
        break;
    case Ending::Sigterm:
        kill(pid, SIGTERM);
        EXPECT_EQ(program->waitForExit(exitTimeout), 0) << "signal " << program->signal();
        break;
    case Ending::Sigkill:
        kill(pid, SIGKILL);
        EXPECT_FALSE(program->waitForExit(exitTimeout).has_value());
        EXPECT_EQ(program->signal(), SIGKILL);
        break;
    }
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

}  // namespace
