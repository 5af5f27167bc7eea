// platform_linux.cpp: the order of set-up on Linux and other X11 or Wayland systems, and which
// video driver SDL may use when the user chose none: the display the environment names, or
// the console where it names none.
#include "app/platform.h"
#include "app/platform_linux_parts.h"

#include <SDL.h>

#include <cstdlib>
#include <string>
#include <strings.h>

namespace {

// Without an explicit SDL_VIDEODRIVER, both SDL 1.2s fall back to drivers that draw into the
// terminal or nowhere at all; only these are tried, and only when their display is named.
struct DisplayDriver {
    const char* sdlName;
    const char* displayVariable;
};
// Wayland first: the SDL2-based SDL 1.2 draws there natively; the classic one has no such
// driver and goes on to X11, which a Wayland desktop offers through Xwayland.
const DisplayDriver displayDrivers[] = {{"wayland", "WAYLAND_DISPLAY"}, {"x11", "DISPLAY"}};

// Where neither display is named, the console's KMS/DRM driver, which both SDL 1.2s otherwise
// pass over for drivers that draw without OpenGL.
const char consoleDriver[] = "kmsdrm";

const char noDisplayError[] =
    "no display found (neither WAYLAND_DISPLAY nor DISPLAY is set), and the console cannot be "
    "used: %s";
const char unusableConsoleError[] = "cannot use the console: %s";
// Both SDL 1.2s only say that a driver is not available, or that none is; these name the display
// and why. The last one tried is the one reported.
const char unreachableXDisplayError[] = "cannot open the X display \"%s\": %s";
const char unreachableWaylandDisplayError[] = "cannot open the Wayland display \"%s\": %s";
const char noWaylandDriverError[] =
    "this SDL 1.2 has no Wayland driver for the Wayland display \"%s\", and no X display is "
    "named (DISPLAY is not set)";

// SDL_SetError with a console's cause, which can be longer than the classic SDL 1.2 keeps of one
// argument (127 bytes): the cause goes in pieces, an argument each.
void setConsoleError(const char* format, const char* cause)
{
    constexpr size_t pieceLength = 127;
    constexpr size_t pieceCount = 4;
    const std::string text = cause;
    std::string pieces[pieceCount];
    for (size_t n = 0; n < pieceCount && n * pieceLength < text.size(); ++n)
        pieces[n] = text.substr(n * pieceLength, pieceLength);
    std::string piecesFormat = format;
    piecesFormat.replace(piecesFormat.find("%s"), 2, "%s%s%s%s");
    SDL_SetError(piecesFormat.c_str(), pieces[0].c_str(), pieces[1].c_str(), pieces[2].c_str(),
                 pieces[3].c_str());
}

// Whether SDL can be started with this driver; if not, SDL_GetError says why.
bool driverCanBeTried(const std::string& driver, bool xDisplayOpens)
{
    if (driver == "wayland") {
        if (!sdl2Based()) {
            SDL_SetError(noWaylandDriverError, std::getenv("WAYLAND_DISPLAY"));
            return false;
        }
        if (const char* cause = waylandDisplayUnreachableCause()) {
            SDL_SetError(unreachableWaylandDisplayError, std::getenv("WAYLAND_DISPLAY"), cause);
            return false;
        }
    }
    if (driver == "x11" && !xDisplayOpens) {
        SDL_SetError(unreachableXDisplayError, std::getenv("DISPLAY"), xDisplayUnreachableCause());
        return false;
    }
    return true;
}

// SDL_Init with the driver SDL_VIDEODRIVER names, the X display's monitor made ready first, or
// the Wayland display looked at first, where the SDL2-based SDL 1.2 would crash inside it.
int initSdlVideo(int width, int height, bool xDisplayOpens)
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (xDisplayOpens && strcasecmp(driver, "x11") == 0)
        prepareMonitorForSdl(width, height, sdlSwitchesModes());
    if (sdl2Based() && strcasecmp(driver, "wayland") == 0) {
        if (const char* cause = lookAtWaylandDisplay()) {
            SDL_SetError(unreachableWaylandDisplayError, waylandDisplayName(), cause);
            return -1;
        }
    }
    if (strcasecmp(driver, consoleDriver) == 0) {
        if (const char* cause = lookAtConsole(width, height)) {
            setConsoleError(unusableConsoleError, cause);
            return -1;
        }
    }
    return SDL_Init(SDL_INIT_VIDEO);
}

}  // namespace

int initVideoForPlatform(int width, int height)
{
    prepareEndingSignals();
    nameScreenSaverInhibitor();

    int result = -1;
    const bool xDisplayOpens = isSet("DISPLAY") && lookAtXDisplay();
    if (xDisplayOpens)
        keepSessionBusFromStarting();
    if (isSet("SDL_VIDEODRIVER")) {
        result = initSdlVideo(width, height, xDisplayOpens);
    } else if (!isSet("WAYLAND_DISPLAY") && !isSet("DISPLAY")) {
        if (const char* cause = lookAtConsole(width, height)) {
            setConsoleError(noDisplayError, cause);
        } else {
            setenv("SDL_VIDEODRIVER", consoleDriver, 1);
            result = SDL_Init(SDL_INIT_VIDEO);
        }
    } else {
        for (const DisplayDriver& driver : displayDrivers) {
            if (!isSet(driver.displayVariable) || !driverCanBeTried(driver.sdlName, xDisplayOpens))
                continue;
            setenv("SDL_VIDEODRIVER", driver.sdlName, 1);
            result = initSdlVideo(width, height, xDisplayOpens);
            if (result >= 0)
                break;
        }
    }
    char driver[16] = "";
    if (result >= 0)
        SDL_VideoDriverName(driver, sizeof driver);
    finishWaylandSetup(std::string(driver) == "wayland");
    if (result < 0)
        return result;
    takeEndingSignals();
    if (std::string(driver) == "x11") {
        finishXSetup(width, height);
        keepScreenOnThroughDesktop();
    }
    if (strcasecmp(driver, consoleDriver) == 0)  // SDL2 names it in capitals
        finishConsoleSetup();
    return result;
}
