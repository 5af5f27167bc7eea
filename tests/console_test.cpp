// console_test.cpp: the program on the console, with no X and no Wayland, through KMS/DRM, in
// Debian 12 and Debian 13 machines booted under qemu with each of two virtual GPUs
// (tests/support/booted_machine.h). The program is started as a person starts it, typed at the
// shell on tty1; the screen is read through qemu and keys are typed on the machine's keyboard.
// Also wayfire, a desktop that draws on the console's GPU, started at tty1 the same way, with the
// program started in its session.
#include <gtest/gtest.h>

#include "support/booted_machine.h"
#include "support/console_program.h"
#include "support/screen_checks.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Machine {
    const char* name;
    const char* suite;
    std::string sdl2BasedEnvironment;  // what selects the SDL2-based SDL 1.2 there
    bool hasClassicSdl;                // the classic SDL 1.2 is the default there
    const char* wayfireVersion;        // of the machine's wayfire flavour
    bool wayfireNeedsThePrimaryNode;   // wayfire crashes there on the GPU's render node
};

const Machine debian12{"Debian12", "bookworm",
                       "LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu/sdl12-compat", true, "0.7.4",
                       true};
const Machine debian13{"Debian13", "trixie", "", false, "0.9.0", false};

struct GpuKind {
    const char* name;
    Gpu gpu;
};

const GpuKind bochs{"Bochs", Gpu::Bochs};
const GpuKind virtio{"Virtio", Gpu::Virtio};

struct ConsoleCase {
    const Machine* machine;
    const GpuKind* gpu;
};

void PrintTo(const ConsoleCase& c, std::ostream* out) { *out << c.machine->name << c.gpu->name; }

std::string caseName(const ::testing::TestParamInfo<ConsoleCase>& info)
{
    return std::string(info.param.machine->name) + info.param.gpu->name;
}

const std::vector<ConsoleCase> everyMachineAndGpu = {
    {&debian12, &bochs}, {&debian12, &virtio}, {&debian13, &bochs}, {&debian13, &virtio}};

const std::string videoFailure = "Impossible d'initializing SDL Video : ";

constexpr double startTimeout = 120;  // seconds: SDL, EGL and llvmpipe start under emulation
constexpr double exitTimeout = 30;
constexpr double promptExit = 20;     // a refusal at start, under emulation
constexpr double settleTimeout = 30;
// The watchdog ends a stuck run 2 s after the signal on a host; the machine's clock runs as
// usual, its processor far slower.
constexpr double stuckExitTimeout = 10;

// Where screenshots of failed checks are left, to be looked at (docs/testing.md).
std::string keptScreenshot(const Screenshot& shot, const std::string& name)
{
    const std::filesystem::path machines(LUMEVRA_CONSOLE_MACHINES);
    return keepScreenshot(shot, machines.parent_path() / "console-screens", name);
}

std::string testName()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
}

// What tty1 holds: its text, row by row, its cursor, and which terminal is in front.
struct ConsoleText {
    int rows = 0, columns = 0, cursorX = 0, cursorY = 0, active = 0;
    std::vector<std::string> lines;  // trailing blanks removed

    bool blankFrom(size_t row) const
    {
        return std::all_of(lines.begin() + static_cast<long>(std::min(row, lines.size())),
                           lines.end(), [](const std::string& l) { return l.empty(); });
    }
};

