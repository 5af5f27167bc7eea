// platform_sdl_defaults.cpp: on Windows and in a web browser SDL's own choices are right: each has
// one video driver, and neither sends a signal that should end the run (in the browser the page
// ends it).
#include "app/platform.h"

#include <SDL.h>

int initVideoForPlatform(int, int) { return SDL_Init(SDL_INIT_VIDEO); }
