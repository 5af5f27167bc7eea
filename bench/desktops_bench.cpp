// desktops_bench.cpp: the real program on three Wayland compositors drawing in software, each
// with one output of the same size: weston (its X11 back end on a private Xvfb, pixman), KWin (in
// a window of a private Xvfb) and sway (its headless back end, pixman); on each SDL 1.2, the
// classic one through Xwayland, the SDL2-based one natively. Measures the time from its start to
// its first frame, and its frame rate; prints one line a run, then the least, the median and the
// most of each over the rounds. Usage: desktops_bench [ROUNDS] [SECONDS]
#include "support/program_fixture.h"  // gtest, before Xlib
#include "support/display_stacks.h"
#include "support/kwin_wayland.h"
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

const char* const compositors[] = {"weston", "kwin_wayland", "sway"};

// A compositor, started for one run: the environment of a program in its session and the user it
// runs as there.
struct Session {
    explicit Session(const std::string& compositor)
    {
        if (compositor == "weston") {
            weston = std::make_unique<WestonDesktop>(outputWidth, outputHeight);
            environment = weston->clientEnvironment();
            return;
        }
        if (compositor == "kwin_wayland")
            desktop = std::make_unique<KWinWaylandDesktop>(outputWidth, outputHeight);
        else
            desktop = std::make_unique<SwayDesktop>(outputWidth, outputHeight);
        environment = desktop->session();
        user = desktop->user();
    }

    std::unique_ptr<WestonDesktop> weston;
    std::unique_ptr<Desktop> desktop;
    std::map<std::string, std::string> environment;
    std::optional<UserIds> user;
};

std::optional<ProgramTiming> measure(const char* compositor, const SdlImplementation& sdl,
                                     double seconds)
{
    const Session session(compositor);
    ProgramSetup setup = setupFor(sdl);
    setup.unset = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "DBUS_SESSION_BUS_ADDRESS"};
    for (const auto& [name, value] : session.environment)
        setup.environment[name] = value;
    setup.user = session.user;
    std::string errors;
    const auto timing = timeProgram(setup, seconds, startTimeout, errors);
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
                if (const auto timing = measure(compositor, sdl, seconds))
                    runs[{compositor, &sdl}].push_back(*timing);

    std::printf("\nover %d rounds, least / median / most:\n", rounds);
    std::printf("%-13s %-12s %-24s %s\n", "compositor", "sdl", "first ms", "fps");
    for (const char* compositor : compositors)
        for (const SdlImplementation& sdl : implementations) {
            std::vector<double> firstFrames, rates;
            for (const ProgramTiming& timing : runs[{compositor, &sdl}]) {
                firstFrames.push_back(timing.firstFrameMs);
                rates.push_back(timing.framesPerSecond);
            }
            std::printf("%-13s %-12s %-24s %s\n", compositor, sdl.name,
                        spread(firstFrames, "%.0f").c_str(), spread(rates, "%.1f").c_str());
        }
}