ConsoleText consoleText(BootedMachine& machine)
{
    const std::string out =
        machine.output("od -An -tu1 -N4 /dev/vcsa1 && fgconsole && cat /dev/vcs1");
    std::istringstream in(out);
    ConsoleText text;
    in >> text.rows >> text.columns >> text.cursorX >> text.cursorY >> text.active;
    in.get();
    std::string cells((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (int row = 0; row < text.rows; ++row) {
        std::string line = cells.substr(static_cast<size_t>(row * text.columns),
                                        static_cast<size_t>(text.columns));
        line.erase(line.find_last_not_of(' ') + 1);
        text.lines.push_back(line);
    }
    return text;
}

std::string shown(const ConsoleText& text)
{
    std::string all;
    for (const std::string& line : text.lines)
        if (!line.empty())
            all += "  |" + line + "\n";
    return "tty" + std::to_string(text.active) + " in front, tty1 holds:\n" + all;
}

// How many pixels two screenshots of one size differ in; all of them where the sizes differ.
long differingPixels(const Screenshot& a, const Screenshot& b)
{
    if (a.width != b.width || a.height != b.height)
        return long(std::max(a.width * a.height, b.width * b.height));
    long differing = 0;
    for (size_t i = 0; i < a.rgb.size(); i += 3)
        differing += !std::equal(&a.rgb[i], &a.rgb[i] + 3, &b.rgb[i]);
    return differing;
}

// A machine booted for the case, with the program typed at tty1's shell, and what the console
// must look like after each run.
class BootedConsole : public ::testing::TestWithParam<ConsoleCase> {
protected:
    void SetUp() override { boot(machineSetup()); }

    // How the suite boots its machine, beyond the release and the GPU.
    virtual MachineSetup machineSetup() { return {}; }

    void boot(MachineSetup setup)
    {
        if (setup.image.empty())
            setup.image = machineImage(GetParam().machine->suite);
        setup.gpu = GetParam().gpu->gpu;
        try {
            machine = std::make_unique<BootedMachine>(setup);
        } catch (const MachineDidNotBoot& failed) {
            FAIL() << failed.what();
        }
        std::cout << GetParam().machine->name << " (" << machine->kernelRelease()
                  << ") up in " << machine->bootSeconds() << " s" << std::endl;
        ASSERT_TRUE(prompt()) << shown(consoleText(*machine));
    }

    // Clears tty1 as its user would and waits for the prompt alone on its first row.
    std::optional<ConsoleText> prompt()
    {
        machine->type("clear\n");
        std::optional<ConsoleText> text;
        waitUntil(settleTimeout, [&] {
            text = consoleText(*machine);
            const std::string& first = text->lines.empty() ? "" : text->lines[0];
            return first.size() > 2 && (first.back() == '#' || first.back() == '$') &&
                   text->blankFrom(1) && text->cursorY == 0;
        }, std::chrono::milliseconds(200));
        if (!text || text->lines.empty() || !text->blankFrom(1))
            return std::nullopt;
        return text;
    }

    // After an ending: the console in its own mode again, showing what it holds (the same as
    // when it is drawn anew, on the way back from another terminal), its prompt with nothing
    // typed at it, and the prompt answering keys.
    void expectConsoleAsItWas(const ConsoleText& before, const Screenshot& beforeScreen)
    {
        expectNothingTypedAtThePrompt(before);
        expectScreenShowsTheConsole(beforeScreen);
        expectThePromptAnswersKeys();
    }

    // tty1 in front, the command typed before the run and a bare prompt after it: no key typed
    // during the run reached the shell.
    void expectNothingTypedAtThePrompt(const ConsoleText& before)
    {
        const ConsoleText after = consoleText(*machine);
        EXPECT_EQ(after.active, 1) << shown(after);
        ASSERT_GE(after.lines.size(), 2u);
        EXPECT_EQ(after.lines[0], before.lines[0] + " run-case") << shown(after);
        EXPECT_EQ(after.lines[1], before.lines[0]) << "keys typed during the run reached the "
                                                      "shell\n" << shown(after);
        EXPECT_TRUE(after.blankFrom(2)) << shown(after);
    }

    void expectScreenShowsTheConsole(const Screenshot& beforeScreen)
    {
        const std::optional<Screenshot> screen =
            machine->settledScreen([](const Screenshot&) { return true; }, settleTimeout);
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->width, beforeScreen.width);
        EXPECT_EQ(screen->height, beforeScreen.height);
        machine->output("chvt 2 && chvt 1");
        const std::optional<Screenshot> redrawn =
            machine->settledScreen([](const Screenshot&) { return true; }, settleTimeout);
        ASSERT_TRUE(redrawn);
        const ConsoleText cursor = consoleText(*machine);
        EXPECT_TRUE(sameApartFromCursor(*screen, *redrawn, cursor))
            << "the screen after the run is not the console's text: "
            << keptScreenshot(*screen, testName() + "-after") << " beside "
            << keptScreenshot(*redrawn, testName() + "-redrawn");
    }

    void expectThePromptAnswersKeys()
    {
        machine->type("echo typed\n");
        EXPECT_TRUE(waitUntil(settleTimeout, [&] {
            const ConsoleText text = consoleText(*machine);
            return std::find(text.lines.begin(), text.lines.end(), "typed") != text.lines.end();
        }, std::chrono::milliseconds(200))) << "the prompt does not answer keys\n"
                                            << shown(consoleText(*machine));
    }

    static bool sameApartFromCursor(const Screenshot& a, const Screenshot& b, const ConsoleText& t)
    {
        if (a.width != b.width || a.height != b.height || t.columns == 0 || t.rows == 0)
            return false;
        const int cellWidth = a.width / t.columns, cellHeight = a.height / t.rows;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const bool cursorCell = x / cellWidth == t.cursorX && y / cellHeight == t.cursorY;
                if (!cursorCell && a.colourAt(x, y) != b.colourAt(x, y))
                    return false;
            }
        return true;
    }

    // The picture at 640 x 480: the output switched to 640 x 480 where it offers it, else 4:3 in
    // the middle of its own mode, black around it.
    void expectPicture(ConsoleProgram& program, const std::vector<std::string>& modes,
                       int ownWidth, int ownHeight)
    {
        const bool offers640x480 = std::find(modes.begin(), modes.end(), "640x480") != modes.end();
        const auto picture = [](const Screenshot& s) {
            return pictureIn(s, litArea(s), magenta) && litArea(s).width > s.width / 2;
        };
        ASSERT_TRUE(waitUntil(startTimeout, [&] {
            return picture(machine->screen()) || program.ended();
        }, std::chrono::milliseconds(100)) && !program.ended())
            << "no picture: " << keptScreenshot(machine->screen(), testName()) << "\n"
            << program.output() << program.errors();
        // A frame the GPU is still being sent (virtio-gpu's transfers, one part of the frame
        // after another) can be caught twice alike in a busy machine: the program is stopped
        // while the screen is read, and what it presented last shows whole.
        program.signal("STOP");
        const std::optional<Screenshot> shot = machine->settledScreen(picture, settleTimeout);
        program.signal("CONT");
        ASSERT_TRUE(shot) << "no picture once held: "
                          << keptScreenshot(machine->screen(), testName());
        const auto kept = [&] { return keptScreenshot(*shot, testName() + "-picture"); };
        if (offers640x480) {
            EXPECT_EQ(shot->width, 640) << kept();
            EXPECT_EQ(shot->height, 480) << kept();
            if (shot->width == 640 && shot->height == 480)
                expectCoveredSymmetricPattern(*shot, magenta);
            else
                expectCoveredSymmetricPatternIn(*shot, litArea(*shot), magenta, true);
            return;
        }
        EXPECT_EQ(shot->width, ownWidth) << kept();
        EXPECT_EQ(shot->height, ownHeight) << kept();
        const ScreenArea lit = litArea(*shot);
        EXPECT_NEAR(lit.height, std::min(shot->height, shot->width * 3 / 4), 2) << kept();
        EXPECT_NEAR(lit.width, lit.height * 4 / 3, 2) << kept();
        EXPECT_NEAR(lit.x, (shot->width - lit.width) / 2, 1) << kept();
        EXPECT_NEAR(lit.y, (shot->height - lit.height) / 2, 1) << kept();
        expectCoveredSymmetricPatternIn(*shot, lit, magenta, true);
    }

    std::unique_ptr<BootedMachine> machine;
};


