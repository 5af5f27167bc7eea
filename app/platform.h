// platform.h: what differs between the systems the demo runs on: which video driver SDL may use
// when the user chose none and why a display cannot be opened, which of several monitors shows
// the picture and in which mode, how the SDL2-based SDL 1.2 scales and places its OpenGL
// display, the keyboard's focus under a window manager that starts after the program and after
// a screen locker, which signals end the run the way a close request does, within a bound even
// when a frame never returns, and on Windows the display kept on while the picture shows.
#pragma once

// Called by initVideo in place of a bare SDL_Init(SDL_INIT_VIDEO), with the size of the display
// it will ask for. Returns SDL_Init's result; when it is negative, SDL_GetError says why, also
// when no display was there to try.
int initVideoForPlatform(int width, int height);
