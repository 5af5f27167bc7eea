// platform_web.cpp: in the browser the canvas is the only display and the page ends the run, so
// SDL's own choices stand.
#include "app/platform.h"

#include <SDL.h>

int initVideoForPlatform() { return SDL_Init(SDL_INIT_VIDEO); }
