// bus_client.h: what the tests that speak to a private D-Bus bus through GIO share: a connection
// of their own to the bus at an address, and GLib's error text with its error freed.
#pragma once

#include <gio/gio.h>

#include <stdexcept>
#include <string>

inline std::string takeMessage(GError* error)
{
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return message;
}

// Throws, saying why, where the bus cannot be reached.
inline GDBusConnection* connectToBus(const std::string& address)
{
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection == nullptr)
        throw std::runtime_error("cannot connect to the bus at " + address + ": " +
                                 takeMessage(error));
    return connection;
}
