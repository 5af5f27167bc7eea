// program_timing.h: the real program's time from its start to its first frame, and its frame rate
// once warmed up, as the benchmarks that run it on a display measure them.
#pragma once

#include "support/program.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>

struct ProgramTiming {
    double firstFrameMs;
    double framesPerSecond;
};

// Runs the program as set up and measures it, its frame rate over `seconds`; nothing when it
// presents no frame within `startSeconds`, what it wrote on standard error then in `errors`.
inline std::optional<ProgramTiming> timeProgram(const ProgramSetup& setup, double seconds,
                                                double startSeconds, std::string& errors)
{
    using Clock = std::chrono::steady_clock;
    constexpr double warmUpSeconds = 2;
    const auto started = Clock::now();
    RunningProgram program(setup);
    if (!program.waitForSwaps(0, 1, startSeconds)) {
        errors = program.errors();
        return std::nullopt;
    }
    const double firstFrame = std::chrono::duration<double>(Clock::now() - started).count();
    std::this_thread::sleep_for(std::chrono::duration<double>(warmUpSeconds));
    const long before = program.swaps();
    const auto from = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long frames = program.swaps() - before;
    const double elapsed = std::chrono::duration<double>(Clock::now() - from).count();
    return ProgramTiming{firstFrame * 1000, frames / elapsed};
}
