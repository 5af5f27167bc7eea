// platform_linux_monitors.cpp: on an X screen of several monitors (the outputs of one screen, as
// RandR lists them), the one the picture goes to, and its mode; and whether the screen's modes are
// real or only emulated.
#include "app/platform_linux_parts.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Both SDL 1.2s take the monitor for full screen from this variable, or from its older name; the
// monitors count from 0 in the order RandR lists them (xrandr --listmonitors), the primary first.
const char monitorVariable[] = "SDL_VIDEO_FULLSCREEN_DISPLAY";
const char olderMonitorVariable[] = "SDL_VIDEO_FULLSCREEN_HEAD";

// The connection stays open while a monitor is switched, to put it back at the end.
xcb_connection_t* connection = nullptr;
xcb_window_t root = 0;
uint32_t blackPixel = 0;

// The screen's size in pixels and millimetres as the server last announced it: first as it was
// when the connection opened, then from each RRScreenChangeNotify once a monitor is switched
// (the switch itself announces it too). RandR has no request that reads the size in millimetres
// without probing the outputs again.
struct ScreenSize {
    int width = 0, height = 0;
    int widthMm = 0, heightMm = 0;
};
ScreenSize screenSize;
uint8_t screenChangeEvent = 0;

struct Monitor {
    int index = 0;
    int x = 0, y = 0;
    xcb_randr_output_t output = 0;
};
bool severalMonitors = false;
Monitor chosen;

// Xwayland marks each of its outputs with this property: a mode set there is only emulated, for
// the client that asks, by scaling that client's windows on the compositor's output.
const char emulationProperty[] = "RANDR Emulation";
bool emulated = false;

struct CrtcSetting {
    xcb_randr_crtc_t crtc = 0;
    int16_t x = 0, y = 0;
    xcb_randr_mode_t mode = 0;
    uint16_t rotation = 0;
    std::vector<xcb_randr_output_t> outputs;
};
// The chosen monitor's own mode, and the one it was switched to.
xcb_randr_mode_t ownMode = 0, switchedMode = 0;

// The monitor the user named, where the name is one of the screen's monitors.
bool userMonitor(int count, int* index)
{
    const char* variable = isSet(monitorVariable) ? monitorVariable : olderMonitorVariable;
    if (!isSet(variable))
        return false;
    char* end = nullptr;
    const long named = std::strtol(std::getenv(variable), &end, 10);
    if (*end != '\0' || named < 0 || named >= count)
        return false;
    *index = static_cast<int>(named);
    return true;
}

Owned<xcb_randr_get_screen_resources_current_reply_t> currentResources()
{
    return owned(xcb_randr_get_screen_resources_current_reply(
        connection, xcb_randr_get_screen_resources_current(connection, root), nullptr));
}

bool sideways(uint16_t rotation)
{
    return (rotation & (XCB_RANDR_ROTATION_ROTATE_90 | XCB_RANDR_ROTATION_ROTATE_270)) != 0;
}

// The chosen monitor as RandR has it now: the screen's resources, its output and, where that is
// lit, its CRTC.
struct MonitorNow {
    Owned<xcb_randr_get_screen_resources_current_reply_t> resources = currentResources();
    Owned<xcb_randr_get_output_info_reply_t> output = owned(resources
        ? xcb_randr_get_output_info_reply(
              connection,
              xcb_randr_get_output_info(connection, chosen.output, resources->config_timestamp),
              nullptr)
        : nullptr);
    Owned<xcb_randr_get_crtc_info_reply_t> crtc = owned(output && output->crtc
        ? xcb_randr_get_crtc_info_reply(
              connection,
              xcb_randr_get_crtc_info(connection, output->crtc, resources->config_timestamp),
              nullptr)
        : nullptr);

    // The output's own mode of this id, or null.
    const xcb_randr_mode_info_t* outputMode(xcb_randr_mode_t id) const
    {
        const xcb_randr_mode_t* outputModes = xcb_randr_get_output_info_modes(output.get());
        const int outputModeCount = xcb_randr_get_output_info_modes_length(output.get());
        if (std::find(outputModes, outputModes + outputModeCount, id) ==
            outputModes + outputModeCount)
            return nullptr;
        const xcb_randr_mode_info_t* modes =
            xcb_randr_get_screen_resources_current_modes(resources.get());
        const int modeCount = xcb_randr_get_screen_resources_current_modes_length(resources.get());
        const auto mode = std::find_if(modes, modes + modeCount,
                                       [&](const xcb_randr_mode_info_t& m) { return m.id == id; });
        return mode == modes + modeCount ? nullptr : mode;
    }

