// platform_linux_screen_saver.cpp: how the program is named where a desktop lists what keeps the
// screen on. The SDL2-based SDL 1.2 keeps it on through the desktop's screen saver service on
// the session bus, in the name of the application and for the reason SDL2 reads from these two
// hints, SDL2's own ("My SDL application", "Playing a game") where none is set. SDL2 also reads
// hints from the environment, which is how they reach it through SDL 1.2. The classic SDL 1.2
// has no session bus: it only resets the X server's screen saver now and then, in no one's name.
#include "app/platform_linux_parts.h"

#include <cstdlib>

namespace {

const char applicationNameVariable[] = "SDL_APP_NAME";
const char reasonVariable[] = "SDL_SCREENSAVER_INHIBIT_ACTIVITY_NAME";
const char applicationName[] = "Lumevra";
const char reason[] = "Showing its animated colour pattern";

}  // namespace

void nameScreenSaverInhibitor()
{
    if (!sdl2Based())
        return;
    // A name or reason the user gave is kept.
    setenv(applicationNameVariable, applicationName, 0);
    setenv(reasonVariable, reason, 0);
}
