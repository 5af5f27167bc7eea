// platform_windows.cpp: on Windows SDL's own start of the video stands (one video driver, no
// signal that should end the run); the program adds only that the display stays on while the
// picture shows, as a video player's does, and is let go again at every ending.
#include "app/platform.h"

#include <SDL.h>
#include <windows.h>

#include <cstdlib>

namespace {

// A moving picture is no activity Windows notices: while no one touches the keyboard or mouse,
// it turns the display off at the display time-out and sleeps at the sleep time-out. A display
// request alone does not keep the machine out of sleep (Microsoft's notes on PowerSetRequest and
// on the system's sleep criteria), and a machine asleep shows nothing, so the system is asked for
// too. ES_CONTINUOUS makes the request last until it is let go, rather than reset the idle timers
// once.
constexpr EXECUTION_STATE pictureShowing =
    ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED;
constexpr EXECUTION_STATE nothingRequired = ES_CONTINUOUS;

// A request holds for the thread that made it and is let go on that thread: the program's only
// one, which runs the whole frame loop and calls shutdown, whose exit() runs this after a key, a
// close request and a failure alike. A request Windows refuses changes nothing the demo needs,
// so neither result is looked at.
void letDisplayGo() { SetThreadExecutionState(nothingRequired); }

}  // namespace

int initVideoForPlatform(int, int)
{
    const int result = SDL_Init(SDL_INIT_VIDEO);
    if (result >= 0) {
        SetThreadExecutionState(pictureShowing);
        std::atexit(letDisplayGo);
    }
    return result;
}