// The program as the machine's SDL2-based SDL 1.2 runs it, with `settings` in its environment.
std::string programWith(const Machine& machine, const std::string& settings = "")
{
    std::string line = "env";
    for (const std::string& setting : {machine.sdl2BasedEnvironment, settings})
        if (!setting.empty())
            line += " " + setting;
    return line + " lumevra";
}

// Message A's reasons on the console: where no display is named, after the first text; with the
// driver chosen by hand, after the second.
const std::string noDisplayNorConsole =
    "no display found (neither WAYLAND_DISPLAY nor DISPLAY is set), and the console cannot be "
    "used: ";
const std::string consoleChosenButUnusable = "cannot use the console: ";
// The machines with the classic SDL 1.2 (Debian 12) have libsdl1.2-compat beside it: the
// command that runs the program on the SDL2-based one, as typed.
const std::string classicSdlCommandStart =
    "only the SDL2-based SDL 1.2 draws on it with OpenGL, and one is installed beside this one: "
    "run ";
const std::string noDeviceCause = "/dev/dri has no DRM device";
std::string takenCause(const std::string& device)
{
    return "it is taken by another program, which draws on " + device;
}
std::string noMonitorCause(const std::string& devices)
{
    return "no monitor is connected to " + devices;
}
std::string deviceRefusedCause(const std::string& device, const std::string& user)
{
    return device + " may only be opened by root and the group \"video\" (add the user to it: "
                    "adduser " + user + " video)";
}

// The keyboard out of reach, the first of those that are: "/dev/input/eventN" between the two.
const std::string keyboardRefusedStart = "no key could end the run: the keyboard /dev/input/event";
const std::string keyboardRefusedEnd =
    " may only be read by root and the group \"input\" (add the user to it: adduser viewer input)";

// A way to end the run from outside the program.
struct Ending {
    const char* name;
    std::function<void(BootedMachine&, ConsoleProgram&)> end;
};

const Ending endings[] = {
    {"Key", [](BootedMachine& m, ConsoleProgram&) { m.pressKey("x"); }},
    {"Sigterm", [](BootedMachine&, ConsoleProgram& p) { p.signal("TERM"); }},
    {"Sigint", [](BootedMachine&, ConsoleProgram& p) { p.signal("INT"); }},
    {"Sighup", [](BootedMachine&, ConsoleProgram& p) { p.signal("HUP"); }},
    // Ctrl comes first: any key ends the run, so the switch never happens.
    {"CtrlAltF2", [](BootedMachine& m, ConsoleProgram&) { m.pressKey("f2", {"ctrl", "alt"}); }},
};

class OnTheConsole : public BootedConsole {
protected:
    // A frame that never returns (the stuck-frame library, a GL driver that stops answering):
    // SIGTERM still ends the run, the watchdog killing it with the signal, and the console is as
    // it was.
    void stuckFrameEndsOnASignal()
    {
        const Machine& m = *GetParam().machine;
        const std::vector<std::string> modes = offeredModes(*machine);
        const Screenshot own = machine->screen();
        machine->copyIn(stuckFrameLibrary(), "/var/tmp/stuck_frame.so");
        const std::optional<ConsoleText> before = prompt();
        ASSERT_TRUE(before) << shown(consoleText(*machine));
        const Screenshot beforeScreen = machine->screen();
        ConsoleProgram program(*machine, programWith(m, "LD_PRELOAD=/var/tmp/stuck_frame.so"));
        expectPicture(program, modes, own.width, own.height);
        program.signal("TERM");
        EXPECT_EQ(program.waitForExit(stuckExitTimeout), 128 + SIGTERM)
            << "not killed by the signal within " << stuckExitTimeout << " s\n"
            << program.output() << program.errors();
        if (!program.ended())
            program.signal("KILL");
        expectConsoleAsItWas(*before, beforeScreen);
    }

