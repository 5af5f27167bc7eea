// platform_linux_session_bus.cpp: the D-Bus session bus the SDL2-based SDL 1.2 connects to as it
// starts, and the program itself on the classic one, to keep the screen on. Where the
// environment names none and the user has none in XDG_RUNTIME_DIR, libdbus "autolaunches":
// dbus-launch hands out the bus it started for the X display earlier, or starts a dbus-daemon
// for the display, which runs until the X server ends, long after the run (on bare X, in a kiosk
// started by xinit, over ssh -X). Where it would start one, the program names an address that
// connects nowhere, as a user can to stop the autolaunch; SDL then goes on without a bus, as it
// does wherever none can be had, and so does the program.
#include "app/platform_linux_parts.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char addressVariable[] = "DBUS_SESSION_BUS_ADDRESS";
// No transport of that name exists, so libdbus refuses it at once and connects nowhere; the name
// says why to whoever reads the program's environment.
const char noBusAddress[] = "disabled:";

// Where libdbus reads the machine's id from, in its order: the id names the display's bus.
const char* const machineIdFiles[] = {"/var/lib/dbus/machine-id", "/etc/machine-id"};
// The selection whose owner advertises a bus dbus-launch started for the display, for one user
// on one machine: the prefix, the user's name, "_", the machine's id.
const char busSelectionPrefix[] = "_DBUS_SESSION_BUS_SELECTION_";

// libdbus's user bus: a socket named "bus" in XDG_RUNTIME_DIR that the user owns.
bool userBusExists()
{
    const char* runtimeDirectory = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDirectory == nullptr || *runtimeDirectory == '\0')
        return false;
    struct stat status {};
    return lstat((std::string(runtimeDirectory) + "/bus").c_str(), &status) == 0 &&
           S_ISSOCK(status.st_mode) && status.st_uid == getuid();
}

std::string machineId()
{
    for (const char* file : machineIdFiles) {
        std::string id;
        if (std::ifstream(file) >> id)
            return id;
    }
    return "";
}

// Whether a bus dbus-launch started for this user and machine earlier is advertised on the
// display: dbus-launch hands that one out and starts none.
bool busAdvertisedOnDisplay()
{
    const passwd* user = getpwuid(getuid());
    const std::string id = machineId();
    if (user == nullptr || id.empty())
        return false;
    const std::string selection = busSelectionPrefix + std::string(user->pw_name) + "_" + id;

    int screen = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    bool advertised = false;
    if (xcb_connection_has_error(connection) == 0) {
        const auto atom = owned(xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, selection.size(), selection.c_str()),
            nullptr));
        if (atom && atom->atom != XCB_ATOM_NONE) {
            const auto owner = owned(xcb_get_selection_owner_reply(
                connection, xcb_get_selection_owner(connection, atom->atom), nullptr));
            advertised = owner && owner->owner != XCB_WINDOW_NONE;
        }
    }
    xcb_disconnect(connection);
    return advertised;
}

}  // namespace

void keepSessionBusFromStarting()
{
    // libdbus takes an empty address as none.
    if (isSet(addressVariable) || userBusExists() || busAdvertisedOnDisplay())
        return;
    setenv(addressVariable, noBusAddress, 1);
}