    // Of the output's own modes, the smallest that holds width x height: the narrowest, then the
    // lowest; null when none does.
    const xcb_randr_mode_info_t* smallestModeHolding(int width, int height) const
    {
        const xcb_randr_mode_t* outputModes = xcb_randr_get_output_info_modes(output.get());
        const xcb_randr_mode_info_t* best = nullptr;
        for (int n = 0; n < xcb_randr_get_output_info_modes_length(output.get()); ++n) {
            const xcb_randr_mode_info_t* mode = outputMode(outputModes[n]);
            if (!mode || mode->width < width || mode->height < height)
                continue;
            if (!best || mode->width < best->width ||
                (mode->width == best->width && mode->height < best->height))
                best = mode;
        }
        return best;
    }

    // Its CRTC as it is, in another mode.
    CrtcSetting inMode(xcb_randr_mode_t mode) const
    {
        const xcb_randr_output_t* outputs = xcb_randr_get_crtc_info_outputs(crtc.get());
        return {output->crtc, crtc->x, crtc->y, mode, crtc->rotation,
                {outputs, outputs + xcb_randr_get_crtc_info_outputs_length(crtc.get())}};
    }
};

bool setCrtc(const CrtcSetting& setting)
{
    const auto resources = currentResources();
    if (!resources)
        return false;
    const auto result = owned(xcb_randr_set_crtc_config_reply(
        connection,
        xcb_randr_set_crtc_config(connection, setting.crtc, XCB_CURRENT_TIME,
                                  resources->config_timestamp, setting.x, setting.y, setting.mode,
                                  setting.rotation, setting.outputs.size(),
                                  setting.outputs.data()),
        nullptr));
    return result && result->status == XCB_RANDR_SET_CONFIG_SUCCESS;
}

// The screen's announcements of its size that have come in with the replies so far. The server
// gives the first CRTC's view of it: sideways where that CRTC is turned a quarter.
void noteScreenChanges()
{
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection)) {
        if ((event->response_type & ~0x80) == screenChangeEvent) {
            const auto* change = reinterpret_cast<xcb_randr_screen_change_notify_event_t*>(event);
            screenSize = sideways(change->rotation)
                ? ScreenSize{change->height, change->width, change->mheight, change->mwidth}
                : ScreenSize{change->width, change->height, change->mwidth, change->mheight};
        }
        std::free(event);
    }
}

// The screen grown, where it must, to hold width x height from its origin, within the sizes
// the server allows; its size in millimetres grows with it, at the same millimetres per pixel
// across and down, as xrandr keeps it. Whether it holds them now.
bool growScreenToHold(int width, int height)
{
    noteScreenChanges();
    if (width <= screenSize.width && height <= screenSize.height)
        return true;
    const auto range = owned(xcb_randr_get_screen_size_range_reply(
        connection, xcb_randr_get_screen_size_range(connection, root), nullptr));
    const int grownWidth = std::max(width, screenSize.width);
    const int grownHeight = std::max(height, screenSize.height);
    if (!range || grownWidth > range->max_width || grownHeight > range->max_height)
        return false;
    const double millimetresPerPixel = double(screenSize.widthMm + screenSize.heightMm) /
                                       (screenSize.width + screenSize.height);
    const auto millimetres = [&](int pixels) {
        return static_cast<uint32_t>(std::max(1L, std::lround(pixels * millimetresPerPixel)));
    };
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_randr_set_screen_size_checked(connection, root, grownWidth, grownHeight,
                                                      millimetres(grownWidth),
                                                      millimetres(grownHeight)));
    std::free(error);
    return error == nullptr;
}

// Where the chosen monitor is still lit in the mode it was switched to, it goes back to its own
// mode there, as the screen is now: meanwhile the person or their desktop may have switched
// other monitors off, moved this one or chosen another mode for it, and what they did stays.
// xrandr fits the screen to the monitors it leaves lit, so that the screen may have to grow
// first. The server is held meanwhile, as xrandr holds it.
void putMonitorBack()
{
    if (xcb_connection_has_error(connection) != 0)
        return;
    xcb_grab_server(connection);
    const MonitorNow monitor;
    const xcb_randr_mode_info_t* own =
        monitor.crtc && monitor.crtc->mode == switchedMode ? monitor.outputMode(ownMode) : nullptr;
    if (own) {
        const bool turned = sideways(monitor.crtc->rotation);
        if (growScreenToHold(monitor.crtc->x + (turned ? own->height : own->width),
                             monitor.crtc->y + (turned ? own->width : own->height)))
            setCrtc(monitor.inMode(ownMode));
    }
    xcb_ungrab_server(connection);
    xcb_flush(connection);
}

bool anyOutputEmulated()
{
    const auto atom = owned(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, sizeof emulationProperty - 1, emulationProperty),
        nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false;
    const auto screen = currentResources();
    if (!screen)
        return false;
    const xcb_randr_output_t* outputs =
        xcb_randr_get_screen_resources_current_outputs(screen.get());
    for (int n = 0; n < xcb_randr_get_screen_resources_current_outputs_length(screen.get()); ++n) {
        const auto value = owned(xcb_randr_get_output_property_reply(
            connection, xcb_randr_get_output_property(connection, outputs[n], atom->atom,
                                                      XCB_ATOM_INTEGER, 0, 1, 0, 0),
            nullptr));
        if (value && value->format == 32 && value->num_items == 1 &&
            *reinterpret_cast<const int32_t*>(xcb_randr_get_output_property_data(value.get())))
            return true;
    }
    return false;
}

}  // namespace

