// gnome_wayland.cpp: mutter and the services it needs started and stopped by process id; its
// screen cast read off PipeWire, and its remote desktop input, both through its D-Bus interfaces.
#include "support/gnome_wayland.h"
#include "support/bus_client.h"

#include <gio/gio.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr double helperStartTimeout = 20;
const char waylandSocket[] = "lumevra-wayland";
// mutter names the display its Xwayland serves in a line of its log, and leaves Xwayland's
// cookie for clients in a file of this name in the runtime folder.
const char xDisplayAnnounced[] = "Using public X11 display ";
const char xAuthorityPrefix[] = ".mutter-Xwaylandauth.";

const char remoteDesktopService[] = "org.gnome.Mutter.RemoteDesktop";
const char screenCastService[] = "org.gnome.Mutter.ScreenCast";

using Reply = std::unique_ptr<GVariant, void (*)(GVariant*)>;

// The X display mutter's log names, or empty.
std::string announcedXDisplay(const std::string& log)
{
    const auto at = log.find(xDisplayAnnounced);
    if (at == std::string::npos)
        return "";
    const auto start = at + sizeof xDisplayAnnounced - 1;
    const auto end = log.find_first_not_of("0123456789", start + 1);
    return end == std::string::npos ? "" : log.substr(start, end - start);
}

std::string xAuthorityIn(const std::string& folder)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind(xAuthorityPrefix, 0) == 0)
            return entry.path();
    return "";
}

// X servers keep their sockets there. A system makes the folder when it boots; mutter 48 will
// not start Xwayland without it, and on a fresh system no X server may have made it yet.
void ensureXSocketFolder()
{
    const char folder[] = "/tmp/.X11-unix";
    if (mkdir(folder, 01777) == 0)
        chmod(folder, 01777);  // past the umask
}

}  // namespace

// The sessions live as long as this connection: mutter closes them when their client leaves
// the bus, and only their client may give input through them.
class GnomeWayland::RemoteDesktop {
public:
    explicit RemoteDesktop(const std::string& busAddress)
    {
        connection = connectToBus(busAddress);
    }

    // The session is stopped, and the answer waited for, before mutter is told to end: mutter
    // 43 does not end on SIGTERM while a screen cast is open, but spins.
    ~RemoteDesktop()
    {
        if (!sessionPath.empty()) {
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_sync(
                connection, remoteDesktopService, sessionPath.c_str(),
                "org.gnome.Mutter.RemoteDesktop.Session", "Stop", nullptr, nullptr,
                G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, &error);
            if (reply)
                g_variant_unref(reply);
            g_clear_error(&error);
        }
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }

    bool mutterServes()
    {
        return nameOwned(remoteDesktopService) && nameOwned(screenCastService);
    }

    // Records the primary monitor in a session of remote input, started; returns the PipeWire
    // node that carries the recording.
    uint32_t recordMonitor()
    {
        sessionPath = objectPath(call(remoteDesktopService, "/org/gnome/Mutter/RemoteDesktop",
                                      "org.gnome.Mutter.RemoteDesktop", "CreateSession",
                                      nullptr, "(o)"));
        const Reply id = call(remoteDesktopService, sessionPath.c_str(),
                              "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.gnome.Mutter.RemoteDesktop.Session",
                                            "SessionId"),
                              "(v)");
        GVariant* idValue = nullptr;
        g_variant_get(id.get(), "(v)", &idValue);
        const Reply sessionId(idValue, g_variant_unref);
        GVariantBuilder castOptions;
        g_variant_builder_init(&castOptions, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&castOptions, "{sv}", "remote-desktop-session-id", idValue);
        const std::string castPath = objectPath(call(
            screenCastService, "/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast",
            "CreateSession", g_variant_new("(a{sv})", &castOptions), "(o)"));

        GVariantBuilder recordOptions;
        g_variant_builder_init(&recordOptions, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&recordOptions, "{sv}", "cursor-mode", g_variant_new_uint32(0));
        const std::string streamPath = objectPath(call(
            screenCastService, castPath.c_str(), "org.gnome.Mutter.ScreenCast.Session",
            "RecordMonitor", g_variant_new("(sa{sv})", "", &recordOptions), "(o)"));

