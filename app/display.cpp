// display.cpp: SDL video set-up, projection, fixed GL state and the end of the process.
#include "app/display.h"
#include "app/platform.h"

#include <SDL_opengl.h>
#include <GL/glu.h>

#include <cstdio>
#include <cstdlib>

SDL_Surface* screen = nullptr;

namespace {

constexpr int displayWidth = 640;
constexpr int displayHeight = 480;
constexpr int colourDepth = 32;

constexpr double fieldOfView = 45.0;
// The near distance is the single-precision 0.1, widened.
constexpr double nearDistance = 0.1f;
constexpr double farDistance = 512.0;

const char caption[] = "Lumevra (https://lumevra.example.org)";

// Windows consoles and stdout.txt expect Latin-1 here; other terminals expect UTF-8.
#ifdef _WIN32
const char modeFailure[] = "Impossible de cr\xE9" "er une fenetre : %s\n";
#else
// The literal is split after the escape because a hex escape takes every hex digit that follows,
// and the "e" of "er" would be read as part of it.
const char modeFailure[] = "Impossible de cr\xC3\xA9" "er une fenetre : %s\n";
#endif
const char videoFailure[] = "Impossible d'initializing SDL Video : %s";

}  // namespace

void initVideo(bool fullscreen)
{
    if (initVideoForPlatform(displayWidth, displayHeight) < 0) {
        std::printf(videoFailure, SDL_GetError());
        shutdown(1);
    }

    // SDL reads these attributes when it creates the GL context, so they must be set before
    // SDL_SetVideoMode.
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_ALPHA_SIZE, 0);

    const Uint32 flags = fullscreen ? SDL_OPENGL | SDL_FULLSCREEN : SDL_OPENGL;
    screen = SDL_SetVideoMode(displayWidth, displayHeight, colourDepth, flags);
    if (screen == nullptr) {
        std::printf(modeFailure, SDL_GetError());
        shutdown(1);
    }

    SDL_WM_SetCaption(caption, caption);
    // Neither frame loop acts on resize events, so the projection for the opening size is set
    // here.
    reshape(displayWidth, displayHeight);
}

void reshape(int width, int height)
{
    // A zero height would make the aspect ratio below divide by zero.
    if (height == 0)
        height = 1;

    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The cast keeps the division from being an integer one: 640 / 480 gives 1.333 rather than 1.
    // The 45 degrees are vertical, which makes about 58 across.
    gluPerspective(fieldOfView, static_cast<double>(width) / height, nearDistance, farDistance);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void initGL()
{
    glClearColor(0, 0, 0, 0);
    glShadeModel(GL_SMOOTH);
}

void shutdown(int status)
{
    // When initVideo fails, screen is still null, which SDL_FreeSurface accepts.
    SDL_FreeSurface(screen);
    SDL_Quit();
    // exit runs the atexit handlers, among them putMonitorBack where a monitor was switched, so
    // that happens after SDL has quit.
    std::exit(status);
}