void lookAtMonitors()
{
    int screenNumber = 0;
    connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection) == 0) {
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int n = 0; n < screenNumber; ++n)
            xcb_screen_next(&screens);
        root = screens.data->root;
        blackPixel = screens.data->black_pixel;
        screenSize = {screens.data->width_in_pixels, screens.data->height_in_pixels,
                      screens.data->width_in_millimeters, screens.data->height_in_millimeters};
    }
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    const auto version = owned(randr && randr->present
        ? xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 5),
                                        nullptr)
        : nullptr);
    const auto atLeast = [&](uint32_t minor) {
        return version && (version->major_version > 1 || version->minor_version >= minor);
    };
    // The current screen resources come with version 1.3.
    emulated = atLeast(3) && anyOutputEmulated();
    // RandR lists monitors from version 1.5 on; an older server is taken as one monitor.
    const auto monitors = owned(
        atLeast(5) ? xcb_randr_get_monitors_reply(connection,
                                                  xcb_randr_get_monitors(connection, root, 1),
                                                  nullptr)
                   : nullptr);
    const int count = monitors ? xcb_randr_get_monitors_monitors_length(monitors.get()) : 0;
    severalMonitors = count > 1;
    if (!severalMonitors) {
        xcb_disconnect(connection);
        connection = nullptr;
        return;
    }
    screenChangeEvent = randr->first_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY;

    std::vector<Monitor> listed;
    int primary = 0;
    for (auto at = xcb_randr_get_monitors_monitors_iterator(monitors.get()); at.rem;
         xcb_randr_monitor_info_next(&at)) {
        const xcb_randr_monitor_info_t* monitor = at.data;
        if (monitor->primary)
            primary = static_cast<int>(listed.size());
        const xcb_randr_output_t output =
            monitor->nOutput > 0 ? xcb_randr_monitor_info_outputs(monitor)[0] : 0;
        listed.push_back({static_cast<int>(listed.size()), monitor->x, monitor->y, output});
    }
    int index = primary;
    userMonitor(count, &index);
    chosen = listed[index];
}

bool modesEmulated() { return emulated; }

void monitorOrigin(int* x, int* y)
{
    *x = severalMonitors ? chosen.x : 0;
    *y = severalMonitors ? chosen.y : 0;
}

// Where SDL would switch the mode, the chosen monitor alone is switched here, on its CRTC, and SDL
// then finds it in the mode it asks for and changes nothing. The classic SDL 1.2 switches
// through XFree86-VidMode, which the X server applies to every lit monitor at once, cloning the
// picture onto all of them; pointed at one monitor (the variable names a Xinerama screen, whose
// order is RandR's), it switches nothing and covers that monitor alone. The SDL2-based one
// switches the CRTC of the monitor its window is on, but resizes the whole screen to the mode
// on the way: switching back, where the other monitors fit into the monitor's own size, the
// screen shrinks to it, and the monitor's mode no longer fits there and stays off.
void prepareMonitorForSdl(int width, int height, bool sdlSwitchesModes)
{
    if (!severalMonitors)
        return;
    setenv(monitorVariable, std::to_string(chosen.index).c_str(), 1);
    if (!sdlSwitchesModes || chosen.output == 0)
        return;
    const MonitorNow monitor;
    if (!monitor.crtc)
        return;

    int coverWidth = monitor.crtc->width, coverHeight = monitor.crtc->height;
    const xcb_randr_mode_info_t* mode = monitor.smallestModeHolding(width, height);
    if (mode && mode->id != monitor.crtc->mode) {
        ownMode = monitor.crtc->mode;
        switchedMode = mode->id;
        xcb_randr_select_input(connection, root, XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
        holdEndingSignals();
        if (setCrtc(monitor.inMode(switchedMode))) {
            std::atexit(putMonitorBack);
            coverWidth = mode->width;
            coverHeight = mode->height;
        }
    }
    // The SDL2-based SDL 1.2's window is only as large as the picture, and where the mode is
    // larger, the desktop would show around it; a black window below it covers the monitor, as
    // the classic one's own does. It goes with the connection, at exit.
    if (sdl2Based()) {
        const xcb_window_t cover = xcb_generate_id(connection);
        const uint32_t values[] = {blackPixel, 1};
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, cover, root, monitor.crtc->x,
                          monitor.crtc->y, coverWidth, coverHeight, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(connection, cover);
        // A round trip, so that the cover is mapped before SDL's window.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
}