        // The stream's node is announced once the session starts.
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        uint32_t node = 0;
        const guint subscription = g_dbus_connection_signal_subscribe(
            connection, nullptr, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded",
            streamPath.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char*, const char*, const char*,
               GVariant* parameters, gpointer node) {
                g_variant_get(parameters, "(u)", static_cast<uint32_t*>(node));
            },
            &node, nullptr);
        g_main_context_pop_thread_default(context);
        call(remoteDesktopService, sessionPath.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
             "Start", nullptr, nullptr);
        waitUntil(helperStartTimeout, [&] {
            while (g_main_context_iteration(context, FALSE)) {
            }
            return node != 0;
        }, std::chrono::milliseconds(10));
        g_dbus_connection_signal_unsubscribe(connection, subscription);
        g_main_context_unref(context);
        if (node == 0)
            throw std::runtime_error("mutter announced no PipeWire node for its screen cast");

        // mutter makes the session's keyboard at its first key, and only then tells its clients
        // that the seat has a keyboard at all: a key that makes it reaches nobody, as no client
        // has asked for the keyboard yet. Made here, before any client, it is there for them.
        key(XK_Shift_L, true);
        key(XK_Shift_L, false);
        return node;
    }

    void key(KeySym keysym, bool pressed)
    {
        call(remoteDesktopService, sessionPath.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
             "NotifyKeyboardKeysym",
             g_variant_new("(ub)", static_cast<guint32>(keysym), pressed ? TRUE : FALSE),
             nullptr);
    }

private:
    static constexpr int callTimeoutMs = 10000;

    Reply call(const char* service, const char* path, const char* interface, const char* method,
               GVariant* arguments, const char* replyType)
    {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            connection, service, path, interface, method, arguments,
            replyType ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NONE,
            callTimeoutMs, nullptr, &error);
        if (reply == nullptr)
            throw std::runtime_error(std::string(interface) + "." + method + " failed: " +
                                     takeMessage(error));
        return Reply(reply, g_variant_unref);
    }

    static std::string objectPath(const Reply& reply)
    {
        const char* path = nullptr;
        g_variant_get(reply.get(), "(&o)", &path);
        return path;
    }

    bool nameOwned(const char* name)
    {
        const Reply owned = call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "NameHasOwner",
                                 g_variant_new("(s)", name), "(b)");
        gboolean answer = FALSE;
        g_variant_get(owned.get(), "(b)", &answer);
        return answer;
    }

    GDBusConnection* connection = nullptr;
    std::string sessionPath;
};

// GStreamer's PipeWire source writes each frame as RGB into a pipe, and a thread keeps the
// latest whole one; read as they come, the frames never queue up in the cast.
class GnomeWayland::FrameStream {
public:
    FrameStream(uint32_t node, int width, int height,
                const std::map<std::string, std::string>& environment, const std::string& folder)
        : width(width), height(height), pipe(folder + "/frames"), logPath(folder + "/gst.log")
    {
        if (mkfifo(pipe.c_str(), 0600) != 0)
            throw std::runtime_error("cannot make the pipe for the screen cast's frames");
        // Open before the writer, which then finds its reader at once.
        reading = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
        if (reading < 0)
            throw std::runtime_error("cannot open the pipe for the screen cast's frames");
        gst = std::make_unique<HelperProcess>(
            std::vector<std::string>{
                "gst-launch-1.0", "-q", "pipewiresrc", "target-object=" + std::to_string(node),
                "!", "videoconvert", "!",
                "video/x-raw,format=RGB,width=" + std::to_string(width) +
                    ",height=" + std::to_string(height),
                "!", "filesink", "location=" + pipe, "sync=false"},
            environment, logPath);
        reader = std::thread([this] { readFrames(); });
    }

    ~FrameStream()
    {
        gst.reset();
        stopping = true;
        reader.join();
        close(reading);
    }

    // The latest frame once the cast has settled: none has come for a while, as when the
    // picture holds still, or a while has passed. A frame of Xwayland's can show a client's
    // picture half drawn, which the next one completes. Waits up to `seconds` for the first.
    std::optional<Screenshot> latest(double seconds)
    {
        using Clock = std::chrono::steady_clock;
        if (!waitUntil(seconds, [&] { return frameCount() > 0; }, std::chrono::milliseconds(10)))
            return std::nullopt;
        long seen = frameCount();
        auto quietSince = Clock::now();
        waitUntil(settleLimit, [&] {
            if (frameCount() != seen) {
                seen = frameCount();
                quietSince = Clock::now();
            }
            return Clock::now() - quietSince >= settled;
        }, std::chrono::milliseconds(10));
        std::lock_guard<std::mutex> lock(mutex);
        return Screenshot{width, height, frame};
    }