    // A switch to tty2 made from elsewhere (chvt over the serial line) shows tty2; on the way
    // back either the picture shows again and a key ends the run with status 0, or the run has
    // ended with status 0 at the switch; the console is as it was either way.
    void switchToAnotherTerminalAndBack()
    {
        const Machine& m = *GetParam().machine;
        const std::vector<std::string> modes = offeredModes(*machine);
        const Screenshot own = machine->screen();
        const std::optional<ConsoleText> before = prompt();
        ASSERT_TRUE(before) << shown(consoleText(*machine));
        const Screenshot beforeScreen = machine->screen();
        ConsoleProgram program(*machine, programWith(m));
        expectPicture(program, modes, own.width, own.height);

        machine->output("chvt 2");
        EXPECT_TRUE(waitUntil(settleTimeout, [&] { return consoleText(*machine).active == 2; },
                              std::chrono::milliseconds(200)));
        const std::optional<Screenshot> away = machine->settledScreen([&](const Screenshot& s) {
            return s.width == own.width && s.height == own.height &&
                   !pictureIn(s, {0, 0, s.width, s.height}, magenta) && litArea(s).width > 0;
        }, settleTimeout);
        EXPECT_TRUE(away) << "tty2 is not seen: "
                          << keptScreenshot(machine->screen(), testName() + "-away");
        EXPECT_NE(machine->output("cat /dev/vcs2").find("login:"), std::string::npos)
            << "tty2 shows no login prompt";
        const bool endedAway = program.ended();

        machine->output("chvt 1");
        if (!endedAway) {
            expectPicture(program, modes, own.width, own.height);
            machine->pressKey("x");
        }
        EXPECT_EQ(program.waitForExit(exitTimeout), 0) << program.output() << program.errors();
        std::cout << m.name << " " << GetParam().gpu->name << ": "
                  << (endedAway ? "the run ended at the switch to tty2"
                                : "the run went on behind tty2 and the picture came back")
                  << std::endl;
        expectConsoleAsItWas(*before, beforeScreen);
    }
};

// With nothing set, the SDL2-based SDL 1.2 shows the picture through KMS/DRM; every ending ends
// the run with status 0 and leaves the console as it was. Also with the driver chosen by hand; a
// stuck frame; a switch to another terminal and back. One boot for all.
TEST_P(OnTheConsole, ShowsThePictureAndEveryEndingLeavesTheConsoleAsItWas)
{
    const Machine& m = *GetParam().machine;
    const std::vector<std::string> modes = offeredModes(*machine);
    const Screenshot own = machine->screen();
    struct Run {
        const Ending* ending;
        std::string settings;
    };
    std::vector<Run> runs;
    for (const Ending& ending : endings)
        runs.push_back({&ending, ""});
    runs.push_back({&endings[0], "SDL_VIDEODRIVER=kmsdrm"});

    for (const Run& run : runs) {
        SCOPED_TRACE(std::string(run.ending->name) + " with `" + programWith(m, run.settings) +
                     "`");
        const std::optional<ConsoleText> before = prompt();
        ASSERT_TRUE(before) << shown(consoleText(*machine));
        const Screenshot beforeScreen = machine->screen();
        ConsoleProgram program(*machine, programWith(m, run.settings));
        expectPicture(program, modes, own.width, own.height);
        if (!program.ended())
            run.ending->end(*machine, program);
        EXPECT_EQ(program.waitForExit(exitTimeout), 0) << program.output() << program.errors();
        if (!program.ended())
            program.signal("KILL");
        // The switch the keys ask for may come once the run has given the keyboard back.
        if (run.ending == &endings[4] && consoleText(*machine).active == 2) {
            std::cout << m.name << " " << GetParam().gpu->name
                      << ": tty2 in front after Ctrl+Alt+F2 ended the run" << std::endl;
            machine->output("chvt 1");
        }
        expectConsoleAsItWas(*before, beforeScreen);
    }
    {
        SCOPED_TRACE("a stuck frame, then SIGTERM");
        stuckFrameEndsOnASignal();
    }
    {
        SCOPED_TRACE("chvt 2 and back");
        switchToAnotherTerminalAndBack();
    }
}

