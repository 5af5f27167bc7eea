// platform_linux_wayland.cpp: the Wayland display as the SDL2-based SDL 1.2 will find it: whether
// the compositor offers a seat, a window without a frame of its own drawing, and a connection of
// the program's own that tells a quit request sent because the compositor went away from one a
// user made.
#include "app/platform_linux_parts.h"

#include <SDL.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>

namespace {

// SDL2 before 2.30 dereferences its seat unchecked while it starts, and crashes where the
// compositor offers none (a headless one); without a seat no key could end the run anyway.
const char noSeat[] = "it offers no seat (no keyboard or pointer)";

// A full-screen window needs no frame. A compositor that asks the client to draw its own (KWin 6
// without a decoration plugin, cage, wayfire as installed) makes SDL2 turn to libdecor: it hides
// the window and shows it again as libdecor's, and the program never draws (SDL2 2.26: the first
// buffer swap waits on the compositor for good; 2.32: SDL_SetVideoMode waits for a configure of
// libdecor's frame that never comes). Without libdecor SDL2 keeps its own undecorated window.
const char allowLibdecorVariable[] = "SDL_VIDEO_WAYLAND_ALLOW_LIBDECOR";

// SDL2 turns a connection the compositor has closed into a quit request, which the frame loop
// takes as a user's and ends with status 0. The program's own connection to the same compositor
// tells the two apart when the request comes: the run then ends as Xlib ends it when the X
// server goes away, with a line on standard error and status 1, SDL left as it is, since the
// request is being handed out from within SDL.
const char lostDisplay[] =
    "Lost the Wayland display \"%s\": the compositor closed the connection\n";
const char defaultDisplayName[] = "wayland-0";  // libwayland's, where WAYLAND_DISPLAY is unset
constexpr int answerTimeoutMilliseconds = 1000;

wl_display* display = nullptr;
wl_registry* registry = nullptr;
bool seatOffered = false;

void onGlobal(void*, wl_registry*, uint32_t, const char* interface, uint32_t)
{
    if (std::strcmp(interface, wl_seat_interface.name) == 0)
        seatOffered = true;
}

void onGlobalRemoved(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registryListener{onGlobal, onGlobalRemoved};

void onSyncDone(void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }

const wl_callback_listener syncListener{onSyncDone};

enum class Answer { Given, ConnectionLost, None };

// Reads and dispatches the compositor's events until `done`, no longer than until `deadline`.
Answer awaitAnswer(const bool& done, std::chrono::steady_clock::time_point deadline)
{
    while (!done) {
        if (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0)
                return Answer::ConnectionLost;
            continue;
        }
        // A closed socket refuses the request; reading then says so.
        wl_display_flush(display);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        pollfd readable{wl_display_get_fd(display), POLLIN, 0};
        const int ready = poll(&readable, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready <= 0) {
            wl_display_cancel_read(display);
            if (ready < 0 && errno == EINTR)
                continue;
            return Answer::None;
        }
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
            return Answer::ConnectionLost;
    }
    return Answer::Given;
}

// A round trip that waits no longer than the bound: a compositor that has stopped cannot hold
// the program, and one that is gone is told at once by its closed socket.
Answer roundTrip()
{
    if (wl_display_get_error(display) != 0)
        return Answer::ConnectionLost;
    bool done = false;
    wl_callback* callback = wl_display_sync(display);
    if (callback == nullptr)
        return Answer::None;
    wl_callback_add_listener(callback, &syncListener, &done);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(answerTimeoutMilliseconds);
    const Answer answer = awaitAnswer(done, deadline);
    wl_callback_destroy(callback);
    return answer;
}

int onEvent(const SDL_Event* event)
{
    if (event->type == SDL_QUIT && roundTrip() == Answer::ConnectionLost) {
        std::fprintf(stderr, lostDisplay, waylandDisplayName());
        std::exit(1);
    }
    return 1;
}

void closeDisplay()
{
    if (registry)
        wl_registry_destroy(registry);
    if (display)
        wl_display_disconnect(display);
    registry = nullptr;
    display = nullptr;
}

}  // namespace

const char* waylandDisplayName()
{
    return isSet("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : defaultDisplayName;
}

// A connection the compositor handed the program (WAYLAND_SOCKET) can be taken only once, and is
// left to SDL. The user's own choice of libdecor stays as it is.
const char* lookAtWaylandDisplay()
{
    setenv(allowLibdecorVariable, "0", 0);
    closeDisplay();
    if (isSet("WAYLAND_SOCKET"))
        return nullptr;
    display = wl_display_connect(nullptr);
    if (display == nullptr)
        return nullptr;  // SDL fails there too, and says so
    seatOffered = false;
    registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, nullptr);
    if (roundTrip() != Answer::Given) {  // nothing known: SDL tries it as it would have
        closeDisplay();
        return nullptr;
    }
    return seatOffered ? nullptr : noSeat;
}

void finishWaylandSetup(bool sdlUsesWayland)
{
    if (sdlUsesWayland && display != nullptr)
        SDL_SetEventFilter(onEvent);
    else
        closeDisplay();
}