    std::string log() const { return fileText(logPath); }

private:
    void readFrames()
    {
        const size_t size = static_cast<size_t>(width) * height * 3;
        std::vector<unsigned char> buffer(size);
        size_t filled = 0;
        while (!stopping) {
            pollfd ready{reading, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0)
                continue;
            const ssize_t got = read(reading, buffer.data() + filled, size - filled);
            if (got <= 0) {  // no writer (yet or any more)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            filled += got;
            if (filled == size) {
                std::lock_guard<std::mutex> lock(mutex);
                frame.swap(buffer);
                buffer.resize(size);
                ++frames;
                filled = 0;
            }
        }
    }

    static constexpr double settleLimit = 1;
    static constexpr std::chrono::milliseconds settled{200};

    long frameCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }

    int width, height;
    std::string pipe, logPath;
    int reading = -1;
    std::unique_ptr<HelperProcess> gst;
    std::thread reader;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<unsigned char> frame;
    long frames = 0;
};

GnomeWayland::GnomeWayland(int width, int height) : width(width), height(height)
{
    // Everything a service would keep of the user's is kept in the private home; no system
    // bus: mutter then takes its own keyboard layout (us) and no colour profiles.
    std::map<std::string, std::string> services = privateSessionFolders(folder.path());
    const std::string runtime = services["XDG_RUNTIME_DIR"];
    services.insert({{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                     {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + runtime + "/no-system-bus"},
                     {"GSETTINGS_BACKEND", "memory"}});

    pipewire = std::make_unique<HelperProcess>(std::vector<std::string>{"pipewire"}, services,
                                               runtime + "/pipewire.log");
    if (!waitUntil(helperStartTimeout, [&] {
            return std::filesystem::exists(runtime + "/pipewire-0") || !pipewire->running();
        }, std::chrono::milliseconds(10)) || !pipewire->running())
        throw std::runtime_error("pipewire did not start; its output:\n" + pipewire->log());
    wireplumber = std::make_unique<HelperProcess>(std::vector<std::string>{"wireplumber"},
                                                  services, runtime + "/wireplumber.log");

    ensureXSocketFolder();
    mutter = std::make_unique<HelperProcess>(
        std::vector<std::string>{"mutter", "--headless", "--wayland", "--virtual-monitor",
                                 std::to_string(width) + "x" + std::to_string(height),
                                 std::string("--wayland-display=") + waylandSocket},
        services, runtime + "/mutter.log");
    remote = std::make_unique<RemoteDesktop>(bus.address());
    std::string xDisplay, xAuthority;
    const bool up = waitUntil(helperStartTimeout, [&] {
        xDisplay = announcedXDisplay(mutter->log());
        xAuthority = xAuthorityIn(runtime);
        return (!xDisplay.empty() && !xAuthority.empty() &&
                std::filesystem::exists(runtime + "/" + waylandSocket) &&
                remote->mutterServes()) ||
               !mutter->running();
    }, std::chrono::milliseconds(20));
    if (!up || !mutter->running())
        throw std::runtime_error("mutter did not start with Xwayland and its D-Bus services; " +
                                 log());

    frames = std::make_unique<FrameStream>(remote->recordMonitor(), width, height, services,
                                           runtime);
    if (!frames->latest(helperStartTimeout))
        throw std::runtime_error("mutter's screen cast gave no frame; " + log());

    environment = {{"WAYLAND_DISPLAY", waylandSocket}, {"XDG_RUNTIME_DIR", runtime},
                   {"DISPLAY", xDisplay}, {"XAUTHORITY", xAuthority},
                   {"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
}

GnomeWayland::~GnomeWayland() = default;

Screenshot GnomeWayland::screenshot()
{
    const std::optional<Screenshot> shot = frames->latest(0);
    if (!shot)
        throw std::runtime_error("mutter's screen cast has no frame");
    return *shot;
}

void GnomeWayland::pressKey(const char* keysym)
{
    const KeySym key = XStringToKeysym(keysym);
    if (key == NoSymbol)
        throw std::runtime_error(std::string("no such keysym: ") + keysym);
    remote->key(key, true);
    remote->key(key, false);
}

std::string GnomeWayland::log() const
{
    std::string text = "mutter's log:\n" + mutter->log() + "\npipewire's:\n" + pipewire->log() +
                       "\nwireplumber's:\n" + wireplumber->log();
    if (frames)
        text += "\nthe screen cast reader's (gst-launch-1.0):\n" + frames->log();
    return text;
}
