// login_test.cpp: the program on the desktop a person logs into, in Debian machines booted under
// qemu (tests/support/booted_machine.h) whose display manager logs the ordinary user in by
// itself: started from the desktop's own terminal, opened and typed at on the machine's keyboard,
// its picture read through qemu, and the desktop looked at again once a key has ended it.
#include <gtest/gtest.h>

#include "support/booted_machine.h"
#include "support/screen_checks.h"

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// How the program is started at the terminal, and where its picture must be.
struct TerminalRun {
    const char* name;
    const char* environment;  // typed before the program's name, to choose an SDL 1.2
    bool scaled;              // at 4:3 over the output's own mode; else the output at 640 x 480
};

// Debian 12's default is the classic SDL 1.2, which switches the output to 640 x 480; the
// SDL2-based one sits in a folder of its own and scales the picture over the output's own mode.
const TerminalRun terminalRuns[] = {
    {"Classic", "", false},
    {"Compat", "LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu/sdl12-compat ", true},
};

void PrintTo(const TerminalRun& run, std::ostream* out) { *out << run.name; }

std::string runName(const ::testing::TestParamInfo<TerminalRun>& info) { return info.param.name; }

constexpr double desktopTimeout = 180;  // seconds: from the command loop up to Xfce's desktop
constexpr double terminalTimeout = 60;
constexpr double startTimeout = 120;    // SDL, GL and llvmpipe start under emulation
constexpr double exitTimeout = 30;
constexpr double settleTimeout = 30;
// A desktop still for this long has drawn what its session starts with.
constexpr double stillSeconds = 3;
// The panel's clock may turn a minute between two looks at the desktop.
constexpr long clockPixels = 100 * 28;
// The compositor's shadow under the panel comes and goes as windows are mapped over the
// desktop: a difference within a shade is not a change of what the desktop shows.
constexpr int shade = 32;

const char* const statusFile = "/tmp/lumevra-status";
// The program's window's name, as both SDL 1.2s set it.
const char* const caption = "Lumevra (https://lumevra.example.org)";

// A command's output without the line end its last line has.
std::string withoutLineEnd(std::string text)
{
    text.erase(text.find_last_not_of('\n') + 1);
    return text;
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string testName()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
}

// Where screenshots are left to be looked at (docs/testing.md).
std::string keptScreenshot(const Screenshot& shot, const std::string& what)
{
    const std::filesystem::path machines(LUMEVRA_CONSOLE_MACHINES);
    return keepScreenshot(shot, machines.parent_path() / "login-screens", testName() + "-" + what);
}

// How many pixels two screenshots of one size differ in by more than a shade; all of them where
// the sizes differ.
long differingPixels(const Screenshot& a, const Screenshot& b)
{
    if (a.width != b.width || a.height != b.height)
        return long(std::max(a.width * a.height, b.width * b.height));
    long differing = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i)
        if (std::abs(int(a.rgb[i]) - int(b.rgb[i])) > shade) {
            ++differing;
            i += 2 - i % 3;
        }
    return differing;
}

// Debian 12 with lightdm logging `viewer` in to Xfce 4.18 at boot (scripts/make-machine.sh's
// xfce flavour), booted and its desktop shown.
class XfceLogin : public ::testing::TestWithParam<TerminalRun> {
protected:
    void SetUp() override
    {
        MachineSetup setup;
        setup.image = machineImage("bookworm-xfce");
        setup.gpu = Gpu::Virtio;
        setup.processors = 2;
        setup.memoryMegabytes = 2048;
        try {
            machine = std::make_unique<BootedMachine>(setup);
        } catch (const MachineDidNotBoot& failed) {
            FAIL() << failed.what();
        }
        const auto up = Clock::now();
        ASSERT_TRUE(waitUntil(desktopTimeout, [&] {
            return machine->run("pgrep -u viewer -x xfdesktop && pgrep -u viewer -x xfce4-panel")
                       .status == 0;
        }, std::chrono::milliseconds(500)))
            << "Xfce's session did not start:\n" << sessionLog();
        session = machine->output(
            "tr '\\0' '\\n' </proc/$(pgrep -u viewer -x xfce4-session)/environ | "
            "grep -E '^(DISPLAY|XAUTHORITY)=' | tr '\\n' ' '");
        ownMode = outputMode();
        // Xfce's desktop: its picture over the screen, and over it the panel along the top,
        // the left half of whose top row is of one colour (xfce4-panel maps it a while after it
        // has started).
        const std::optional<Screenshot> shown = stillScreen([&](const Screenshot& s) {
            return std::to_string(s.width) + "x" + std::to_string(s.height) == ownMode &&
                   pixelsOtherThan(s, {0, 0, s.width / 2, 1}, s.colourAt(0, 0)) == 0 &&
                   pixelsOtherThan(s, {0, 0, s.width, s.height}, s.colourAt(0, 0)) >
                       s.width * s.height / 4;
        }, desktopTimeout);
        ASSERT_TRUE(shown) << "Xfce's desktop is not seen: "
                           << keptScreenshot(machine->screen(), "desktop") << "\n"
                           << sessionLog();
        desktop = *shown;
        std::cout << "Up in " << machine->bootSeconds() << " s, Xfce's desktop shown "
                  << secondsSince(up) << " s later at " << ownMode << "; the session: "
                  << session << std::endl;
    }

