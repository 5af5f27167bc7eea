// display.h: the SDL display, the projection and the fixed GL state the pattern is drawn with.
#pragma once

#include <SDL.h>

// The display surface; owned by SDL, held from initVideo until shutdown.
extern SDL_Surface* screen;

// Called once by main: starts SDL video and opens the 640 x 480 OpenGL display. A failure is
// printed and ends the process with status 1.
void initVideo(bool fullscreen);

// Sets the viewport and projection for a drawable of this size, leaving the model-view matrix
// current and reset for renderFrame.
void reshape(int width, int height);

// Called once by main after initVideo: the GL state that stays fixed for the whole run.
void initGL();

// The only way the program ends: releases the display, shuts SDL down and exits with status.
[[noreturn]] void shutdown(int status);
