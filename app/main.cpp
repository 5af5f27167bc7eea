// main.cpp: the demo's entry point: set-up, the frame loop, the end.
#include "app/allocator.h"
#include "app/display.h"
#include "pattern/render.h"

// SDL's entry glue calls this (as SDL_main on Windows); the arguments are ignored.
int main([[maybe_unused]] int argc, [[maybe_unused]] char* argv[])
{
    tuneAllocator();
    initVideo(true);
    initGL();

    // Every pending event is taken before the next frame; only a key press or a quit request
    // ends the run. There is no frame clock: the pattern moves on by one step per frame.
    SDL_Event event;
    for (;;) {
        if (SDL_PollEvent(&event)) {
            if (event.type == SDL_KEYDOWN || event.type == SDL_QUIT)
                break;
        } else {
            renderFrame();
            SDL_GL_SwapBuffers();
        }
    }

    shutdown(0);
}
