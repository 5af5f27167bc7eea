// program_test.cpp: the real program on a private X server, on both SDL 1.2 implementations,
// driven by key presses, pointer input and close requests sent through X.
#include "support/program_fixture.h"
#include "support/screen_checks.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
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

// With nowhere to write the message, a reader that never reads or one that has gone (where the
// write would raise SIGPIPE), the failures still end with 1.
TEST_P(StartupFailure, EndWithStatusOneWhateverStandardOutputIs)
{
    for (StandardOutput output :
         {StandardOutput::Closed, StandardOutput::UnreadPipe, StandardOutput::ReaderGone}) {
        for (const char* driver : {"no-such-driver", "dummy"}) {
            SCOPED_TRACE(std::string(driver) + ", standard output of kind " +
                         std::to_string(static_cast<int>(output)));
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

// Without its driver (a missing file, or no address space left to map it) Mesa asks the server
// for an indirect context, which Xvfb refuses: message B, not Xlib's own exit.
// LIBGL_ALWAYS_INDIRECT asks for that context straight away on every Mesa; newer ones no longer
// read the driver path from LIBGL_DRIVERS_PATH.
TEST_P(OnDisplay, AGlDriverThatCannotLoadPrintsMessageB)
{
    ProgramSetup setup = setupFor(GetParam());
    setup.environment["DISPLAY"] = x.name();
    setup.environment["LIBGL_ALWAYS_INDIRECT"] = "1";
    RunningProgram program(setup);
    EXPECT_EQ(program.waitForExit(exitTimeout), 1) << "signal " << program.signal();
    const std::string output = program.output();
    EXPECT_EQ(output.rfind("Impossible de cr\xC3\xA9" "er une fenetre : ", 0), 0u)
        << output << "\nstandard error: " << program.errors();
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(output.back(), '\n');
    EXPECT_EQ(program.swaps(), 0);
    std::cout << "[ no GL driver ] " << output << std::flush;
}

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

// A key already down when the program starts reaches it only as a release. The server must not
// repeat the held key meanwhile: a repeat is a key press.
TEST_P(OnDisplay, KeyReleaseDoesNotEndIt)
{
    XAutoRepeatOff(x.display());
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

TEST_P(OnDisplay, ScreenShowsAVariedSymmetricPatternOverTheWholeScreen)
{
    paintRoot(x.display(), magenta);
    auto program = start();
    waitUntilDrawing(*program);
    program->waitForSwaps(program->swaps(), 30, startTimeout);
    kill(program->pid(), SIGSTOP);
    const Screenshot shot = takeScreenshot(x.display());
    kill(program->pid(), SIGCONT);

    expectCoveredSymmetricPattern(shot, magenta);

    pressKey(x.display(), "a");
    EXPECT_EQ(program->waitForExit(exitTimeout), 0);
}

INSTANTIATE_TEST_SUITE_P(Sdl, OnDisplay, ::testing::ValuesIn(implementations),
                         implementationName);

// --- A frame that never returns ---------------------------------------------------------------

using Clock = std::chrono::steady_clock;

constexpr long framesBeforeStuck = 5;  // the stuck-frame library's default
constexpr double endingBound = 3;      // seconds from the first ending signal to the end

struct ForcedEnding {
    const char* name;
    std::vector<int> signals;  // sent in this order, a third of a second apart
    int endSignal;             // the signal the process is killed by
    double bound;              // seconds from the last signal to the end
};

const ForcedEnding forcedEndings[] = {
    {"Sigterm", {SIGTERM}, SIGTERM, endingBound},
    {"Sigint", {SIGINT}, SIGINT, endingBound},
    {"Sighup", {SIGHUP}, SIGHUP, endingBound},
    // A second ending signal ends it at once, long before the first one's bound.
    {"SigtermThenSighup", {SIGTERM, SIGHUP}, SIGHUP, 1},
    {"SigintTwice", {SIGINT, SIGINT}, SIGINT, 1},
};

class StuckFrame : public OnDisplay {};

// The quit request that SDL makes of an ending signal is never read while a frame hangs; the
// process still ends within the bound, killed by the signal, as if the program had not caught it.
TEST_P(StuckFrame, EndingSignalsStillEndTheProcessWithinTheBound)
{
    for (const ForcedEnding& ending : forcedEndings) {
        SCOPED_TRACE(ending.name);
        ProgramSetup setup = setupFor(GetParam());
        setup.environment["DISPLAY"] = x.name();
        setup.preloads = {stuckFrameLibrary()};
        RunningProgram program(setup);
        ASSERT_TRUE(program.waitForSwaps(0, framesBeforeStuck, startTimeout))
            << program.output() << program.errors();
        EXPECT_FALSE(program.waitForExit(0.5).has_value()) << "ended without a signal";
        ASSERT_EQ(program.swaps(), framesBeforeStuck) << "the frame did not get stuck";

        const auto first = Clock::now();
        auto last = first;
        for (size_t n = 0; n < ending.signals.size(); ++n) {
            if (n > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(333));
            last = Clock::now();
            kill(program.pid(), ending.signals[n]);
        }
        waitUntil(exitTimeout, [&] { return !program.running(); });
        const double sinceFirst = std::chrono::duration<double>(Clock::now() - first).count();
        const double sinceLast = std::chrono::duration<double>(Clock::now() - last).count();
        ASSERT_FALSE(program.running()) << "still running " << exitTimeout << " s after the signal";
        EXPECT_EQ(program.signal(), ending.endSignal);
        EXPECT_LE(sinceLast, ending.bound);
        EXPECT_LE(sinceFirst, endingBound);
        EXPECT_EQ(program.output(), "");
        std::cout << "[ " << GetParam().name << " " << ending.name << " ] ended by signal "
                  << program.signal() << " " << sinceFirst << " s after the first signal, "
                  << sinceLast << " s after the last" << std::endl;
    }
}

INSTANTIATE_TEST_SUITE_P(Sdl, StuckFrame, ::testing::ValuesIn(implementations),
                         implementationName);

}  // namespace
