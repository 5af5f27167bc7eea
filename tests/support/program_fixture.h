// program_fixture.h: what the tests of the running program share: the SDL 1.2 implementations
// they run it on, and a fixture with a private X server.
#pragma once

// gtest comes before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include "support/program.h"
#include "support/x_server.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

inline const std::string caption = "Lumevra (https://lumevra.example.org)";
inline constexpr double startTimeout = 20;
inline constexpr double exitTimeout = 10;

// The two SDL 1.2 implementations tell themselves apart by the version they report: the classic
// library's last release is 1.2.15; the SDL2-based one numbers its releases from 1.2.50 on.
enum class SdlKind { Classic, Sdl2Based };
inline constexpr int firstSdl2BasedPatch = 50;

struct SdlImplementation {
    const char* name;
    SdlKind kind;
    bool setsIconTitle;
    // SDL's own error texts for the two start-up failures the tests provoke.
    const char* noSuchDriverError;
    const char* noOpenGlError;
};

inline const SdlImplementation implementations[] = {
    {"ClassicSdl", SdlKind::Classic, true, "No available video device", "OpenGL not available"},
    {"Sdl12Compat", SdlKind::Sdl2Based, false, "no-such-driver not available",
     "OpenGL support is either not configured in SDL or not available in current SDL video "
     "driver (dummy) or platform"},
};

// Names the implementation in test listings instead of dumping its bytes.
inline void PrintTo(const SdlImplementation& sdl, std::ostream* out) { *out << sdl.name; }

inline std::string implementationName(const ::testing::TestParamInfo<SdlImplementation>& info)
{
    return info.param.name;
}

// Where the tests look for each implementation, in order; empty: wherever the program's own link
// leads. Which one a directory holds is asked of the library there, never read off its path.
inline std::vector<std::string> sdlLibraryDirectories()
{
    std::vector<std::string> directories{""};
    std::stringstream list(LUMEVRA_SDL_LIBRARY_DIRS);  // separated by ':'
    for (std::string directory; std::getline(list, directory, ':');)
        if (!directory.empty())
            directories.push_back(directory);
    return directories;
}

inline ProgramSetup withLibraryDirectory(ProgramSetup setup, const std::string& directory)
{
    if (!directory.empty())
        setup.environment["LD_LIBRARY_PATH"] = directory;
    return setup;
}

// The version the SDL 1.2 found through `directory` reports ("1.2.15"), or what went wrong.
inline std::string probeSdlVersion(const std::string& directory)
{
    ProgramSetup setup;
    setup.executable = LUMEVRA_SDL_PROBE;
    RunningProgram probe(withLibraryDirectory(setup, directory));
    if (probe.waitForExit(exitTimeout) != 0)
        return "no answer (" + probe.errors() + ")";
    std::string version = probe.output();
    if (!version.empty() && version.back() == '\n')
        version.pop_back();
    return version;
}

// The same, asked once per directory in a test process rather than once per test.
inline std::string reportedSdlVersion(const std::string& directory)
{
    static std::map<std::string, std::string> versions;
    auto known = versions.find(directory);
    if (known == versions.end())
        known = versions.emplace(directory, probeSdlVersion(directory)).first;
    return known->second;
}

inline bool reportsKind(const std::string& version, SdlKind kind)
{
    int major = 0, minor = 0, patch = 0;
    if (std::sscanf(version.c_str(), "%d.%d.%d", &major, &minor, &patch) != 3 || major != 1 ||
        minor != 2)
        return false;
    return (patch >= firstSdl2BasedPatch) == (kind == SdlKind::Sdl2Based);
}

// The first library directory whose SDL 1.2 is `sdl`; the test fails, naming what each
// directory holds, when none is.
inline std::string libraryDirectoryOf(const SdlImplementation& sdl)
{
    std::string seen;
    for (const std::string& directory : sdlLibraryDirectories()) {
        const std::string version = reportedSdlVersion(directory);
        if (reportsKind(version, sdl.kind)) {
            ::testing::Test::RecordProperty("sdl_version", version);
            return directory;
        }
        seen += "\n  " + (directory.empty() ? std::string("(the program's own link)") : directory) +
                ": " + version;
    }
    throw std::runtime_error(std::string("no library directory holds the ") + sdl.name +
                             " SDL 1.2; they hold:" + seen +
                             "\n(where Debian packages no classic SDL 1.2, scripts/test.sh builds "
                             "one with scripts/build-classic-sdl.sh)");
}

inline ProgramSetup setupFor(const SdlImplementation& sdl)
{
    return withLibraryDirectory(ProgramSetup{}, libraryDirectoryOf(sdl));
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

