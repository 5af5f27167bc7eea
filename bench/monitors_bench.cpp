// monitors_bench.cpp: the real program on Xorg's dummy driver with one monitor and with two (the
// primary on the right), on each SDL 1.2: the time from its start to its first frame, and its
// frame rate. Prints one line a run. Usage: monitors_bench [ROUNDS] [SECONDS]
#include "support/program_fixture.h"  // gtest, before Xlib
#include "support/display_stacks.h"
#include "program_timing.h"

#include <cstdio>
#include <cstdlib>

namespace {

struct Layout {
    const char* name;
    std::vector<MonitorPlacement> monitors;  // none: the server's one monitor
};

const Layout layouts[] = {
    {"one monitor", {}},
    {"two monitors", {{"DUMMY0", 1920, 1080, 0, 0, false}, {"DUMMY1", 1280, 1024, 1920, 0, true}}},
};

void measure(const Layout& layout, const SdlImplementation& sdl, double seconds)
{
    auto xorg = layout.monitors.empty() ? std::make_unique<XorgWithModes>()
                                        : std::make_unique<XorgWithModes>(layout.monitors, true);
    ProgramSetup setup = setupFor(sdl);
    setup.environment["DISPLAY"] = xorg->x().name();
    std::string errors;
    if (const auto timing = timeProgram(setup, seconds, startTimeout, errors))
        std::printf("%-14s %-12s %10.0f %10.1f\n", layout.name, sdl.name, timing->firstFrameMs,
                    timing->framesPerSecond);
    else
        std::printf("%-14s %-12s no frame: %s\n", layout.name, sdl.name, errors.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[])
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 5;
    std::printf("%-14s %-12s %10s %10s\n", "layout", "sdl", "first ms", "fps");
    for (int round = 0; round < rounds; ++round)
        for (const Layout& layout : layouts)
            for (const SdlImplementation& sdl : implementations)
                measure(layout, sdl, seconds);
}
