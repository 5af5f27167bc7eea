// platform_sdl_defaults.cpp: in a web browser SDL's own choices are right: it has one video driver,
// no signal should end the run (the page ends it), and the page itself keeps the screen on.
#include "app/platform.h"

#include <SDL.h>

int initVideoForPlatform(int, int) { return SDL_Init(SDL_INIT_VIDEO); }
