// platform_linux_focus.cpp: the keyboard's focus on X brought back to the program where nothing
// else would: after a window manager that starts after the program on an X server that had none
// (a kiosk's xinit script that starts both at once, a desktop still coming up), where the
// picture also stays whole where it is; and after a screen locker that left the focus on no
// window has let go of the keyboard.
#include "app/platform_linux_parts.h"

#include <xcb/xcb.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace {

// A window manager that starts takes the keyboard's focus for itself: openbox gives it to its own
// check window, KWin to a window of its own. The SDL2-based SDL 1.2 has switched the mode for a
// full-screen window there, and SDL2 minimises such a window when it loses the focus
// (SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "auto"), switching the mode back on the way; nothing
// brings it back, and the screen stays black. And a window manager takes in the windows mapped
// before it came as it finds them: SDL2 asked for the full-screen state with a message to the
// root window that no one was there to read, so its window would be framed as an ordinary one
// and moved by the frame. Made override-redirect instead, as the classic SDL 1.2's own
// full-screen window is, it stays as it was placed, and no window manager minimises it.
const char minimiseVariable[] = "SDL_VIDEO_MINIMIZE_ON_FOCUS_LOSS";
const char overrideRedirectVariable[] = "SDL_X11_FORCE_OVERRIDE_REDIRECT";
bool noWindowManagerAtStart = false;

// The keyboard's focus is watched on a connection of the program's own, in a thread of its own,
// as SDL's connection belongs to SDL. The classic SDL 1.2 takes its keys on its managed window
// and, in full screen, grabs the keyboard for it; a window manager that reparents that window
// unmaps it, which ends the grab, and openbox then leaves the focus on its own window. The focus
// goes back to the program's window (the one that names the program's process) once a window
// manager has announced itself, each time it has left that window while the window manager
// makes no other window active: the window manager's own start-up, or a window it focused that
// has gone. A window the window manager makes active (another program's) keeps it.
//
// A screen locker has to hold the keyboard, and the classic SDL 1.2 holds it in full screen:
// light-locker takes the focus from every window to make it let go, which has this SDL leave
// full screen and ungrab. The locker then grabs the keyboard and locks; once it is unlocked it
// lets go, and the focus is on no window. No window manager gives it back (xfwm4 still has the
// program's window active), and every key is lost to the whole desktop. So when a keyboard grab
// that was not the program's own ends with the focus on no window, the focus goes back to the
// program's window, where no other window is active; this SDL then goes back to full screen.
//
// The SDL2-based SDL 1.2 grabs only the pointer in full screen, and takes no notice of a grab's
// focus changes: the locker's keyboard grab succeeds, so it takes the focus from no one, its
// pointer grab never does, and it gives up: the screen is not locked at all. With the keyboard
// grabbed as well, as the classic SDL 1.2 grabs it, the locker takes the focus and SDL lets go
// of both.
const char grabKeyboardVariable[] = "SDL_GRAB_KEYBOARD";

xcb_connection_t* connection = nullptr;
xcb_window_t root = 0;
xcb_atom_t checkAtom = 0, activeAtom = 0, pidAtom = 0, machineAtom = 0;
xcb_window_t programWindow = 0;
bool windowManagerUp = false;
// The focus events a grab's end sends come at once: to the grab window first, then to the root.
bool ownGrabEnded = false;
char hostName[HOST_NAME_MAX + 1] = "";

xcb_atom_t atom(const char* name)
{
    const auto reply = owned(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// A property of one 32-bit value of this type, or 0: also where the window has gone, whose error
// then comes with the events, which are read past.
uint32_t value32(xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    const auto reply = owned(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 1), nullptr));
    uint32_t value = 0;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) == 4)
        std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
    return value;
}

// A window manager that follows the EWMH names its check window on the root window, and that
// window names itself; a crashed one's name stays, naming a window that is gone.
bool windowManagerAnnounced()
{
    const xcb_window_t check = value32(root, checkAtom, XCB_ATOM_WINDOW);
    return check != 0 && value32(check, checkAtom, XCB_ATOM_WINDOW) == check;
}

// SDL names the process and the machine on the window it takes its keys on.
bool isProgramWindow(xcb_window_t window)
{
    if (value32(window, pidAtom, XCB_ATOM_CARDINAL) != static_cast<uint32_t>(getpid()))
        return false;
    const auto reply = owned(xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, window, machineAtom, XCB_ATOM_STRING, 0, sizeof hostName),
        nullptr));
    return reply && reply->format == 8 &&
           std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       xcb_get_property_value_length(reply.get())) == hostName;
}

bool viewable(xcb_window_t window)
{
    const auto reply = owned(xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, window), nullptr));
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

