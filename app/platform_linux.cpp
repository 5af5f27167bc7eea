// platform_linux.cpp: the order of set-up on Linux and other X11 or Wayland systems, and which
// video driver SDL may use when the user chose none.
#include "app/platform.h"
#include "app/platform_linux.h"

#include <SDL.h>

#include <cstdlib>
#include <string>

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

const char noDisplayError[] = "no display found (neither WAYLAND_DISPLAY nor DISPLAY is set)";
// Both SDL 1.2s only say that their X11 driver is not available; this names the display and why.
const char unreachableDisplayError[] = "cannot open the X display \"%s\": %s";

}  // namespace

bool isSet(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

int initVideoForPlatform(int width, int height)
{
    prepareEndingSignals();

    int result = -1;
    const bool xDisplayOpens = isSet("DISPLAY") && lookAtXDisplay();
    const char* unreachableDisplayCause =
        isSet("DISPLAY") && !xDisplayOpens ? xDisplayUnreachableCause() : nullptr;
    if (isSet("SDL_VIDEODRIVER")) {
        result = SDL_Init(SDL_INIT_VIDEO);
    } else {
        SDL_SetError(noDisplayError);
        for (const DisplayDriver& driver : displayDrivers) {
            if (!isSet(driver.displayVariable))
                continue;
            if (std::string(driver.sdlName) == "x11" && !xDisplayOpens) {
                SDL_SetError(unreachableDisplayError, std::getenv("DISPLAY"),
                             unreachableDisplayCause);
                continue;
            }
            setenv("SDL_VIDEODRIVER", driver.sdlName, 1);
            result = SDL_Init(SDL_INIT_VIDEO);
            if (result >= 0)
                break;
        }
    }
    if (result < 0)
        return result;
    takeEndingSignals();
    char driver[16] = "";
    SDL_VideoDriverName(driver, sizeof driver);
    if (std::string(driver) == "x11")
        finishXSetup(width, height);
    return result;
}
