// program_test.cpp: the real program on a private X server, on both SDL 1.2 implementations,
// driven by key presses, pointer input and close requests sent through X.
// gtest comes before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include "support/program_fixture.h"

#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <thread>

namespace {

class StartupFailure : public ::testing::TestWithParam<SdlImplementation> {};

TEST_P(StartupFailure, NoVideoDevicePrintsMessageAWithoutLineBreak)
{
    ProgramSetup setup = setupFor(GetParam());
    setup.unset.push_back("DISPLAY");
    setup.environment["SDL_VIDEODRIVER"] = "no-such-driver";
    RunningProgram program(setup);
    EXPECT_EQ(program.waitForExit(exitTimeout), 1);
    EXPECT_EQ(program.output(),
              std::string("Impossible d'initializing SDL Video : ") + GetParam().noSuchDriverError);
    EXPECT_EQ(program.swaps(), 0);
}

TEST_P(StartupFailure, RefusedModePrintsMessageBWithLineBreak)
{
    ProgramSetup setup = setupFor(GetParam());
    setup.environment["SDL_VIDEODRIVER"] = "dummy";
    RunningProgram program(setup);
    EXPECT_EQ(program.waitForExit(exitTimeout), 1);
    EXPECT_EQ(program.output(), std::string("Impossible de cr\xC3\xA9" "er une fenetre : ") +
                                    GetParam().noOpenGlError + "\n");
    EXPECT_EQ(program.swaps(), 0);
}

// With nowhere to write the message, or a reader that never reads, the failures still end with 1.
TEST_P(StartupFailure, EndWithStatusOneWhateverStandardOutputIs)
{
    for (StandardOutput output : {StandardOutput::Closed, StandardOutput::UnreadPipe}) {
        for (const char* driver : {"no-such-driver", "dummy"}) {
            SCOPED_TRACE(driver);
            ProgramSetup setup = setupFor(GetParam());
            setup.unset.push_back("DISPLAY");
            setup.environment["SDL_VIDEODRIVER"] = driver;
            setup.standardOutput = output;
            RunningProgram program(setup);
            EXPECT_EQ(program.waitForExit(exitTimeout), 1) << "signal " << program.signal();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sdl, StartupFailure, ::testing::ValuesIn(implementations),
                         implementationName);

TEST_P(OnDisplay, OpensItsCaptionedWindowOverTheWholeScreen)
{
    auto program = start();
    const WindowInfo window = waitUntilDrawing(*program);
    EXPECT_TRUE(window.viewable);
    EXPECT_EQ(window.x, 0);
    EXPECT_EQ(window.y, 0);
    EXPECT_EQ(window.width, 640);
    EXPECT_EQ(window.height, 480);
    if (GetParam().setsIconTitle) {
        EXPECT_EQ(window.iconName, caption);
    }
    pressKey(x.display(), "a");
    EXPECT_EQ(program->waitForExit(exitTimeout), 0);
    EXPECT_EQ(program->output(), "");
}

struct Ending {
    const char* name;
    std::function<void(Display*, const WindowInfo&, RunningProgram&)> end;
};

const Ending endings[] = {
    {"KeyA", [](Display* d, const WindowInfo&, RunningProgram&) { pressKey(d, "a"); }},
    {"Escape", [](Display* d, const WindowInfo&, RunningProgram&) { pressKey(d, "Escape"); }},
    {"Space", [](Display* d, const WindowInfo&, RunningProgram&) { pressKey(d, "space"); }},
    {"ShiftAlone", [](Display* d, const WindowInfo&, RunningProgram&) { pressKey(d, "Shift_L"); }},
    {"CloseRequest",
     [](Display* d, const WindowInfo& w, RunningProgram&) { requestClose(d, w.id); }},
    {"Sigterm", [](Display*, const WindowInfo&, RunningProgram& p) { kill(p.pid(), SIGTERM); }},
    // The path the event storm below uses for key releases reaches the program too.
    {"SyntheticKeyPress",
     [](Display* d, const WindowInfo& w, RunningProgram&) { sendSyntheticKey(d, w.id, "a", true); }},
};

TEST_P(OnDisplay, EndsWithStatusZeroOnKeyPressCloseRequestOrSigterm)
{
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        auto program = start();
        const WindowInfo window = waitUntilDrawing(*program);
        ending.end(x.display(), window, *program);
        EXPECT_EQ(program->waitForExit(exitTimeout), 0) << "signal " << program->signal();
        EXPECT_EQ(program->output(), "");
    }
}

struct Distraction {
    const char* name;
    std::function<void(Display*)> send;
};

const Distraction distractions[] = {
    {"PointerMotion",
     [](Display* d) {
         for (int n = 0; n < 50; ++n)
             movePointer(d, 10 + 12 * n, 400 - 7 * n);
     }},
    {"MouseButtons",
     [](Display* d) {
         for (unsigned button = 1; button <= 5; ++button)
             clickButton(d, button);
     }},
    {"MotionBurst",
     [](Display* d) {
         for (int n = 0; n < 5000; ++n)
             movePointer(d, n % 640, (n * 7) % 480);
         XSync(d, False);
     }},
};

TEST_P(OnDisplay, PointerInputNeitherEndsNorStopsIt)
{
    auto program = start();
    waitUntilDrawing(*program);
    for (const Distraction& distraction : distractions) {
        SCOPED_TRACE(distraction.name);
        distraction.send(x.display());
        expectStillDrawing(*program);
    }
    pressKey(x.display(), "a");
    EXPECT_EQ(program->waitForExit(exitTimeout), 0);
}

// A key already down when the program starts reaches it only as a release.
TEST_P(OnDisplay, KeyReleaseDoesNotEndIt)
{
    holdKey(x.display(), "b");
    auto program = start();
    waitUntilDrawing(*program);
    releaseKey(x.display(), "b");
    expectStillDrawing(*program);
    pressKey(x.display(), "a");
    EXPECT_EQ(program->waitForExit(exitTimeout), 0);
}

TEST_P(OnDisplay, EventStormIsDrainedAndDrawingGoesOn)
{
    auto program = start();
    const WindowInfo window = waitUntilDrawing(*program);
    Display* d = x.display();
    for (int n = 0; n < 4000; ++n) {
        movePointer(d, n % 640, (n * 7) % 480);
        movePointer(d, 320, 240);
        clickButton(d, 1 + n % 5);  // a press and a release
        sendSyntheticKey(d, window.id, "b", false);
        if (n % 500 == 0)
            XSync(d, False);
    }
    XSync(d, False);
    expectStillDrawing(*program);
    pressKey(d, "a");
    EXPECT_EQ(program->waitForExit(exitTimeout), 0);
}

// Losing the display is not one of the failures the program reports; it must still end promptly
// rather than hang or spin. Xlib's own handler reports the lost connection and exits with 1.
TEST_P(OnDisplay, EndsPromptlyWhenTheDisplayIsLost)
{
    auto program = start();
    waitUntilDrawing(*program);
    x.kill();
    const auto status = program->waitForExit(5);
    ASSERT_FALSE(program->running()) << "still running 5 s after the X server ended";
    EXPECT_EQ(program->signal(), 0);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(program->output(), "");
    std::cout << "[ lost display ] status " << (status ? *status : -1) << ", standard error: "
              << program->errors() << std::endl;
}

TEST_P(OnDisplay, IgnoresItsArguments)
{
    // One argument can be at most 128 KiB on Linux; a megabyte comes as eight of those.
    const std::string largest(128 * 1024 - 1, 'x');
    const std::vector<std::vector<std::string>> argumentLists = {
        {"--help"},
        {"", ""},
        {"\xff\xfe not UTF-8 \xc3\x28", "-fullscreen", "640", "480"},
        std::vector<std::string>(10000, "argument"),
        std::vector<std::string>(8, largest),
    };
    for (const auto& arguments : argumentLists) {
        SCOPED_TRACE(arguments.front().substr(0, 20) + " (" + std::to_string(arguments.size()) +
                     " arguments)");
        auto program = start(arguments);
        waitUntilDrawing(*program);
        pressKey(x.display(), "a");
        EXPECT_EQ(program->waitForExit(exitTimeout), 0);
        EXPECT_EQ(program->output(), "");
    }
}

// The largest channel difference between a pixel and its image across a centre line, over the
// whole screen, and the share of pixels that differ at all noticeably.
struct Asymmetry {
    int worst = 0;
    double noticeableShare = 0;
};

Asymmetry mirrorAsymmetry(const Screenshot& shot, bool acrossVertical)
{
    Asymmetry a;
    long noticeable = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const unsigned char* p = shot.at(x, y);
            const unsigned char* q = acrossVertical ? shot.at(shot.width - 1 - x, y)
                                                    : shot.at(x, shot.height - 1 - y);
            int distance = 0;
            for (int c = 0; c < 3; ++c)
                distance = std::max(distance, std::abs(p[c] - q[c]));
            a.worst = std::max(a.worst, distance);
            noticeable += distance > 2;
        }
    a.noticeableShare = double(noticeable) / (shot.width * shot.height);
    return a;
}

TEST_P(OnDisplay, ScreenShowsAVariedSymmetricPatternOverTheWholeScreen)
{
    const unsigned long magenta = 0xff00ff;
    paintRoot(x.display(), magenta);
    auto program = start();
    waitUntilDrawing(*program);
    program->waitForSwaps(program->swaps(), 30, startTimeout);
    kill(program->pid(), SIGSTOP);
    const Screenshot shot = takeScreenshot(x.display());
    kill(program->pid(), SIGCONT);

    ASSERT_EQ(shot.width, 640);
    ASSERT_EQ(shot.height, 480);
    long uncovered = 0;
    std::set<unsigned> colours;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const unsigned char* p = shot.at(x, y);
            uncovered += p[0] == 255 && p[1] == 0 && p[2] == 255;
            colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
        }
    EXPECT_LT(uncovered, 640 * 480 / 100);
    EXPECT_GT(colours.size(), 1000u);

