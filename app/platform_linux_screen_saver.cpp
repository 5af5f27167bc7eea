// platform_linux_screen_saver.cpp: the screen kept on through the desktop's screen saver service
// on the session bus, as "Lumevra", for a reason in the program's own words, where the user has
// named neither. The SDL2-based SDL 1.2 asks the service itself as its video starts, in the name
// of the application and for the reason SDL2 reads from these two hints, SDL2's own ("My SDL
// application", "Playing a game") where none is set; SDL2 also reads hints from the environment,
// which is how they reach it through SDL 1.2. The classic SDL 1.2 has no session bus: it only
// resets the X server's own screen saver now and then, which a desktop's idle timer does not
// see, so the program asks the service itself, in the same name and for the same reason.
#include "app/platform_linux_parts.h"

#include <dbus/dbus.h>

#include <cstdlib>

namespace {

const char applicationNameVariable[] = "SDL_APP_NAME";
const char reasonVariable[] = "SDL_SCREENSAVER_INHIBIT_ACTIVITY_NAME";
const char applicationName[] = "Lumevra";
const char reason[] = "Showing its animated colour pattern";
// Read as the classic SDL 1.2 reads it: a number, and any but 0 lets the saver come on.
const char allowScreenSaverVariable[] = "SDL_VIDEO_ALLOW_SCREENSAVER";

// The interface GNOME's, KDE's and Xfce's services share, and SDL2 calls.
const char serviceName[] = "org.freedesktop.ScreenSaver";
const char servicePath[] = "/org/freedesktop/ScreenSaver";
const char serviceInterface[] = "org.freedesktop.ScreenSaver";
// A service that never answers holds the start up this long at most.
constexpr int replyTimeoutMs = 1000;

// The inhibition lasts as long as this connection: the service drops it once the connection has
// left the bus, also when the process is killed.
DBusConnection* sessionBus = nullptr;
dbus_uint32_t inhibitionCookie = 0;

DBusMessage* serviceCall(const char* method)
{
    return dbus_message_new_method_call(serviceName, servicePath, serviceInterface, method);
}

// The reply is not waited for: a service that has stopped answering must not hold the exit up,
// and it drops the inhibition with the connection all the same.
void letScreenSaverGo()
{
    if (DBusMessage* call = serviceCall("UnInhibit")) {
        dbus_message_append_args(call, DBUS_TYPE_UINT32, &inhibitionCookie, DBUS_TYPE_INVALID);
        dbus_connection_send(sessionBus, call, nullptr);
        dbus_message_unref(call);
    }
    dbus_connection_flush(sessionBus);
    dbus_connection_close(sessionBus);
    dbus_connection_unref(sessionBus);
    sessionBus = nullptr;
}

// Null where there is no bus, or no service on it: then the run goes on as on bare X, silently.
DBusMessage* askToKeepScreenOn(DBusConnection* connection)
{
    DBusMessage* call = serviceCall("Inhibit");
    if (call == nullptr)
        return nullptr;
    const char* name = std::getenv(applicationNameVariable);
    const char* why = std::getenv(reasonVariable);
    dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &why,
                             DBUS_TYPE_INVALID);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply =
        dbus_connection_send_with_reply_and_block(connection, call, replyTimeoutMs, &error);
    dbus_message_unref(call);
    dbus_error_free(&error);
    return reply;
}

}  // namespace

void nameScreenSaverInhibitor()
{
    // A name or reason the user gave is kept.
    setenv(applicationNameVariable, applicationName, 0);
    setenv(reasonVariable, reason, 0);
}

void keepScreenOnThroughDesktop()
{
    const char* allow = std::getenv(allowScreenSaverVariable);
    if (sdl2Based() || (allow != nullptr && std::atoi(allow) != 0))
        return;
    // keepSessionBusFromStarting has already named an address that connects nowhere where
    // libdbus would otherwise start a bus for the display.
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    dbus_error_free(&error);
    if (connection == nullptr)
        return;
    // libdbus would end the process with status 1 once it read that the bus had gone.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    DBusMessage* reply = askToKeepScreenOn(connection);
    if (reply == nullptr ||
        !dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &inhibitionCookie,
                               DBUS_TYPE_INVALID)) {
        if (reply)
            dbus_message_unref(reply);
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        return;
    }
    dbus_message_unref(reply);
    sessionBus = connection;
    std::atexit(letScreenSaverGo);
}
