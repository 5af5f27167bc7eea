// platform_windows.cpp: on Windows, SDL's own choice of video driver and of signals is right.
#include "app/platform.h"

#include <SDL.h>

int initVideoForPlatform() { return SDL_Init(SDL_INIT_VIDEO); }
