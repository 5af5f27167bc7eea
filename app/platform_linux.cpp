// platform_linux.cpp: the video driver, the X display's reachability, the OpenGL scaling and
// window placement, and the ending signals on Linux and other X11 or Wayland systems.
#include "app/platform.h"

#include <SDL.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xmd.h>  // the protocol's types, which GL/glxproto.h needs first
#include <GL/glxproto.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Without an explicit SDL_VIDEODRIVER, both SDL 1.2s fall back to drivers that draw into the
// terminal or nowhere at all; only these are tried, and only when their display is named.
struct DisplayDriver {
    const char* sdlName;
    const char* displayVariable;
};
// Wayland first: the SDL2-based SDL 1.2 draws there natively; the classic one has no such
// driver and goes on to X11, which a Wayland desktop offers through Xwayland.
const DisplayDriver displayDrivers[] = {{"wayland", "WAYLAND_DISPLAY"}, {"x11", "DISPLAY"}};

const char noDisplayError[] = "no display found (neither WAYLAND_DISPLAY nor DISPLAY is set)";
// Both SDL 1.2s only say that their X11 driver is not available; these name the display and why.
const char unreachableDisplayError[] = "cannot open the X display \"%s\": %s";
const char notADisplayName[] = "the name is not a display";
const char nothingAnswers[] = "nothing answers there";
const char connectionRefused[] = "the server refused the connection";
const char* unreachableDisplayCause = nullptr;  // one of these, once the display would not open

// Where X clients look for display N: a local socket of this name (also in the abstract
// namespace), or TCP port 6000 + N.
const char localSocketPrefix[] = "/tmp/.X11-unix/X";
constexpr int firstTcpPort = 6000;
constexpr int answerTimeoutMilliseconds = 1000;

// The SDL2-based SDL 1.2 scales its OpenGL display to a full-screen window that a window
// manager sizes to the screen. On an X server without one that window keeps the requested size
// and the scaled picture overflows it; there the display mode is changed instead, to the
// smallest full-screen mode that holds the picture, and the window is put in the middle of that
// mode, as the classic SDL 1.2 does: at the origin where the mode is the picture's own size.
const char scalingVariable[] = "SDL12COMPAT_OPENGL_SCALING";
const char windowPositionVariable[] = "SDL_VIDEO_WINDOW_POS";
const char centredVariable[] = "SDL_VIDEO_CENTERED";
bool placeWindowInMode = false;

// Mesa falls back to indirect rendering when its driver cannot be loaded (a missing file, or no
// address space left to map it), and a server without indirect GLX refuses that context. Xlib's
// default handler would end the process at the refusal, before SDL can report that the mode
// could not be set; SDL's own checks of the context are left to see it instead. Every other
// error still goes to the handler that was there.
int glxMajorOpcode = 0;
XErrorHandler earlierXErrorHandler = nullptr;

// SDL turns SIGINT and SIGTERM into a quit request, which the frame loop reads and which
// restores the display mode on the way out; a closed terminal's SIGHUP is passed to SDL's
// SIGTERM handler. A frame that never returns (a stuck GL driver) never reads that request, so
// the first ending signal also starts a watchdog: when it runs out, or when a second ending
// signal comes, the process ends at once, killed by that signal as if the program had not
// caught it. Nothing that talks to the display can be done safely from a signal handler, so that
// ending leaves the display mode as it is.
constexpr unsigned forcedEndSeconds = 2;  // the ending itself then still comes within 3 s
const int endingSignals[] = {SIGHUP, SIGINT, SIGTERM};
struct sigaction sdlInterrupt {}, sdlTerminate {};
struct sigaction endingAction {};
volatile sig_atomic_t requestedEnd = 0;   // the first ending signal, once one came
volatile sig_atomic_t sdlTakesEnds = 0;   // SDL's own handlers are there to pass it to
bool hangupTaken = false;

