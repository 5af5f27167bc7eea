// console_test.cpp: the program on the console, with no X and no Wayland, through KMS/DRM, in
// Debian 12 and Debian 13 machines booted under qemu with each of two virtual GPUs
// (tests/support/booted_machine.h). The program is started as a person starts it, typed at the
// shell on tty1; the screen is read through qemu and keys are typed on the machine's keyboard.
#include <gtest/gtest.h>

#include "support/booted_machine.h"
#include "support/screen_checks.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Machine {
    const char* name;
    const char* suite;
    std::string sdl2BasedEnvironment;  // what selects the SDL2-based SDL 1.2 there
    bool hasClassicSdl;                // the classic SDL 1.2 is the default there
};

const Machine debian12{"Debian12", "bookworm",
                       "LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu/sdl12-compat", true};
const Machine debian13{"Debian13", "trixie", "", false};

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
    const std::filesystem::path folder =
        std::filesystem::path(LUMEVRA_CONSOLE_MACHINES).parent_path() / "console-screens";
    std::filesystem::create_directories(folder);
    const std::string path = folder / (name + ".ppm");
    std::ofstream file(path, std::ios::binary);
    file << "P6\n" << shot.width << " " << shot.height << "\n255\n";
    file.write(reinterpret_cast<const char*>(shot.rgb.data()),
               static_cast<std::streamsize>(shot.rgb.size()));
    return path;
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

// The modes the connected output of a DRM device offers, as WIDTHxHEIGHT.
std::vector<std::string> offeredModes(BootedMachine& machine, const std::string& card = "card0")
{
    std::istringstream lines(machine.output(
        "for c in /sys/class/drm/" + card + "-*; do [ \"$(cat $c/status)\" = connected ] && "
        "cat $c/modes; done; true"));
    std::vector<std::string> modes;
    for (std::string mode; std::getline(lines, mode);)
        modes.push_back(mode);
    return modes;
}

// The program started as a person starts it: `run-case` typed at the shell on tty1 runs the
// command left for it (tests/support/guest/run-case.sh).
class ConsoleProgram {
public:
    // `command` is a shell command line that ends by running the program, `user` the one logged
    // in at tty1.
    ConsoleProgram(BootedMachine& machine, const std::string& command,
                   const std::string& user = "root")
        : machine(machine)
    {
        machine.output("rm -rf /run/case && install -d -o " + user + " /run/case && "
                       "cat >/run/case/command <<'COMMAND'\nexec " + command + "\nCOMMAND");
        machine.type("run-case\n");
    }

    // Its process id, once it has started.
    std::optional<int> pid(double seconds = settleTimeout)
    {
        std::optional<int> id;
        waitUntil(seconds, [&] {
            const CommandResult r = machine.run("cat /run/case/pid");
            if (r.status == 0)
                id = std::stoi(r.output);
            return id.has_value();
        }, std::chrono::milliseconds(200));
        return id;
    }

    std::optional<int> waitForExit(double seconds)
    {
        std::optional<int> status;
        waitUntil(seconds, [&] {
            const CommandResult r = machine.run("cat /run/case/status");
            if (r.status == 0)
                status = std::stoi(r.output);
            return status.has_value();
        }, std::chrono::milliseconds(200));
        return status;
    }

    void signal(const char* name)
    {
        const std::optional<int> id = pid();
        ASSERT_TRUE(id) << "the program never started";
        machine.output("kill -" + std::string(name) + " " + std::to_string(*id));
    }

    bool ended() { return machine.run("test -e /run/case/status").status == 0; }

    std::string output() { return machine.run("cat /run/case/stdout").output; }
    std::string errors() { return machine.run("cat /run/case/stderr").output; }

private:
    BootedMachine& machine;
};

// The screen once two screenshots in a row agree (a frame, not one half drawn) and `shows` says
// yes; nothing if it never does within `seconds`.
std::optional<Screenshot> settledScreen(BootedMachine& machine,
                                        const std::function<bool(const Screenshot&)>& shows,
                                        double seconds)
{
    std::optional<Screenshot> before, found;
    waitUntil(seconds, [&] {
        Screenshot shot = machine.screen();
        const bool same = before && before->width == shot.width && before->rgb == shot.rgb;
        before = std::move(shot);
        if (same && shows(*before))
            found = before;
        return found.has_value();
    }, std::chrono::milliseconds(100));
    return found;
}

// The box of the screen that is not black.
ScreenArea litArea(const Screenshot& shot)
{
    int left = shot.width, right = -1, top = shot.height, bottom = -1;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            if (shot.colourAt(x, y) != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0)
        return {0, 0, 0, 0};
    return {left, top, right - left + 1, bottom - top + 1};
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
            settledScreen(*machine, [](const Screenshot&) { return true; }, settleTimeout);
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->width, beforeScreen.width);
        EXPECT_EQ(screen->height, beforeScreen.height);
        machine->output("chvt 2 && chvt 1");
        const std::optional<Screenshot> redrawn =
            settledScreen(*machine, [](const Screenshot&) { return true; }, settleTimeout);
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
        const std::optional<Screenshot> shot = settledScreen(*machine, picture, settleTimeout);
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
const std::string classicSdlCause =
    "only the SDL2-based SDL 1.2 draws on it with OpenGL (install libsdl1.2-compat)";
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
        const std::optional<Screenshot> away = settledScreen(*machine, [&](const Screenshot& s) {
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
                            videoFailure + noDisplayNorConsole + classicSdlCause});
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

}  // namespace