    // Each strip along an edge of the screen shows the pattern too, not a border.
    const struct {
        const char* name;
        int x0, y0, x1, y1;
    } edges[] = {{"left", 0, 0, 8, 480},
                 {"right", 632, 0, 640, 480},
                 {"top", 0, 0, 640, 8},
                 {"bottom", 0, 472, 640, 480}};
    for (const auto& edge : edges) {
        std::set<unsigned> edgeColours;
        for (int y = edge.y0; y < edge.y1; ++y)
            for (int x = edge.x0; x < edge.x1; ++x) {
                const unsigned char* p = shot.at(x, y);
                edgeColours.insert(p[0] << 16 | p[1] << 8 | p[2]);
            }
        EXPECT_GT(edgeColours.size(), 50u) << edge.name;
    }

    for (bool acrossVertical : {true, false}) {
        const Asymmetry a = mirrorAsymmetry(shot, acrossVertical);
        EXPECT_LE(a.worst, 8) << (acrossVertical ? "left-right" : "top-bottom");
        EXPECT_LT(a.noticeableShare, 0.001) << (acrossVertical ? "left-right" : "top-bottom");
    }

    pressKey(x.display(), "a");
    EXPECT_EQ(program->waitForExit(exitTimeout), 0);
}

INSTANTIATE_TEST_SUITE_P(Sdl, OnDisplay, ::testing::ValuesIn(implementations),
                         implementationName);

}  // namespace