// Where it cannot draw, the program says why in message A at once, status 1, and leaves the
// console as it was: the classic SDL 1.2, a user who may not open the GPU, and the console taken
// by a second Lumevra or by kmscube.
TEST_P(OnTheConsole, RefusesInWordsWhereItCannotDraw)
{
    const Machine& m = *GetParam().machine;
    const std::vector<std::string> modes = offeredModes(*machine);
    const Screenshot own = machine->screen();
    struct Refusal {
        const char* name;
        std::string command;
        std::string output;
    };
    std::vector<Refusal> refusals = {
        {"NoGpuAccess", "runuser -u viewer -- " + programWith(m),
         videoFailure + noDisplayNorConsole + deviceRefusedCause("/dev/dri/card0", "viewer")},
        {"NoGpuAccessDriverByHand",
         "runuser -u viewer -- " + programWith(m, "SDL_VIDEODRIVER=kmsdrm"),
         videoFailure + consoleChosenButUnusable + deviceRefusedCause("/dev/dri/card0", "viewer")}};
    if (m.hasClassicSdl)
        refusals.push_back({"ClassicSdl", "env lumevra",
                            videoFailure + noDisplayNorConsole + classicSdlCommandStart +
                                m.sdl2BasedEnvironment + " lumevra"});
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        const std::optional<ConsoleText> before = prompt();
        ASSERT_TRUE(before) << shown(consoleText(*machine));
        const Screenshot beforeScreen = machine->screen();
        ConsoleProgram program(*machine, refusal.command);
        EXPECT_EQ(program.waitForExit(promptExit), 1);
        EXPECT_EQ(program.output(), refusal.output);
        expectConsoleAsItWas(*before, beforeScreen);
    }

    if (m.hasClassicSdl) {
        // The command the classic SDL's refusal names shows the picture, and a key ends it.
        SCOPED_TRACE("TheCommandTheClassicSdlNames");
        ASSERT_TRUE(prompt()) << shown(consoleText(*machine));
        ConsoleProgram refused(*machine, "lumevra");
        ASSERT_EQ(refused.waitForExit(promptExit), 1);
        const std::string said = refused.output();
        const size_t named = said.find(classicSdlCommandStart);
        ASSERT_NE(named, std::string::npos) << said;
        const std::string command = said.substr(named + classicSdlCommandStart.size());
        const std::optional<ConsoleText> before = prompt();
        ASSERT_TRUE(before) << shown(consoleText(*machine));
        const Screenshot beforeScreen = machine->screen();
        // As the shell runs a line typed at it (the harness execs a command word).
        ConsoleProgram program(*machine, "sh -c '" + command + "'");
        expectPicture(program, modes, own.width, own.height);
        machine->pressKey("x");
        EXPECT_EQ(program.waitForExit(exitTimeout), 0) << program.output() << program.errors();
        expectConsoleAsItWas(*before, beforeScreen);
    }

    {
        SCOPED_TRACE("TakenByASecondLumevra");
        const std::optional<ConsoleText> before = prompt();
        ASSERT_TRUE(before) << shown(consoleText(*machine));
        const Screenshot beforeScreen = machine->screen();
        ConsoleProgram first(*machine, programWith(m));
        expectPicture(first, modes, own.width, own.height);
        const CommandResult second =
            machine->run("timeout 60 " + programWith(m) + " 2>/dev/null", promptExit + 60);
        EXPECT_EQ(second.status, 1);
        EXPECT_EQ(second.output, videoFailure + noDisplayNorConsole + takenCause("/dev/dri/card0"));
        EXPECT_FALSE(first.ended()) << "the first run did not go on";
        expectPicture(first, modes, own.width, own.height);
        machine->pressKey("x");
        EXPECT_EQ(first.waitForExit(exitTimeout), 0) << first.output() << first.errors();
        expectConsoleAsItWas(*before, beforeScreen);
    }

    {
        SCOPED_TRACE("TakenByKmscube");
        const std::optional<ConsoleText> before = prompt();
        ASSERT_TRUE(before) << shown(consoleText(*machine));
        const Screenshot console = machine->screen();
        // kmscube ends at the first input on its standard input, which a pipe never gives it.
        machine->output("sleep 3600 | kmscube >/run/kmscube.log 2>&1 & echo $! >/run/kmscube.pid");
        const auto cubeGone = [&] {
            return machine->run("kill -0 $(cat /run/kmscube.pid)").status != 0;
        };
        // Once it draws, the screen is no longer the console's.
        waitUntil(startTimeout, [&] {
            return cubeGone() || differingPixels(machine->screen(), console) > 10000;
        }, std::chrono::milliseconds(500));
        if (cubeGone()) {
            std::cout << m.name << " " << GetParam().gpu->name
                      << ": kmscube could not hold the console: "
                      << machine->output("grep -v '^ ' /run/kmscube.log | tail -1") << std::endl;
            return;
        }
        ConsoleProgram program(*machine, programWith(m));
        EXPECT_EQ(program.waitForExit(promptExit), 1);
        EXPECT_EQ(program.output(),
                  videoFailure + noDisplayNorConsole + takenCause("/dev/dri/card0"));
        EXPECT_FALSE(cubeGone()) << "kmscube did not go on: "
                                 << machine->output("grep -v '^ ' /run/kmscube.log | tail -3");
        // What the screen shows is kmscube's, then what kmscube leaves behind.
        expectNothingTypedAtThePrompt(*before);
        expectThePromptAnswersKeys();
        machine->output("kill $(cat /run/kmscube.pid) && while kill -0 $(cat /run/kmscube.pid); "
                        "do sleep 0.2; done 2>/dev/null; true");
    }
}

INSTANTIATE_TEST_SUITE_P(Console, OnTheConsole, ::testing::ValuesIn(everyMachineAndGpu), caseName);

// The ordinary user logged in at tty1 by logind, in none of the groups video, render or input:
// logind gives that user the GPU, not the keyboards. Either the picture shows and a key ends it
// with status 0, or the program refuses at once with message A naming the access it lacks and
// how to get it; never a picture that no key ends.
class AtTheUsersLogin : public BootedConsole {
protected:
    MachineSetup machineSetup() override
    {
        MachineSetup setup;
        setup.login = "viewer";
        return setup;
    }
};