    // The screen once it has stayed the same for a while and `shows` says yes; nothing if it
    // does not within `seconds`.
    std::optional<Screenshot> stillScreen(const std::function<bool(const Screenshot&)>& shows,
                                          double seconds)
    {
        std::optional<Screenshot> last, found;
        auto since = Clock::now();
        waitUntil(seconds, [&] {
            Screenshot shot = machine->screen();
            if (!last || last->width != shot.width || last->rgb != shot.rgb) {
                last = std::move(shot);
                since = Clock::now();
                return false;
            }
            if (secondsSince(since) >= stillSeconds && shows(*last))
                found = last;
            return found.has_value();
        }, std::chrono::milliseconds(250));
        return found;
    }

    // The mode of the session's output, as WIDTHxHEIGHT, as xrandr in the session tells it.
    std::string outputMode()
    {
        return withoutLineEnd(machine->output(
            "runuser -u viewer -- env " + session +
            "xrandr | sed -n 's/.* connected primary \\([0-9]*x[0-9]*\\)+.*/\\1/p'"));
    }

    // The name of the window with the keyboard's focus in the session, or why there is none.
    std::string focusedWindowName()
    {
        return withoutLineEnd(machine->run("runuser -u viewer -- env " + session +
                                           "xdotool getwindowfocus getwindowname 2>&1").output);
    }

    std::string sessionLog()
    {
        return machine->run("tail -n 20 /var/log/lightdm/lightdm.log; "
                            "tail -n 30 /home/viewer/.xsession-errors").output;
    }

    // Xfce's terminal opened with its shortcut on the keyboard, its shell up and its window
    // drawn over the desktop.
    void openTerminal()
    {
        const auto pressed = Clock::now();
        machine->pressKey("t", {"ctrl", "alt"});
        ASSERT_TRUE(waitUntil(terminalTimeout, [&] {
            return machine->run("pgrep -u viewer -x bash -P "
                                "\"$(pgrep -d, -u viewer -x xfce4-terminal)\"").status == 0;
        }, std::chrono::milliseconds(250)))
            << "no shell in a terminal after Ctrl+Alt+T: "
            << keptScreenshot(machine->screen(), "terminal") << "\n" << sessionLog();
        ASSERT_TRUE(stillScreen([&](const Screenshot& s) {
            return differingPixels(s, desktop) > clockPixels;
        }, terminalTimeout)) << "the terminal is not seen: "
                             << keptScreenshot(machine->screen(), "terminal");
        std::cout << "The terminal open " << secondsSince(pressed) << " s after Ctrl+Alt+T"
                  << std::endl;
    }

    // The program: the child of the terminal's shell.
    std::optional<int> programId()
    {
        const CommandResult r = machine->run(
            "pgrep -P \"$(pgrep -d, -u viewer -x bash -P \"$(pgrep -d, -x xfce4-terminal)\")\"");
        return r.status == 0 ? std::optional<int>(std::stoi(r.output)) : std::nullopt;
    }

    // Holds the program still, or lets it go on, through a cgroup of its own frozen: stopped by
    // a signal, it would be a stopped job to the terminal's shell, which would go on to the
    // next command.
    void hold(int id, bool held)
    {
        const std::string group =
            "/sys/fs/cgroup$(sed -n 's/^0:://p' /proc/" + std::to_string(id) + "/cgroup)";
        if (held)
            machine->output("c=" + group + "/held && mkdir $c && echo " + std::to_string(id) +
                            " >$c/cgroup.procs && echo 1 >$c/cgroup.freeze && "
                            "for _ in $(seq 100); do grep -qx 'frozen 1' $c/cgroup.events && "
                            "exit 0; sleep 0.1; done; exit 1");
        else
            machine->output("echo 0 >" + group + "/cgroup.freeze");
    }

