// desktops_bench.cpp: the real program on two Wayland compositors, each in a window of a private
// Xvfb of the same size (weston with its pixman renderer, KWin with what it finds there), on each
// SDL 1.2 (the classic one through Xwayland, the SDL2-based one natively): the time from its
// start to its first frame, and its frame rate. Prints one line a run, then the least, the median
// and the most of each over the rounds. Usage: desktops_bench [ROUNDS] [SECONDS]
#include "support/program_fixture.h"  // gtest, before Xlib
#include "support/display_stacks.h"
#include "support/kwin_wayland.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int outputWidth = 1280, outputHeight = 1024;
constexpr double warmUpSeconds = 2;

enum class Compositor { Weston, KWin };
const char* nameOf(Compositor compositor)
{
    return compositor == Compositor::Weston ? "weston" : "kwin_wayland";
}

// The compositor, started for one run, and the environment of a program in its session.
class Session {
public:
    explicit Session(Compositor compositor)
    {
        if (compositor == Compositor::Weston)
            weston = std::make_unique<WestonDesktop>(outputWidth, outputHeight);
        else
            kwin = std::make_unique<KWinWaylandDesktop>(outputWidth, outputHeight);
    }
    std::map<std::string, std::string> environment() const
    {
        return weston ? weston->clientEnvironment() : kwin->session();
    }

private:
    std::unique_ptr<WestonDesktop> weston;
    std::unique_ptr<KWinWaylandDesktop> kwin;
};

struct Figures {
    double firstFrameMs = 0;
    double framesPerSecond = 0;
};

// Nothing when the program showed no frame.
std::optional<Figures> measure(Compositor compositor, const SdlImplementation& sdl,
                               double seconds)
{
    const Session session(compositor);
    ProgramSetup setup = setupFor(sdl);
    setup.unset = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "DBUS_SESSION_BUS_ADDRESS"};
    for (const auto& [name, value] : session.environment())
        setup.environment[name] = value;
    const auto started = std::chrono::steady_clock::now();
    RunningProgram program(setup);
    if (!program.waitForSwaps(0, 1, startTimeout)) {
        std::printf("%-13s %-12s no frame: %s\n", nameOf(compositor), sdl.name,
                    program.errors().c_str());
        return std::nullopt;
    }
    Figures figures;
    figures.firstFrameMs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() * 1000;
    std::this_thread::sleep_for(std::chrono::duration<double>(warmUpSeconds));
    const long before = program.swaps();
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long frames = program.swaps() - before;
    figures.framesPerSecond =
        frames / std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    std::printf("%-13s %-12s %10.0f %10.1f\n", nameOf(compositor), sdl.name, figures.firstFrameMs,
                figures.framesPerSecond);
    std::fflush(stdout);
    return figures;
}

// "least / median / most" of the values.
std::string spread(std::vector<double> values, const char* format)
{
    if (values.empty())
        return "-";
    std::sort(values.begin(), values.end());
    const double median = values.size() % 2 ? values[values.size() / 2]
                                            : (values[values.size() / 2 - 1] +
                                               values[values.size() / 2]) / 2;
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
    const Compositor compositors[] = {Compositor::Weston, Compositor::KWin};
    std::map<std::pair<Compositor, const SdlImplementation*>, std::vector<Figures>> runs;
    std::printf("%-13s %-12s %10s %10s\n", "compositor", "sdl", "first ms", "fps");
    for (int round = 0; round < rounds; ++round)
        for (Compositor compositor : compositors)
            for (const SdlImplementation& sdl : implementations)
                if (const auto figures = measure(compositor, sdl, seconds))
                    runs[{compositor, &sdl}].push_back(*figures);

    std::printf("\nover %d rounds, least / median / most:\n", rounds);
    std::printf("%-13s %-12s %-24s %s\n", "compositor", "sdl", "first ms", "fps");
    for (Compositor compositor : compositors)
        for (const SdlImplementation& sdl : implementations) {
            std::vector<double> firstFrames, rates;
            for (const Figures& figures : runs[{compositor, &sdl}]) {
                firstFrames.push_back(figures.firstFrameMs);
                rates.push_back(figures.framesPerSecond);
            }
            std::printf("%-13s %-12s %-24s %s\n", nameOf(compositor), sdl.name,
                        spread(firstFrames, "%.0f").c_str(), spread(rates, "%.1f").c_str());
        }
}