bool isSet(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// --- The X display ---------------------------------------------------------------------------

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

bool connects(int family, const sockaddr* address, socklen_t length)
{
    const int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool connected = connect(fd, address, length) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd waiting{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        connected = poll(&waiting, 1, answerTimeoutMilliseconds) == 1 &&
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    close(fd);
    return connected;
}

bool localSocketAnswers(const std::string& path, bool abstract)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;  // an abstract name starts with a null byte
    if (offset + path.size() >= sizeof address.sun_path)
        return false;
    path.copy(address.sun_path + offset, path.size());
    const socklen_t length = offsetof(sockaddr_un, sun_path) + offset + path.size() + !abstract;
    return connects(AF_UNIX, reinterpret_cast<sockaddr*>(&address), length);
}

bool tcpPortAnswers(const std::string& host, int port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    bool answered = false;
    for (const addrinfo* address = found; address && !answered; address = address->ai_next)
        answered = connects(address->ai_family, address->ai_addr, address->ai_addrlen);
    freeaddrinfo(found);
    return answered;
}

// Whether anything accepts a connection where X clients look for this display: the local
// socket when no host (or "unix") is named, else, or when there is no local socket, the TCP port.
bool somethingAnswers(const std::string& host, int number)
{
    const bool local = host.empty() || host == "unix";
    if (local) {
        const std::string path = localSocketPrefix + std::to_string(number);
        if (localSocketAnswers(path, true) || localSocketAnswers(path, false))
            return true;
        if (!host.empty())
            return false;
    }
    return tcpPortAnswers(local ? "localhost" : host, firstTcpPort + number);
}

// Why Xlib could not open the display DISPLAY names. Only the name and the sockets are looked
// at: a second connection would make a refusing server's reason, which Xlib prints on standard
// error, appear twice.
const char* unreachableDisplayReason()
{
    char* host = nullptr;
    int number = 0, screen = 0;
    if (!xcb_parse_display(std::getenv("DISPLAY"), &host, &number, &screen))
        return notADisplayName;
    const bool answered = somethingAnswers(host, number);
    std::free(host);
    return answered ? connectionRefused : nothingAnswers;
}

// Opens the display DISPLAY names once, before SDL does: says why when it cannot be opened, and
// on a bare X server sets what the SDL2-based SDL 1.2 needs there (each setting the user made
// stays as it is). Returns whether the display opened.
bool checkXDisplay()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        unreachableDisplayCause = unreachableDisplayReason();
        return false;
    }
    int firstEvent = 0, firstError = 0;
    if (!XQueryExtension(display, "GLX", &glxMajorOpcode, &firstEvent, &firstError))
        glxMajorOpcode = 0;
    if (!windowManagerRuns(display)) {
        setenv(scalingVariable, "0", 0);
        placeWindowInMode = !isSet(centredVariable) && !isSet(windowPositionVariable);
    }
    XCloseDisplay(display);
    return true;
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
    const std::string position = std::to_string(std::max(0, (modeWidth - width) / 2)) + "," +
                                 std::to_string(std::max(0, (modeHeight - height) / 2));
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

// --- The ending signals ----------------------------------------------------------------------

[[noreturn]] void endAtOnce(int signal)
{
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);  // not reached: the signal's default action ends the process
}

// SDL's handlers put themselves back when they run; ours goes back in their place.
void passToSdl(int signal)
{
    const int sdlSignal = signal == SIGINT ? SIGINT : SIGTERM;
    (sdlSignal == SIGINT ? sdlInterrupt : sdlTerminate).sa_handler(sdlSignal);
    sigaction(sdlSignal, &endingAction, nullptr);
}

void onEndingSignal(int signal)
{
    if (requestedEnd != 0)
        endAtOnce(signal);
    const int interruptedErrno = errno;
    requestedEnd = signal;
    alarm(forcedEndSeconds);
    if (sdlTakesEnds)
        passToSdl(signal);
    errno = interruptedErrno;
}

void onForcedEndDue(int) { endAtOnce(requestedEnd); }