    bool ended() { return machine->run(std::string("test -e ") + statusFile).status == 0; }

    // The program's command typed at the terminal's shell and entered, its status to be written
    // to statusFile; returns when Enter was pressed.
    Clock::time_point startProgram(const TerminalRun& run)
    {
        machine->output(std::string("rm -f ") + statusFile);
        machine->type(std::string(run.environment) + "lumevra; echo $? >" + statusFile);
        const auto entered = Clock::now();
        machine->pressKey("ret");
        return entered;
    }

    // The run must end, after a key, with status 0; a program still there is killed.
    void expectEndedWithStatusZero()
    {
        CommandResult status{1, ""};
        waitUntil(exitTimeout, [&] {
            status = machine->run(std::string("cat ") + statusFile);
            return status.status == 0;
        }, std::chrono::milliseconds(250));
        EXPECT_EQ(status.output, "0\n")
            << "a key on the keyboard did not end the run with status 0: "
            << keptScreenshot(machine->screen(), "unended");
        if (const std::optional<int> id = programId())
            machine->run("kill -KILL " + std::to_string(*id));
    }

    // The whole picture where it must be, looked at with the program held: a frame the GPU is
    // still being sent can be caught twice alike in a busy machine.
    void expectPicture(const TerminalRun& run)
    {
        const auto shows = [&](const Screenshot& s) {
            // The desktop's own picture has many colours too: black must be around this one.
            if (run.scaled)
                return std::to_string(s.width) + "x" + std::to_string(s.height) == ownMode &&
                       pictureIn(s, at4By3(s), magenta) &&
                       pixelsOtherThan(s, {0, 0, s.width, s.height}, 0, at4By3(s)) <=
                           pointerPixels;
            return s.width == 640 && s.height == 480 &&
                   pictureIn(s, {0, 0, s.width, s.height}, magenta);
        };
        ASSERT_TRUE(waitUntil(startTimeout, [&] {
            return ended() || shows(machine->screen());
        }, std::chrono::milliseconds(100)) && !ended())
            << "no picture: " << keptScreenshot(machine->screen(), "nopicture") << "\n"
            << machine->run("cat /home/viewer/.xsession-errors | tail -n 20").output;
        const std::optional<int> id = programId();
        ASSERT_TRUE(id) << "no process of the program's is there:\n"
                        << machine->run("ps -u viewer -o pid,ppid,stat,comm,args").output;
        hold(*id, true);
        const std::optional<Screenshot> shot = machine->settledScreen(shows, settleTimeout);
        hold(*id, false);
        ASSERT_TRUE(shot) << "no picture once held: "
                          << keptScreenshot(machine->screen(), "nopicture");
        const auto kept = [&] { return keptScreenshot(*shot, "picture"); };
        if (!run.scaled) {
            EXPECT_EQ(outputMode(), "640x480");
            expectCoveredSymmetricPattern(*shot, magenta);
        } else {
            const ScreenArea picture = at4By3(*shot);
            expectCoveredSymmetricPatternIn(*shot, picture, magenta, true);
            EXPECT_LE(pixelsOtherThan(*shot, {0, 0, shot->width, shot->height}, 0, picture),
                      pointerPixels)
                << "the output is not black around the picture: " << kept();
        }
        if (HasFailure())
            std::cout << "The screenshot checked: " << kept() << std::endl;
    }

    std::unique_ptr<BootedMachine> machine;
    std::string session;  // DISPLAY and XAUTHORITY of the desktop's session
    std::string ownMode;  // the output's mode, as the session started
    Screenshot desktop;   // the desktop as the session started
};

// The program typed at Xfce's terminal shows the whole picture, a key on the machine's keyboard
// ends it with status 0, and the desktop is as it was: the output in its own mode, and once the
// terminal is closed, the screen the session started with.
TEST_P(XfceLogin, TypedAtTheTerminalShowsThePictureAndAKeyEndsIt)
{
    const TerminalRun& run = GetParam();
    openTerminal();
    if (HasFatalFailure())
        return;
    const auto entered = startProgram(run);
    expectPicture(run);
    if (!HasFatalFailure())
        std::cout << run.name << ": the picture held and looked at "
                  << secondsSince(entered) << " s after Enter" << std::endl;

    if (!ended())
        machine->pressKey("x");
    expectEndedWithStatusZero();

    EXPECT_EQ(outputMode(), ownMode) << "the output is not back in its own mode";
    machine->type("exit\n");
    EXPECT_TRUE(waitUntil(terminalTimeout, [&] {
        return machine->run("pgrep -u viewer -x xfce4-terminal").status != 0;
    }, std::chrono::milliseconds(250))) << "the terminal did not close";
    const std::optional<Screenshot> after = stillScreen([&](const Screenshot& s) {
        return differingPixels(s, desktop) <= clockPixels;
    }, settleTimeout);
    EXPECT_TRUE(after) << "the desktop is not as it was: "
                       << keptScreenshot(machine->screen(), "after") << " beside "
                       << keptScreenshot(desktop, "desktop");
}