TEST_P(AtTheUsersLogin, NeverShowsAPictureThatNoKeyEnds)
{
    const Machine& m = *GetParam().machine;
    const std::vector<std::string> modes = offeredModes(*machine);
    const Screenshot own = machine->screen();
    for (const std::string& settings : {std::string(), std::string("SDL_VIDEODRIVER=kmsdrm")}) {
        SCOPED_TRACE("`" + programWith(m, settings) + "`");
        const std::optional<ConsoleText> before = prompt();
        ASSERT_TRUE(before) << shown(consoleText(*machine));
        const Screenshot beforeScreen = machine->screen();
        ConsoleProgram program(*machine, programWith(m, settings), "viewer");
        const std::optional<int> refused = program.waitForExit(promptExit);
        if (refused) {
            const std::string lead = videoFailure +
                (settings.empty() ? noDisplayNorConsole : consoleChosenButUnusable) +
                keyboardRefusedStart;
            const std::string output = program.output();
            EXPECT_EQ(*refused, 1);
            EXPECT_EQ(output.rfind(lead, 0), 0u) << output;
            EXPECT_TRUE(output.size() > keyboardRefusedEnd.size() &&
                        output.compare(output.size() - keyboardRefusedEnd.size(),
                                       keyboardRefusedEnd.size(), keyboardRefusedEnd) == 0)
                << output;
            std::cout << m.name << " " << GetParam().gpu->name << ", the user at tty1: " << output
                      << std::endl;
        } else {
            expectPicture(program, modes, own.width, own.height);
            machine->pressKey("x");
            EXPECT_EQ(program.waitForExit(exitTimeout), 0)
                << "a key on the keyboard does not end the picture: "
                << keptScreenshot(machine->screen(), testName() + "-unended");
            if (!program.ended())
                machine->output("kill -KILL $(cat /run/case/pid)");
        }
        expectConsoleAsItWas(*before, beforeScreen);
    }
}

INSTANTIATE_TEST_SUITE_P(Console, AtTheUsersLogin, ::testing::ValuesIn(everyMachineAndGpu),
                         caseName);

// The GPU's driver kept from loading at boot, so that the console is the VGA text console and
// DRM devices come as the test loads their drivers: first none, then the kernel's virtual GEM
// device (vgem: a DRM device without any output, as a GPU that only renders is on many boards),
// then the GPU beside it, the second device, which has the monitor.
class WithoutTheGpuDriverAtBoot : public BootedConsole {
protected:
    MachineSetup machineSetup() override
    {
        MachineSetup setup;
        setup.kernelArguments = {"modprobe.blacklist=" + gpuDriver()};
        return setup;
    }

    std::string gpuDriver() const
    {
        return GetParam().gpu->gpu == Gpu::Bochs ? "bochs" : "virtio_gpu";
    }
};

TEST_P(WithoutTheGpuDriverAtBoot, RefusesWithoutAMonitorAndDrawsOnTheDeviceThatHasOne)
{
    const Machine& m = *GetParam().machine;
    struct Refusal {
        const char* name;
        std::string loaded;  // the driver loaded before the run
        std::string cause;
    };
    const Refusal refusals[] = {
        {"NoDrmDevice", "", noDeviceCause},
        {"NoMonitor", "vgem", noMonitorCause("/dev/dri/card0")},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        if (!refusal.loaded.empty())
            machine->output("modprobe " + refusal.loaded + " && udevadm settle");
        const std::optional<ConsoleText> before = prompt();
        ASSERT_TRUE(before) << shown(consoleText(*machine));
        const Screenshot beforeScreen = machine->screen();
        ConsoleProgram program(*machine, programWith(m));
        EXPECT_EQ(program.waitForExit(promptExit), 1);
        EXPECT_EQ(program.output(), videoFailure + noDisplayNorConsole + refusal.cause);
        expectConsoleAsItWas(*before, beforeScreen);
    }

    SCOPED_TRACE("TheGpuBesideADeviceWithoutOutputs");
    machine->output("modprobe " + gpuDriver() + " && udevadm settle && test -e /dev/dri/card1");
    // The console moves from the VGA text mode to the GPU's frame buffer in the monitor's mode.
    std::optional<Screenshot> own;
    waitUntil(settleTimeout, [&] {
        own = machine->screen();
        return own->width > 720;
    }, std::chrono::milliseconds(200));
    const std::optional<ConsoleText> before = prompt();
    ASSERT_TRUE(before) << shown(consoleText(*machine));
    const Screenshot beforeScreen = machine->screen();
    const std::vector<std::string> modes = offeredModes(*machine, "card1");
    ConsoleProgram program(*machine, programWith(m));
    expectPicture(program, modes, beforeScreen.width, beforeScreen.height);
    machine->pressKey("x");
    EXPECT_EQ(program.waitForExit(exitTimeout), 0) << program.output() << program.errors();
    expectConsoleAsItWas(*before, beforeScreen);
}

INSTANTIATE_TEST_SUITE_P(Console, WithoutTheGpuDriverAtBoot,
                         ::testing::Values(ConsoleCase{&debian12, &bochs},
                                           ConsoleCase{&debian13, &virtio}),
                         caseName);

// wayfire, Raspberry Pi OS's desktop before labwc, typed at tty1's shell by the ordinary user
// logged in there, as that user starts it, with wayfire's default settings: the user has no
// configuration of it. Its machines are the wayfire flavour (scripts/make-machine.sh: wayfire,
// Xwayland, polkit); it draws with Mesa's software renderer on virtio-gpu. The program is started
// in its session, as the user, with the session's displays: natively and through Xwayland.
constexpr double wayfireStartTimeout = 120;
constexpr double frameRateSeconds = 5;  // how long the frames are counted for the printed rate