// The run is over once exit begins: what is left to end needs no bound, and a signal from now
// on takes its default action, as it would have had the program never caught it.
void releaseEndingSignals()
{
    alarm(0);
    for (int signal : endingSignals) {
        struct sigaction current {};
        sigaction(signal, nullptr, &current);
        if (current.sa_handler == onEndingSignal)
            std::signal(signal, SIG_DFL);
    }
}

// Before SDL_Init: the watchdog, and SIGHUP, which SDL leaves alone, so that a hangup during
// SDL's start-up is kept until SDL can take it. A signal ignored at start stays ignored; SIGHUP
// is taken only where SDL will take SIGTERM.
void prepareEndingSignals()
{
    sigemptyset(&endingAction.sa_mask);
    for (int signal : endingSignals)
        sigaddset(&endingAction.sa_mask, signal);
    endingAction.sa_flags = SA_RESTART;
    endingAction.sa_handler = onEndingSignal;
    struct sigaction watchdog = endingAction;
    watchdog.sa_handler = onForcedEndDue;
    sigaction(SIGALRM, &watchdog, nullptr);
    std::atexit(releaseEndingSignals);

    struct sigaction hangup {}, terminate {};
    sigaction(SIGHUP, nullptr, &hangup);
    sigaction(SIGTERM, nullptr, &terminate);
    hangupTaken = hangup.sa_handler == SIG_DFL && terminate.sa_handler == SIG_DFL;
    if (hangupTaken)
        sigaction(SIGHUP, &endingAction, nullptr);
}

// SDL's own handler for this signal, if SDL_Init installed one, saved and wrapped in ours.
bool wrapSdlHandler(int signal, struct sigaction* saved)
{
    sigaction(signal, nullptr, saved);
    if (saved->sa_handler == SIG_DFL || saved->sa_handler == SIG_IGN ||
        (saved->sa_flags & SA_SIGINFO))
        return false;
    sigaction(signal, &endingAction, nullptr);
    return true;
}

// After SDL_Init: ours in front of SDL's handlers, and a hangup that came meanwhile passed on.
void takeEndingSignals()
{
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int signal : endingSignals)
        sigaddset(&ending, signal);
    sigprocmask(SIG_BLOCK, &ending, &before);
    wrapSdlHandler(SIGINT, &sdlInterrupt);
    const bool terminateWrapped = wrapSdlHandler(SIGTERM, &sdlTerminate);
    if (hangupTaken && !terminateWrapped)
        std::signal(SIGHUP, SIG_DFL);
    if (requestedEnd != 0) {
        if (!terminateWrapped)
            endAtOnce(requestedEnd);
        passToSdl(requestedEnd);
    }
    sdlTakesEnds = 1;
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

int initVideoForPlatform(int width, int height)
{
    prepareEndingSignals();

    int result = -1;
    const bool xDisplayOpens = isSet("DISPLAY") && checkXDisplay();
    if (isSet("SDL_VIDEODRIVER")) {
        result = SDL_Init(SDL_INIT_VIDEO);
    } else {
        SDL_SetError(noDisplayError);
        for (const DisplayDriver& driver : displayDrivers) {
            if (!isSet(driver.displayVariable))
                continue;
            if (std::string(driver.sdlName) == "x11" && !xDisplayOpens) {
                SDL_SetError(unreachableDisplayError, std::getenv("DISPLAY"),
                             unreachableDisplayCause);
                continue;
            }
            setenv("SDL_VIDEODRIVER", driver.sdlName, 1);
            result = SDL_Init(SDL_INIT_VIDEO);
            if (result >= 0)
                break;
        }
    }
    if (result < 0)
        return result;
    takeEndingSignals();
    char driver[16] = "";
    SDL_VideoDriverName(driver, sizeof driver);
    if (glxMajorOpcode != 0 && std::string(driver) == "x11")
        earlierXErrorHandler = XSetErrorHandler(onXError);
    if (placeWindowInMode)
        placeWindowForMode(width, height);
    return result;
}
