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

// Where screenshots of failed checks are left, to be looked at (docs/testing.md).
std::string keptScreenshot(const Screenshot& shot, const std::string& name)
{
    const std::string path = std::string(LUMEVRA_CONSOLE_MACHINES) + "/../console-screens/" +
                             name + ".ppm";
    std::string folder = path.substr(0, path.rfind('/'));
    std::system(("mkdir -p '" + folder + "'").c_str());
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

// The modes the connected output of the first GPU offers, as WIDTHxHEIGHT.
std::vector<std::string> offeredModes(BootedMachine& machine)
{
    std::istringstream lines(machine.output(
        "for c in /sys/class/drm/card0-*; do [ \"$(cat $c/status)\" = connected ] && "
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
    ConsoleProgram(BootedMachine& machine, const std::string& environment,
                   const std::string& user = "root")
        : machine(machine)
    {
        machine.output("rm -rf /run/case && install -d -o " + user + " /run/case && "
                       "echo 'exec env " + environment + " lumevra' >/run/case/command");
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
                                        double seconds, ConsoleProgram* running = nullptr)
{
    std::optional<Screenshot> before, found;
    waitUntil(seconds, [&] {
        if (running && running->ended())
            return true;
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

class OnTheConsole : public ::testing::TestWithParam<ConsoleCase> {
protected:
    void SetUp() override { boot({}); }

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
                  << ") up in " << machine->bootSeconds() << " s\n";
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
        const ConsoleText after = consoleText(*machine);
        EXPECT_EQ(after.active, 1) << shown(after);
        ASSERT_GE(after.lines.size(), 2u);
        EXPECT_EQ(after.lines[0], before.lines[0] + " run-case") << shown(after);
        EXPECT_EQ(after.lines[1], before.lines[0]) << "keys typed during the run reached the "
                                                      "shell\n" << shown(after);
        EXPECT_TRUE(after.blankFrom(2)) << shown(after);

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
        const std::optional<Screenshot> shot = settledScreen(*machine, [&](const Screenshot& s) {
            return pictureIn(s, litArea(s), magenta) && litArea(s).width > s.width / 2;
        }, startTimeout, &program);
        ASSERT_TRUE(shot) << "no picture: " << keptScreenshot(machine->screen(), testName());
        const std::string kept = keptScreenshot(*shot, testName() + "-picture");
        if (offers640x480) {
            EXPECT_EQ(shot->width, 640) << kept;
            EXPECT_EQ(shot->height, 480) << kept;
            if (shot->width == 640 && shot->height == 480)
                expectCoveredSymmetricPattern(*shot, magenta);
            else
                expectCoveredSymmetricPatternIn(*shot, litArea(*shot), magenta, true);
            return;
        }
        EXPECT_EQ(shot->width, ownWidth) << kept;
        EXPECT_EQ(shot->height, ownHeight) << kept;
        const ScreenArea lit = litArea(*shot);
        EXPECT_NEAR(lit.height, std::min(shot->height, shot->width * 3 / 4), 2) << kept;
        EXPECT_NEAR(lit.width, lit.height * 4 / 3, 2) << kept;
        EXPECT_NEAR(lit.x, (shot->width - lit.width) / 2, 1) << kept;
        EXPECT_NEAR(lit.y, (shot->height - lit.height) / 2, 1) << kept;
        expectCoveredSymmetricPatternIn(*shot, lit, magenta, true);
    }

    std::unique_ptr<BootedMachine> machine;
};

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
};

// With nothing set, the SDL2-based SDL 1.2 shows the picture through KMS/DRM; every ending ends
// the run with status 0 and leaves the console as it was. Also with the driver chosen by hand.
TEST_P(OnTheConsole, ShowsThePictureAndEveryEndingLeavesTheConsoleAsItWas)
{
    const std::vector<std::string> modes = offeredModes(*machine);
    const Screenshot own = machine->screen();
    struct Run {
        const Ending* ending;
        std::string environment;
    };
    const std::string sdl = GetParam().machine->sdl2BasedEnvironment;
    std::vector<Run> runs;
    for (const Ending& ending : endings)
        runs.push_back({&ending, sdl});
    runs.push_back({&endings[0], sdl + " SDL_VIDEODRIVER=kmsdrm"});

    for (const Run& run : runs) {
        SCOPED_TRACE(std::string(run.ending->name) + " with `" + run.environment + "`");
        const std::optional<ConsoleText> before = prompt();
        ASSERT_TRUE(before) << shown(consoleText(*machine));
        const Screenshot beforeScreen = machine->screen();
        ConsoleProgram program(*machine, run.environment);
        expectPicture(program, modes, own.width, own.height);
        if (!program.ended())
            run.ending->end(*machine, program);
        EXPECT_EQ(program.waitForExit(exitTimeout), 0) << program.output() << program.errors();
        if (!program.ended())
            program.signal("KILL");
        expectConsoleAsItWas(*before, beforeScreen);
    }
}

INSTANTIATE_TEST_SUITE_P(Console, OnTheConsole, ::testing::ValuesIn(everyMachineAndGpu), caseName);

}  // namespace