// A lock is tried with the classic SDL 1.2 alone: with the SDL2-based one, light-locker locked in
// one run of four in this machine, although the stand-in locker of desktops_test locks with it
// every time (docs/platforms.md, A screen locker on X).
class XfceLock : public XfceLogin {};

// The screen locked during the run, as a lid or a screen locker has logind lock the session:
// light-locker hands the screen to lightdm's greeter on a virtual terminal of its own. Keys typed
// there (the user's name and password) never reach the program, which does not end; once the
// greeter has unlocked the session the whole picture is back as it was (the classic SDL 1.2's
// mode switched again), the keyboard's focus on the program, and a key ends the run with status
// 0.
TEST_P(XfceLock, LockedAndUnlockedDuringTheRunComesBackWhole)
{
    const TerminalRun& run = GetParam();
    openTerminal();
    if (HasFatalFailure())
        return;
    startProgram(run);
    expectPicture(run);
    if (HasFatalFailure())
        return;

    const auto terminal = [&] {
        return withoutLineEnd(machine->output("cat /sys/class/tty/tty0/active"));
    };
    const std::string ownTerminal = terminal();
    const auto locked = Clock::now();
    const std::string sessionId =
        withoutLineEnd(machine->output("loginctl show-user viewer -p Display --value"));
    machine->output("loginctl lock-session " + sessionId);
    ASSERT_TRUE(waitUntil(startTimeout, [&] {
        return terminal() != ownTerminal &&
               machine->run("pgrep -x lightdm-gtk-gre").status == 0;
    }, std::chrono::milliseconds(500))) << "the session was not locked: "
                                        << keptScreenshot(machine->screen(), "unlocked") << "\n"
                                        << focusedWindowName() << "\n" << sessionLog();
    // The greeter asks for the user's name, then, once it has it, for the password
    // (scripts/make-machine.sh), each typed once it shows the field. Its text cursor blinks.
    std::optional<Screenshot> greeter = machine->settledScreen([&](const Screenshot& s) {
        return !pictureIn(s, {0, 0, s.width, s.height}, magenta);
    }, settleTimeout);
    ASSERT_TRUE(greeter) << "the greeter is not seen: "
                         << keptScreenshot(machine->screen(), "greeter");
    std::cout << "Locked: the greeter on " << terminal() << " " << secondsSince(locked)
              << " s after logind's lock" << std::endl;
    machine->type("viewer\n");
    // The name typed in, the field's frame moved on to the password's: more than the cursor.
    constexpr long promptPixels = 500;
    greeter = machine->settledScreen([&](const Screenshot& s) {
        return differingPixels(s, *greeter) > promptPixels;
    }, settleTimeout);
    ASSERT_TRUE(greeter) << "the greeter did not take the user's name: "
                         << keptScreenshot(machine->screen(), "greeter");
    // A password typed while the greeter still waits for lightdm's prompt is lost, or taken in
    // part and refused: then it is typed again.
    constexpr int passwordTries = 3;
    constexpr double unlockTimeout = 30;
    auto unlocked = Clock::now();
    bool back = false;
    for (int n = 0; n < passwordTries && !back; ++n) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        machine->type("viewer\n");
        unlocked = Clock::now();
        back = waitUntil(unlockTimeout, [&] { return terminal() == ownTerminal; },
                         std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(back) << "the greeter did not unlock the session: "
                      << keptScreenshot(machine->screen(), "greeter");
    EXPECT_FALSE(ended()) << "the run ended while the screen was locked";

    expectPicture(run);
    if (HasFatalFailure())
        return;
    std::cout << "Unlocked: the picture whole again " << secondsSince(unlocked)
              << " s after the password's Enter" << std::endl;
    EXPECT_EQ(focusedWindowName(), caption);

    machine->pressKey("x");
    expectEndedWithStatusZero();
}

INSTANTIATE_TEST_SUITE_P(Xfce, XfceLogin, ::testing::ValuesIn(terminalRuns), runName);
INSTANTIATE_TEST_SUITE_P(Xfce, XfceLock, ::testing::Values(terminalRuns[0]), runName);

}  // namespace