// How a run in wayfire's session starts, and where its picture must be.
struct WayfireRun {
    const char* name;
    bool classicSdl;          // the classic SDL 1.2, where the machine has it; else SDL2-based
    const char* videoDriver;  // SDL_VIDEODRIVER as a user may choose it, or none
    bool scaled;              // at 4:3 over the output's height; else 640 x 480 in its middle
};

// The SDL2-based SDL 1.2 draws natively, or through Xwayland with its X11 driver chosen, scaled
// to 4:3; the classic one has no Wayland driver and goes through Xwayland, where it shows its
// picture at its own size in the middle of the output, as on the other Wayland desktops.
const WayfireRun wayfireRuns[] = {
    {"Compat", false, nullptr, true},
    {"CompatThroughXwayland", false, "x11", true},
    {"ClassicThroughXwayland", true, nullptr, false},
};

// 640 x 480 in the middle of the screen.
ScreenArea unscaledIn(const Screenshot& s)
{
    return {(s.width - 640) / 2, (s.height - 480) / 2, 640, 480};
}

// wayfire's own screen: its background, one colour that is not the console's black, over the
// whole output but for the pointer.
bool showsWayfiresBackground(const Screenshot& s)
{
    const unsigned long background = s.colourAt(0, 0);
    return background != 0 &&
           pixelsOtherThan(s, {0, 0, s.width, s.height}, background) <= pointerPixels;
}

// The program started in a desktop's session as the session's own programs start it: as the
// user logged in at tty1, with the session's displays in its environment; run from the serial
// line, its process id, output and status kept as run-case keeps them. The swap counter
// (/var/tmp/swap_counter.so, copied in) counts its frames. setpriv becomes the user without a
// process of its own in between: runuser would wait as the program's parent, stop itself when
// the program is stopped and stay stopped, and the ended program would never be reaped.
class SessionProgram : public ConsoleProgram {
public:
    SessionProgram(BootedMachine& machine, const std::string& environment)
        : ConsoleProgram(machine, FilesIn{"/run/session-case"})
    {
        machine.output("rm -rf " + folder + " && install -d -o viewer " + folder + " && cd " +
                       folder + " && { setpriv --reuid=viewer --regid=viewer --init-groups "
                       "--reset-env sh -c 'echo $$ >pid.part && mv pid.part pid && exec env " +
                       environment +
                       " LD_PRELOAD=/var/tmp/swap_counter.so SWAP_COUNTER_FILE=" + folder +
                       "/swaps lumevra' >stdout 2>stderr; echo $? >status.part && "
                       "mv status.part status; } </dev/null >/dev/null 2>&1 &");
    }

    // Frames presented so far (the counter's first field).
    std::optional<long> swaps()
    {
        const CommandResult r = machine.run("od -An -td8 -N8 " + folder + "/swaps");
        if (r.status != 0 || r.output.find_first_of("0123456789") == std::string::npos)
            return std::nullopt;
        return std::stol(r.output);
    }
};

class OnWayfire : public BootedConsole {
protected:
    MachineSetup machineSetup() override
    {
        MachineSetup setup;
        setup.image = machineImage(std::string(GetParam().machine->suite) + "-wayfire");
        setup.login = "viewer";
        return setup;
    }

