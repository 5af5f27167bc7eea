// main_web.cpp: the demo's entry point in a web browser: set-up, then one frame per display
// refresh, the end. A browser page cannot loop forever, so the frame loop is a function the
// browser calls back. The page calls main once the visitor has pressed Start (or the address
// asks to start on load).
#include "app/display.h"
#include "pattern/render.h"

#include <emscripten.h>

namespace {

int framesDrawn = 0;

// The page counts the frames and answers whether it wants another one.
EM_JS(bool, pageWantsAnotherFrame, (int frames), { return Module.frameDrawn(frames); });

// Called by the browser once per display refresh. Every event that arrived since the last frame
// is taken first; only a key press or a quit request ends the run.
void runFrame()
{
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_KEYDOWN || event.type == SDL_QUIT) {
            // With the loop cancelled first, the runtime finishes the exit as soon as this
            // callback has returned to the browser.
            emscripten_cancel_main_loop();
            shutdown(0);
        }
    }

    renderFrame();
    SDL_GL_SwapBuffers();
    if (!pageWantsAnotherFrame(++framesDrawn)) {
        // The last frame stays on the display, and the program stays loaded rather than end.
        emscripten_cancel_main_loop();
        emscripten_exit_with_live_runtime();
    }
}

}  // namespace

int main()
{
    initVideo(true);
    initGL();

    constexpr int everyDisplayRefresh = 0;
    emscripten_set_main_loop(runFrame, everyDisplayRefresh, true);
}
