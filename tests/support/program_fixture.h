// program_fixture.h: what the tests of the running program share: the SDL 1.2 implementations
// they run it on, and a fixture with a private X server.
#pragma once

// gtest comes before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include "support/program.h"
#include "support/x_server.h"

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

inline const std::string caption = "Lumevra (https://lumevra.example.org)";
inline constexpr double startTimeout = 20;
inline constexpr double exitTimeout = 10;

struct SdlImplementation {
    const char* name;
    const char* libraryDirectory;  // empty: the one the program is linked with
    bool setsIconTitle;
    // SDL's own error texts for the two start-up failures the tests provoke.
    const char* noSuchDriverError;
    const char* noOpenGlError;
};

inline const SdlImplementation implementations[] = {
    {"ClassicSdl", "", true, "No available video device", "OpenGL not available"},
    {"Sdl12Compat", LUMEVRA_SDL12_COMPAT_DIR, false, "no-such-driver not available",
     "OpenGL support is either not configured in SDL or not available in current SDL video "
     "driver (dummy) or platform"},
};

// Names the implementation in test listings instead of dumping its bytes.
inline void PrintTo(const SdlImplementation& sdl, std::ostream* out) { *out << sdl.name; }

inline std::string implementationName(const ::testing::TestParamInfo<SdlImplementation>& info)
{
    return info.param.name;
}

inline ProgramSetup setupFor(const SdlImplementation& sdl)
{
    ProgramSetup setup;
    if (*sdl.libraryDirectory)
        setup.environment["LD_LIBRARY_PATH"] = sdl.libraryDirectory;
    return setup;
}

// One private X server per test, the pointer over the middle of the screen.
class OnDisplay : public ::testing::TestWithParam<SdlImplementation> {
protected:
    void SetUp() override { movePointer(x.display(), 320, 240); }

    std::unique_ptr<RunningProgram> start(std::vector<std::string> arguments = {})
    {
        ProgramSetup setup = setupFor(GetParam());
        setup.environment["DISPLAY"] = x.name();
        setup.arguments = std::move(arguments);
        return std::make_unique<RunningProgram>(setup);
    }

    // Waits until the program's window is up and it has presented a few frames.
    WindowInfo waitUntilDrawing(RunningProgram& program)
    {
        WindowInfo window{};
        bool drawing = false;
        waitUntil(startTimeout, [&] {
            const auto windows = windowsNamed(x.display(), caption);
            drawing = !windows.empty() && windows.front().viewable && program.swaps() >= 3;
            if (drawing)
                window = windows.front();
            return drawing || !program.running();
        }, std::chrono::milliseconds(20));
        if (!drawing)
            ADD_FAILURE() << "the program showed no window with frames; it printed: "
                          << program.output() << "\nand on standard error: " << program.errors();
        return window;
    }

    // The program is still running and presents new frames.
    void expectStillDrawing(RunningProgram& program)
    {
        EXPECT_FALSE(program.waitForExit(0.5).has_value()) << "the program ended";
        EXPECT_TRUE(program.waitForSwaps(program.swaps(), 5, startTimeout)) << "no new frames";
    }

    PrivateXServer x;
};

