// platform_linux_x11.cpp: the X display as SDL will find it: whether a window manager runs, the
// SDL2-based SDL 1.2's OpenGL scaling and window placement where none does, the classic one kept
// from switching Xwayland's emulated modes (and so whether SDL switches the mode), and a refused
// GL context passed to SDL's own checks.
#include "app/platform_linux_parts.h"

#include <SDL.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xmd.h>  // the protocol's types, which GL/glxproto.h needs first
#include <GL/glxproto.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// The SDL2-based SDL 1.2 scales its OpenGL display to a full-screen window that a window
// manager sizes to the screen. On an X server without one that window keeps the requested size
// and the scaled picture overflows it; there the display mode is changed instead, to the
// smallest full-screen mode that holds the picture, and the window is put in the middle of that
// mode, as the classic SDL 1.2 does: at the origin where the mode is the picture's own size.
const char scalingVariable[] = "SDL12COMPAT_OPENGL_SCALING";
const char windowPositionVariable[] = "SDL_VIDEO_WINDOW_POS";
const char centredVariable[] = "SDL_VIDEO_CENTERED";
bool placeWindowInMode = false;

// Xwayland only emulates the XFree86-VidMode switch the classic SDL 1.2 makes: for that client's
// window of the mode's size at the output's origin, it asks the compositor to scale the window to
// the output (wp_viewporter), and compositors differ in what they show of it: weston and mutter
// stretch it over the whole output, KWin 5.27 the top-left of the stretched window, cut to the
// mode's size. Without the switch SDL centres its picture in a black window over the whole
// screen, which every compositor shows alike.
const char vidModeVariable[] = "SDL_VIDEO_X11_VIDMODE";

// Mesa falls back to indirect rendering when its driver cannot be loaded (a missing file, or no
// address space left to map it), and a server without indirect GLX refuses that context. Xlib's
// default handler would end the process at the refusal, before SDL can report that the mode
// could not be set; SDL's own checks of the context are left to see it instead. Every other
// error still goes to the handler that was there.
int glxMajorOpcode = 0;
XErrorHandler earlierXErrorHandler = nullptr;

// A window manager that crashed or was killed leaves the name of its check window on the root
// window, and asking that window then fails with BadWindow, on which Xlib's default handler
// would end the process. While the program looks at the display, an error only means that
// what it looked for is not there.
int noteNothing(Display*, XErrorEvent*) { return 0; }

// A window manager that follows the EWMH names its check window on the root window, and that
// window names itself.
bool windowManagerRuns(Display* display)
{
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == 0)
        return false;
    auto checkWindow = [&](Window window, Window* named) {
        Atom type;
        int format;
        unsigned long count, remaining;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(display, window, check, 0, 1, False, XA_WINDOW,
                                              &type, &format, &count, &remaining, &data) == Success
                           && type == XA_WINDOW && format == 32 && count == 1;
        if (found)
            *named = *reinterpret_cast<Window*>(data);
        if (data)
            XFree(data);
        return found;
    };
    Window fromRoot = 0, fromItself = 0;
    return checkWindow(DefaultRootWindow(display), &fromRoot) &&
           checkWindow(fromRoot, &fromItself) && fromItself == fromRoot;
}

// After SDL_Init, with the OpenGL scaling off: the SDL2-based SDL 1.2 lists only the server's
// real modes and switches to the smallest one that holds the picture (the classic one ignores
// the window position in full screen).
void placeWindowForMode(int width, int height)
{
    const SDL_VideoInfo* current = SDL_GetVideoInfo();
    int modeWidth = current->current_w, modeHeight = current->current_h;
    SDL_Rect** modes = SDL_ListModes(nullptr, SDL_FULLSCREEN | SDL_OPENGL);
    if (modes != nullptr && modes != reinterpret_cast<SDL_Rect**>(-1)) {
        bool found = false;
        for (SDL_Rect** mode = modes; *mode; ++mode) {
            const int w = (*mode)->w, h = (*mode)->h;
            if (w < width || h < height)
                continue;
            if (!found || w < modeWidth || (w == modeWidth && h < modeHeight)) {
                modeWidth = w;
                modeHeight = h;
                found = true;
            }
        }
    }
    int x = 0, y = 0;
    monitorOrigin(&x, &y);
    const std::string position = std::to_string(x + std::max(0, (modeWidth - width) / 2)) + "," +
                                 std::to_string(y + std::max(0, (modeHeight - height) / 2));
    setenv(windowPositionVariable, position.c_str(), 0);
}

int onXError(Display* display, XErrorEvent* error)
{
    const bool contextRefused = glxMajorOpcode != 0 && error->request_code == glxMajorOpcode &&
        (error->minor_code == X_GLXCreateContext || error->minor_code == X_GLXCreateNewContext ||
         error->minor_code == X_GLXCreateContextAttribsARB);
    if (contextRefused || earlierXErrorHandler == nullptr)
        return 0;
    return earlierXErrorHandler(display, error);
}

}  // namespace

bool sdlSwitchesModes()
{
    if (modesEmulated())
        return false;
    return !sdl2Based() || (isSet(scalingVariable) && std::atoi(std::getenv(scalingVariable)) == 0);
}

// On a bare X server, what the SDL2-based SDL 1.2 needs there, and on Xwayland what the classic
// one needs; each setting the user made stays as it is.
bool lookAtXDisplay()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    const XErrorHandler before = XSetErrorHandler(noteNothing);
    int firstEvent = 0, firstError = 0;
    if (!XQueryExtension(display, "GLX", &glxMajorOpcode, &firstEvent, &firstError))
        glxMajorOpcode = 0;
    if (!windowManagerRuns(display)) {
        setenv(scalingVariable, "0", 0);
        placeWindowInMode = !isSet(centredVariable) && !isSet(windowPositionVariable);
        prepareForLateWindowManager();
    }
    XSync(display, False);
    XSetErrorHandler(before);
    XCloseDisplay(display);
    lookAtMonitors();
    if (modesEmulated() && !sdl2Based())
        setenv(vidModeVariable, "0", 0);
    return true;
}

void finishXSetup(int width, int height)
{
    if (glxMajorOpcode != 0)
        earlierXErrorHandler = XSetErrorHandler(onXError);
    if (placeWindowInMode)
        placeWindowForMode(width, height);
    watchKeyboardFocus();
}
