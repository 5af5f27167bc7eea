// sway_bench.cpp: the real program on two Wayland compositors drawing in software, each with one
// output of the same size: sway (its headless back end) and weston (its X11 back end on Xvfb), on
// each SDL 1.2: natively on Wayland for the SDL2-based one, through Xwayland for the classic one.
// Prints, a line a run, the time from its start to its first frame, and its frame rate.
// Usage: sway_bench [ROUNDS] [SECONDS]
#include "support/program_fixture.h"  // gtest, before Xlib
#include "support/display_stacks.h"
#include "support/sway.h"
#include "program_timing.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int outputWidth = 1280, outputHeight = 1024;

// Where the program runs: the environment of a compositor's session and the user it runs as.
struct Session {
    std::map<std::string, std::string> environment;
    std::optional<UserIds> user;
};

void measure(const char* compositor, const Session& session, const SdlImplementation& sdl,
             double seconds)
{
    ProgramSetup setup = setupFor(sdl);
    for (const auto& [name, value] : session.environment)
        setup.environment[name] = value;
    setup.user = session.user;
    std::string errors;
    if (const auto timing = timeProgram(setup, seconds, startTimeout, errors))
        std::printf("%-8s %-12s %10.0f %10.1f\n", compositor, sdl.name, timing->firstFrameMs,
                    timing->framesPerSecond);
    else
        std::printf("%-8s %-12s no frame: %s\n", compositor, sdl.name, errors.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[])
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 5;
    std::printf("%-8s %-12s %10s %10s\n", "desktop", "sdl", "first ms", "fps");
    for (int round = 0; round < rounds; ++round)
        for (const SdlImplementation& sdl : implementations) {
            {
                SwayDesktop sway(outputWidth, outputHeight);
                measure("sway", {sway.session(), sway.user()}, sdl, seconds);
            }
            {
                WestonDesktop weston(outputWidth, outputHeight);
                measure("weston", {weston.clientEnvironment(), std::nullopt}, sdl, seconds);
            }
        }
}