void noteProgramWindow(xcb_window_t window)
{
    if (window == programWindow || !isProgramWindow(window))
        return;
    programWindow = window;
    const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE;
    xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &events);
}

// Why the focus is to be looked at: it left the program's window under a late window manager,
// or a grab that was not the program's ended with it on no window.
struct Loss {
    bool toLateWindowManager = false;
    bool toNoWindow = false;
    Loss& operator|=(const Loss& other)
    {
        toLateWindowManager = toLateWindowManager || other.toLateWindowManager;
        toNoWindow = toNoWindow || other.toNoWindow;
        return *this;
    }
};

void takeBackFocus(const Loss& loss)
{
    if (programWindow == 0 || !viewable(programWindow))
        return;
    const auto focus =
        owned(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    if (!focus || focus->focus == programWindow)
        return;
    const bool onNoWindow =
        focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT;
    const xcb_window_t active = value32(root, activeAtom, XCB_ATOM_WINDOW);
    if (!((loss.toLateWindowManager && windowManagerUp) || (loss.toNoWindow && onNoWindow)) ||
        (active != 0 && active != programWindow))
        return;
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, programWindow, XCB_CURRENT_TIME);
    xcb_flush(connection);
}

// What an event changes; why the focus is to be looked at after it, if it is.
Loss note(const xcb_generic_event_t* event)
{
    const Loss lateLoss{noWindowManagerAtStart, false};
    switch (event->response_type & ~0x80) {
    case XCB_PROPERTY_NOTIFY: {
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (change->window != root)
            return {};
        if (change->atom == checkAtom)
            windowManagerUp = windowManagerAnnounced();
        if (change->atom == activeAtom)
            noteProgramWindow(value32(root, activeAtom, XCB_ATOM_WINDOW));
        return change->atom == checkAtom || change->atom == activeAtom ? lateLoss : Loss{};
    }
    case XCB_MAP_NOTIFY:
        noteProgramWindow(reinterpret_cast<const xcb_map_notify_event_t*>(event)->window);
        return lateLoss;
    case XCB_DESTROY_NOTIFY:
        if (reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window == programWindow)
            programWindow = 0;
        return {};
    case XCB_FOCUS_OUT: {
        const auto* out = reinterpret_cast<const xcb_focus_out_event_t*>(event);
        if (out->event != programWindow)
            return {};
        ownGrabEnded = out->mode == XCB_NOTIFY_MODE_UNGRAB;
        return out->mode != XCB_NOTIFY_MODE_GRAB ? lateLoss : Loss{};
    }
    case XCB_FOCUS_IN: {
        const auto* in = reinterpret_cast<const xcb_focus_in_event_t*>(event);
        if (in->event != root)
            return {};
        const bool othersGrabEnded = in->mode == XCB_NOTIFY_MODE_UNGRAB && !ownGrabEnded;
        ownGrabEnded = false;
        return {false, othersGrabEnded && (in->detail == XCB_NOTIFY_DETAIL_NONE ||
                                           in->detail == XCB_NOTIFY_DETAIL_POINTER_ROOT)};
    }
    default:
        return {};
    }
}

void* watch(void*)
{
    for (;;) {
        xcb_generic_event_t* event = xcb_wait_for_event(connection);
        if (event == nullptr)
            return nullptr;  // the display has gone; SDL ends the run
        Loss loss = note(event);
        std::free(event);
        while ((event = xcb_poll_for_queued_event(connection))) {
            loss |= note(event);
            std::free(event);
        }
        if (loss.toLateWindowManager || loss.toNoWindow)
            takeBackFocus(loss);
    }
}

}  // namespace

void prepareForLateWindowManager()
{
    noWindowManagerAtStart = true;
    if (!sdl2Based())
        return;
    setenv(minimiseVariable, "0", 0);
    setenv(overrideRedirectVariable, "1", 0);
}

void watchKeyboardFocus()
{
    if (sdl2Based())
        setenv(grabKeyboardVariable, "1", 0);
    int screenNumber = 0;
    connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection) != 0 || gethostname(hostName, sizeof hostName) != 0)
        return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int n = 0; n < screenNumber; ++n)
        xcb_screen_next(&screens);
    root = screens.data->root;
    checkAtom = atom("_NET_SUPPORTING_WM_CHECK");
    activeAtom = atom("_NET_ACTIVE_WINDOW");
    pidAtom = atom("_NET_WM_PID");
    machineAtom = atom("WM_CLIENT_MACHINE");
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY |
                            XCB_EVENT_MASK_FOCUS_CHANGE;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &events);
    windowManagerUp = windowManagerAnnounced();

    // The ending signals and SDL's are the program's thread's to take.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_t watcher;
    if (pthread_create(&watcher, nullptr, watch, nullptr) == 0)
        pthread_detach(watcher);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}
