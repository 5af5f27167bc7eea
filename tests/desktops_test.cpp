// desktops_test.cpp: the real program on the desktops people run, each started privately: the
// whole picture where that desktop puts it, the rest of the output black, and a key or SIGTERM
// ending the run with status 0 while the desktop stays up.
#include "support/program_fixture.h"  // gtest, before Xlib
#include "support/desktop.h"
#include "support/sway.h"

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

[[maybe_unused]] const SdlImplementation& classicSdl = implementations[0];
[[maybe_unused]] const SdlImplementation& compatSdl = implementations[1];

// The program in this desktop's session, whatever the test's own environment says about
// displays and drivers.
ProgramSetup setupIn(const SdlImplementation& sdl, const Desktop& desktop)
{
    ProgramSetup setup = setupFor(sdl);
    setup.unset = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "SDL12COMPAT_OPENGL_SCALING",
                   "SDL_VIDEO_WINDOW_POS", "SDL_VIDEO_CENTERED", "DBUS_SESSION_BUS_ADDRESS"};
    for (const auto& [name, value] : desktop.session())
        setup.environment[name] = value;
    setup.user = desktop.user();
    return setup;
}

// How the run is ended, with status 0 either way.
enum class Ending { Key, Sigterm };

struct DesktopCase {
    const char* name;
    std::function<std::unique_ptr<Desktop>()> start;
    const SdlImplementation* sdl;
    ScreenArea picture;  // where on the output's screenshot the whole picture must be
    bool scaled;         // by SDL or the compositor, from the 640 x 480 the program draws
};

struct EndingCase {
    const DesktopCase* desktop;
    Ending ending;
    std::string name() const
    {
        return std::string(desktop->name) + (ending == Ending::Key ? "Key" : "Sigterm");
    }
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name(); }

// A pointer a desktop draws over the picture's surroundings is allowed for.
constexpr long pointerPixels = 32 * 32;

class OnADesktop : public ::testing::TestWithParam<EndingCase> {};

TEST_P(OnADesktop, ShowsTheWholePictureAndEndsWithStatusZero)
{
    const DesktopCase& c = *GetParam().desktop;
    const std::unique_ptr<Desktop> desktop = c.start();
    RunningProgram program(setupIn(*c.sdl, *desktop));
    const auto report = [&] {
        return "the program printed: " + program.output() + "\non standard error: " +
               program.errors() + "\nthe desktop's log:\n" + desktop->log();
    };
    const ScreenArea output = desktop->output();
    const unsigned long uncovered = desktop->background();
    const auto shot = heldScreenshot([&] { return desktop->screenshot(); }, program,
                                     [&](const Screenshot& screen) {
        return pictureIn(screen, c.picture, uncovered);
    }, startTimeout);
    ASSERT_TRUE(shot && program.running()) << report();
    program.release();
    expectCoveredSymmetricPatternIn(*shot, c.picture, uncovered, c.scaled);
    EXPECT_LE(pixelsOtherThan(*shot, output, 0, c.picture), pointerPixels)
        << "the output is not black around the picture";

    if (GetParam().ending == Ending::Key)
        desktop->pressKey("space");
    else
        kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.waitForExit(exitTimeout), 0) << "signal " << program.signal() << "; "
                                                   << report();
    EXPECT_TRUE(desktop->running()) << "the desktop went down with the program; " << report();
}

// The picture of `width` x `height` in the middle of the output.
constexpr ScreenArea middleOf(ScreenArea output, int width, int height)
{
    return {output.x + (output.width - width) / 2, output.y + (output.height - height) / 2, width,
            height};
}

// sway's one output. The SDL2-based SDL draws natively on Wayland, scaled to 4:3 to the output's
// width; the classic one, through Xwayland, at its own size, switching no mode.
constexpr ScreenArea swayOutput{0, 0, 1280, 1024};

const std::vector<DesktopCase> desktopCases = {
    {"SwayNatively",
     [] { return std::make_unique<SwayDesktop>(swayOutput.width, swayOutput.height); },
     &compatSdl, middleOf(swayOutput, swayOutput.width, swayOutput.width * 3 / 4), true},
    {"SwayThroughXwayland",
     [] { return std::make_unique<SwayDesktop>(swayOutput.width, swayOutput.height); },
     &classicSdl, middleOf(swayOutput, 640, 480), false},
};

std::vector<EndingCase> endingCases()
{
    std::vector<EndingCase> cases;
    for (const DesktopCase& desktop : desktopCases)
        for (Ending ending : {Ending::Key, Ending::Sigterm})
            cases.push_back({&desktop, ending});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Desktops, OnADesktop, ::testing::ValuesIn(endingCases()),
                         [](const auto& info) { return info.param.name(); });

}  // namespace
