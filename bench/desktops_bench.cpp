// desktops_bench.cpp: the real program on the Wayland compositors the desktops tests start,
// drawing in software: weston (its X11 back end on a private Xvfb, pixman), KWin (in a window of a
// private Xvfb) and sway (its headless back end, pixman), each with one 1280 x 1024 output; labwc
// (headless, pixman, its 1280 x 720 output), where it is installed; and cage as a kiosk runs it
// (`cage -- lumevra`, its X11 back end on a private Xvfb, pixman, its 1024 x 768 output). On each
// SDL 1.2, the classic one through Xwayland, the SDL2-based one natively; in cage the SDL2-based
// one alone, the kiosk's case. Measures the time from the program's start (in cage, cage's) to
// its first frame, and its frame rate; prints one line a run, then the least, the median and the
// most of each over the rounds. Usage: desktops_bench [ROUNDS] [SECONDS]
#include "support/program_fixture.h"  // gtest, before Xlib
#include "support/cage.h"
#include "support/display_stacks.h"
#include "support/kwin_wayland.h"
#include "support/labwc.h"
#include "support/sway.h"
#include "program_timing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int outputWidth = 1280, outputHeight = 1024;

const char* const compositors[] = {"weston", "kwin_wayland", "sway", "labwc", "cage"};

// Whether the program is measured under the compositor on this SDL 1.2 here.
bool measured(const std::string& compositor, const SdlImplementation& sdl)
{
    if (compositor == "labwc")
        return LabwcDesktop::installed();
    return compositor != "cage" || sdl.kind == SdlKind::Sdl2Based;
}

// A compositor, started for one run, and the program set up to run in its session (in the kiosk,
// as cage's one client) as the user it runs as there.
struct Session {
    Session(const std::string& compositor, ProgramSetup program) : setup(std::move(program))
    {
        if (compositor == "cage") {
            kiosk = std::make_unique<CageKiosk>();
            setup = kiosk->kiosk(setup);
            return;
        }
        std::map<std::string, std::string> environment;
        if (compositor == "weston") {
            weston = std::make_unique<WestonDesktop>(outputWidth, outputHeight);
            environment = weston->clientEnvironment();
        } else {
            if (compositor == "kwin_wayland")
                desktop = std::make_unique<KWinWaylandDesktop>(outputWidth, outputHeight);
            else if (compositor == "sway")
                desktop = std::make_unique<SwayDesktop>(outputWidth, outputHeight);
            else
                desktop = std::make_unique<LabwcDesktop>();
            environment = desktop->session();
            setup.user = desktop->user();
        }
        for (const auto& [name, value] : environment)
            setup.environment[name] = value;
    }

    std::unique_ptr<WestonDesktop> weston;
    std::unique_ptr<Desktop> desktop;
    std::unique_ptr<CageKiosk> kiosk;
    ProgramSetup setup;
};

std::optional<ProgramTiming> measure(const char* compositor, const SdlImplementation& sdl,
                                     double seconds)
{
    ProgramSetup program = setupFor(sdl);
    program.unset = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "DBUS_SESSION_BUS_ADDRESS",
                     "SDL_VIDEO_WAYLAND_ALLOW_LIBDECOR"};
    const Session session(compositor, program);
    std::string errors;
    const auto timing = timeProgram(session.setup, seconds, startTimeout, errors);
    if (timing)
        std::printf("%-13s %-12s %10.0f %10.1f\n", compositor, sdl.name, timing->firstFrameMs,
                    timing->framesPerSecond);
    else
        std::printf("%-13s %-12s no frame: %s\n", compositor, sdl.name, errors.c_str());
    std::fflush(stdout);
    return timing;
}

// "least / median / most" of the values.
std::string spread(std::vector<double> values, const char* format)
{
    if (values.empty())
        return "-";
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    const double median =
        values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    char text[96];
    const std::string pattern = std::string(format) + " / " + format + " / " + format;
    std::snprintf(text, sizeof text, pattern.c_str(), values.front(), median, values.back());
    return text;
}

}  // namespace

int main(int argc, char* argv[])
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 5;
    std::map<std::pair<std::string, const SdlImplementation*>, std::vector<ProgramTiming>> runs;
    std::printf("%-13s %-12s %10s %10s\n", "compositor", "sdl", "first ms", "fps");
    for (int round = 0; round < rounds; ++round)
        for (const char* compositor : compositors)
            for (const SdlImplementation& sdl : implementations)
                if (measured(compositor, sdl))
                    if (const auto timing = measure(compositor, sdl, seconds))
                        runs[{compositor, &sdl}].push_back(*timing);

    std::printf("\nover %d rounds, least / median / most:\n", rounds);
    std::printf("%-13s %-12s %-24s %s\n", "compositor", "sdl", "first ms", "fps");
    for (const char* compositor : compositors)
        for (const SdlImplementation& sdl : implementations) {
            if (!measured(compositor, sdl)) {
                std::printf("%-13s %-12s not measured here\n", compositor, sdl.name);
                continue;
            }
            std::vector<double> firstFrames, rates;
            for (const ProgramTiming& timing : runs[{compositor, &sdl}]) {
                firstFrames.push_back(timing.firstFrameMs);
                rates.push_back(timing.framesPerSecond);
            }
            std::printf("%-13s %-12s %-24s %s\n", compositor, sdl.name,
                        spread(firstFrames, "%.0f").c_str(), spread(rates, "%.1f").c_str());
        }
}