    // wayfire typed at tty1, then, within the time, the Wayland display and Xwayland's that its
    // log names, their sockets there, and its own screen shown; the pointer then moved aside, to
    // the output's bottom right-hand corner, as a hand on the mouse would.
    void startWayfire()
    {
        const Machine& m = *GetParam().machine;
        // Debian 12's Mesa (22.3) crashes in its software renderer at wayfire's first frame when
        // it draws through the GPU's render node, where no dumb buffers can be made: wlroots 0.15
        // opens the render node of the device it drives (EGL's device platform), and no variable
        // of wlroots' changes that for wayfire 0.7.4, which makes its renderer from the device
        // itself (WLR_RENDER_DRM_DEVICE is not read there, and would take only a render node).
        // The render node is pointed at the primary node, so that everything opens that.
        if (m.wayfireNeedsThePrimaryNode)
            machine->output("ln -sf card0 /dev/dri/renderD128");
        const auto typed = std::chrono::steady_clock::now();
        wayfire = std::make_unique<ConsoleProgram>(*machine, "wayfire", "viewer");
        const std::string displays =
            "w=$(sed -n 's/.*Using socket name \\(.*\\)$/\\1/p' /run/case/stdout) && "
            "x=$(sed -n 's/.*Starting Xwayland on :\\([0-9]*\\).*/\\1/p' /run/case/stdout) && "
            "r=/run/user/$(id -u viewer) && test -n \"$w\" && test -S \"$r/$w\" && "
            "test -n \"$x\" && test -S /tmp/.X11-unix/X$x && "
            "echo XDG_RUNTIME_DIR=$r WAYLAND_DISPLAY=$w DISPLAY=:$x";
        CommandResult found{1, ""};
        waitUntil(wayfireStartTimeout, [&] {
            found = machine->run(displays);
            return found.status == 0 || wayfire->ended();
        }, std::chrono::milliseconds(500));
        ASSERT_EQ(found.status, 0) << "wayfire's displays did not come up:\n" << wayfireLog();
        sessionEnvironment = found.output.substr(0, found.output.find('\n'));
        ASSERT_TRUE(machine->settledScreen(showsWayfiresBackground, wayfireStartTimeout))
            << "wayfire's own screen is not seen: "
            << keptScreenshot(machine->screen(), testName() + "-wayfire") << "\n"
            << wayfireLog();
        std::cout << m.name << ": wayfire " << m.wayfireVersion << " up "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - typed)
                         .count()
                  << " s after it was typed, its session: " << sessionEnvironment << std::endl;
        for (int i = 0; i < 4; ++i)
            machine->movePointer(2000, 2000);
    }

    // What wayfire printed, the end of it (its crash handler's lines without their tool left
    // out).
    std::string wayfireLog()
    {
        return machine->run("grep -av addr2line /run/case/stderr | tail -n 20; "
                            "grep -av drm.c /run/case/stdout | tail -n 40").output;
    }

    // The picture where it must be, whole and symmetric, with the rest of the output black,
    // looked at with the program stopped; its frame rate printed.
    void expectPictureOnWayfire(SessionProgram& program, const WayfireRun& run)
    {
        const Screenshot own = machine->screen();
        const ScreenArea output{0, 0, own.width, own.height};
        const ScreenArea picture = run.scaled ? at4By3(own) : unscaledIn(own);
        const auto shows = [&](const Screenshot& s) {
            return s.width == own.width && s.height == own.height &&
                   pictureIn(s, picture, magenta);
        };
        ASSERT_TRUE(waitUntil(startTimeout, [&] {
            return program.ended() || shows(machine->screen());
        }, std::chrono::milliseconds(100)) && !program.ended())
            << "no picture: " << keptScreenshot(machine->screen(), testName() + "-" + run.name)
            << "\n" << program.output() << program.errors();

        const std::optional<long> first = program.swaps();
        const auto counted = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(frameRateSeconds));
        const std::optional<long> last = program.swaps();
        if (first && last)
            std::cout << GetParam().machine->name << " on wayfire, " << run.name << ": "
                      << double(*last - *first) /
                             std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                           counted).count()
                      << " frames/s" << std::endl;

        program.signal("STOP");
        const std::optional<Screenshot> shot = machine->settledScreen(shows, settleTimeout);
        program.signal("CONT");
        ASSERT_TRUE(shot) << "no picture once held: "
                          << keptScreenshot(machine->screen(), testName() + "-" + run.name);
        const ::testing::TestResult& result =
            *::testing::UnitTest::GetInstance()->current_test_info()->result();
        const int failuresBefore = result.total_part_count();
        expectCoveredSymmetricPatternIn(*shot, picture, magenta, run.scaled);
        EXPECT_LE(pixelsOtherThan(*shot, output, 0, picture), pointerPixels)
            << "the output is not black around the picture";
        if (result.total_part_count() > failuresBefore)
            std::cout << "The screenshot checked: "
                      << keptScreenshot(*shot, testName() + "-" + run.name + "-picture")
                      << std::endl;
    }

    std::string sessionEnvironment;  // XDG_RUNTIME_DIR, WAYLAND_DISPLAY and DISPLAY
    std::unique_ptr<ConsoleProgram> wayfire;
};

// Each run in wayfire's session shows the whole picture where it must be, black around it; a
// key on the machine's keyboard ends it with status 0, and wayfire, still running, shows its own
// screen again. One boot, one wayfire, every run.
TEST_P(OnWayfire, ShowsTheWholePictureAndAKeyEndsItWithWayfireStillRunning)
{
    const Machine& m = *GetParam().machine;
    startWayfire();
    if (HasFatalFailure())
        return;
    machine->copyIn(swapCounterLibrary(), "/var/tmp/swap_counter.so");
    for (const WayfireRun& run : wayfireRuns) {
        if (run.classicSdl && !m.hasClassicSdl)
            continue;
        SCOPED_TRACE(run.name);
        std::string environment = sessionEnvironment;
        if (!run.classicSdl && !m.sdl2BasedEnvironment.empty())
            environment += " " + m.sdl2BasedEnvironment;
        if (run.videoDriver)
            environment += " SDL_VIDEODRIVER=" + std::string(run.videoDriver);
        SessionProgram program(*machine, environment);
        expectPictureOnWayfire(program, run);
        if (!program.ended())
            machine->pressKey("x");
        EXPECT_EQ(program.waitForExit(exitTimeout), 0)
            << "a key on the keyboard did not end the run: "
            << keptScreenshot(machine->screen(), testName() + "-" + run.name + "-unended")
            << "\n" << program.output() << program.errors();
        if (!program.ended())
            program.signal("KILL");
        EXPECT_FALSE(wayfire->ended()) << "wayfire ended with the run:\n" << wayfireLog();
        EXPECT_TRUE(machine->settledScreen(showsWayfiresBackground, settleTimeout))
            << "wayfire's own screen did not come back: "
            << keptScreenshot(machine->screen(), testName() + "-" + run.name + "-after");
    }
}

INSTANTIATE_TEST_SUITE_P(Wayfire, OnWayfire,
                         ::testing::Values(ConsoleCase{&debian12, &virtio},
                                           ConsoleCase{&debian13, &virtio}),
                         caseName);

}  // namespace
