// arm_console_test.cpp: the ARM packages on the console of ARM machines booted under qemu (its
// 64-bit and 32-bit `virt` boards, each with virtio-gpu and a virtio keyboard), as on a small
// board with a monitor and no desktop (tests/support/booted_machine.h). In each machine the
// package is installed with apt, as someone installs it there, started from the shell on tty1
// with nothing set, its picture read off the screen and ended by a key on the keyboard with
// status 0, then removed with apt again, leaving nothing of it. Each prints its frame rate there.
// The release makes the machines (scripts/make-machine.sh --package-after-boot) from the
// packages it has cross-built and runs these (label "arm-machines").
#include <gtest/gtest.h>

#include "support/booted_machine.h"
#include "support/console_program.h"
#include "support/screen_checks.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct ArmMachine {
    const char* name;  // Debian's name for the architecture, the folder's name
    Architecture architecture;
};

const ArmMachine armMachines[] = {{"arm64", Architecture::Arm64},
                                  {"armhf", Architecture::Armhf}};

void PrintTo(const ArmMachine& m, std::ostream* out) { *out << m.name; }

// The release leaves in LUMEVRA_ARM_MACHINES/ARCH the machine, the package it was made for
// (lumevra.deb) and the frame counter built for the architecture (swap_counter.so,
// tests/support/swap_counter.c).
std::string machineFolder(const ArmMachine& m)
{
    return std::string(LUMEVRA_ARM_MACHINES) + "/" + m.name;
}

// Everything is emulated, instruction by instruction: the kernel, systemd, apt, Mesa's software
// renderer. Generous bounds for a machine with two cores.
constexpr double bootTimeout = 600;
constexpr double aptTimeout = 600;
constexpr double heldFrameTimeout = 600;
constexpr double rateTimeout = 600;
constexpr double exitTimeout = 120;
constexpr double settleTimeout = 120;

// The frame the picture is looked at in: the frame counter stops the program there.
constexpr long heldFrameNumber = heldFrame;
// The rate is taken over at least this long and this many frames, so that it means something at
// the few frames a second of an emulated processor.
constexpr int rateSeconds = 5;
constexpr int rateFrames = 20;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Where screenshots are left to be looked at: beside the machines.
std::string keptScreenshot(const Screenshot& shot, const std::string& name)
{
    return keepScreenshot(shot, LUMEVRA_ARM_MACHINES, name);
}

// The frame counter's record in the machine, made of the machine's longs (4 bytes on armhf, 8 on
// arm64): the swaps so far, two heap figures, and the frames whose number it divides that the
// program stops itself at (0: none). Written and read with the machine's own tools.
const std::string counterFile = "/run/swaps";
const std::string counterFunctions =
    "L=$(($(getconf LONG_BIT) / 8)); "
    "swaps() { od -An -td$L -N$L " + counterFile + " | tr -d ' '; }; "
    "stop_every() { printf \"$(printf '\\\\%03o' $1)\" | "
    "dd of=" + counterFile + " bs=1 seek=$((3 * L)) conv=notrunc status=none; }; ";

class ArmConsole : public ::testing::TestWithParam<ArmMachine> {};

TEST_P(ArmConsole, InstalledWithAptShowsThePictureAKeyEndsItAndAptRemovesIt)
{
    const ArmMachine& m = GetParam();
    const std::string folder = machineFolder(m);
    const std::string name = m.name;

    MachineSetup setup;
    setup.image = folder;
    setup.architecture = m.architecture;
    setup.gpu = Gpu::Virtio;
    setup.files = {folder + "/lumevra.deb", folder + "/swap_counter.so"};
    std::unique_ptr<BootedMachine> machine;
    try {
        machine = std::make_unique<BootedMachine>(setup, bootTimeout);
    } catch (const MachineDidNotBoot& failed) {
        FAIL() << failed.what();
    }
    std::cout << name << ": booted (" << machine->kernelRelease() << ") in "
              << machine->bootSeconds() << " s" << std::endl;

    // Installed with apt from the package file, as on a machine without a network: apt finds
    // what it depends on installed.
    auto started = Clock::now();
    const CommandResult installed =
        machine->run("apt-get install -y /tmp/files/lumevra.deb 2>&1", aptTimeout);
    ASSERT_EQ(installed.status, 0) << installed.output;
    const double installSeconds = secondsSince(started);
    ASSERT_EQ(machine->output("dpkg-query -W -f='${Status}' lumevra"), "install ok installed");
    // What the package put under /usr, each path to be gone again after its removal.
    const std::string packaged = machine->output(
        "dpkg-deb --contents /tmp/files/lumevra.deb | awk '{print $6}' | sed 's|^\\./|/|' | "
        "grep '^/usr/' > /run/packaged && wc -l < /run/packaged");
    ASSERT_GT(std::stoi(packaged), 3) << "the package holds hardly anything";
    std::cout << name << ": installed with apt in " << installSeconds << " s" << std::endl;

    // The output's own mode, and whether it offers 640 x 480.
    const Screenshot own = machine->screen();
    const std::vector<std::string> modes = offeredModes(*machine, "card*");
    const bool offers640x480 = std::find(modes.begin(), modes.end(), "640x480") != modes.end();

    // Started as a person starts it, typed at the shell on tty1, with nothing set: no display, so
    // the console. The counter holds its 40th frame.
    // An emulated machine on a busy host can take long over even this.
    machine->output(counterFunctions + "head -c $((4 * L)) /dev/zero >" + counterFile +
                        " && stop_every " + std::to_string(heldFrameNumber),
                    settleTimeout);
    started = Clock::now();
    ConsoleProgram program(*machine, "env LD_PRELOAD=/tmp/files/swap_counter.so "
                                     "SWAP_COUNTER_FILE=" + counterFile + " lumevra");
    const bool held = waitUntil(heldFrameTimeout, [&] {
        return program.ended() || program.stopped();
    }, std::chrono::milliseconds(500));
    const std::optional<int> pid = program.pid();
    ASSERT_TRUE(held && pid && !program.ended())
        << "the program did not hold its frame " << heldFrameNumber << ": "
        << "status " << program.waitForExit(0).value_or(-1) << "\n"
        << program.output() << program.errors();
    const double toHeldFrame = secondsSince(started);

    const std::optional<Screenshot> shot = machine->settledScreen([](const Screenshot& s) {
        return pictureIn(s, {0, 0, s.width, s.height}, magenta);
    }, settleTimeout);
    ASSERT_TRUE(shot) << "no picture on the screen: "
                      << keptScreenshot(machine->screen(), name + "-screen");
    const std::string kept = keptScreenshot(*shot, name + "-picture");
    if (offers640x480) {
        EXPECT_EQ(shot->width, 640) << kept;
        EXPECT_EQ(shot->height, 480) << kept;
        if (shot->width == 640 && shot->height == 480)
            expectCoveredSymmetricPattern(*shot, magenta);
    } else {
        std::cout << name << ": the output offers no 640 x 480 mode, only";
        for (const std::string& mode : modes)
            std::cout << " " << mode;
        std::cout << std::endl;
    }

    // Let go, and the frame rate taken in the machine by its own clock.
    const std::string rate = machine->output(
        counterFunctions + "stop_every 0 && kill -CONT " + std::to_string(*pid) +
        " && sleep 2 && s0=$(swaps) t0=$(date +%s%N) && sleep " + std::to_string(rateSeconds) +
        " && for _ in $(seq 3000); do [ $(($(swaps) - s0)) -lt " + std::to_string(rateFrames) +
        " ] || break; sleep 0.2; done && s1=$(swaps) t1=$(date +%s%N) && "
        "echo $((s1 - s0)) $(((t1 - t0) / 1000000))", rateTimeout);
    long frames = 0, milliseconds = 0;
    std::istringstream(rate) >> frames >> milliseconds;
    ASSERT_GE(frames, rateFrames) << rate;

    machine->pressKey("x");
    const std::optional<int> status = program.waitForExit(exitTimeout);
    EXPECT_EQ(status, 0) << program.output() << program.errors();
    if (!status)
        program.signal("KILL");
    // The console's own mode again.
    const std::optional<Screenshot> after =
        machine->settledScreen([](const Screenshot&) { return true; }, settleTimeout);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->width, own.width) << keptScreenshot(*after, name + "-after");
    EXPECT_EQ(after->height, own.height) << keptScreenshot(*after, name + "-after");

    // Which of Mesa's renderers draws there, through the same GBM and EGL: kmscube says, for
    // one frame.
    const std::string renderer = machine->run(
        "timeout 120 kmscube --count=1 2>&1 | sed -n 's/^ *renderer: \"\\(.*\\)\"$/\\1/p'",
        180).output;

    started = Clock::now();
    const CommandResult removed = machine->run("apt-get purge -y lumevra 2>&1", aptTimeout);
    ASSERT_EQ(removed.status, 0) << removed.output;
    const double removeSeconds = secondsSince(started);
    EXPECT_EQ(machine->output("while read -r p; do [ -d \"$p\" ] || "
                              "{ [ ! -e \"$p\" ] && [ ! -L \"$p\" ]; } || echo \"$p\"; "
                              "done </run/packaged"),
              "")
        << "removing the package left these";

    std::printf("%s: the picture shown on the console (%dx%d, frame %ld after %.0f s), ended by "
                "a key with status %d, removed with apt in %.0f s; frame rate %.1f frames per "
                "second (%ld frames in %.1f s, drawn by %s)\n",
                m.name, shot->width, shot->height, heldFrameNumber, toHeldFrame,
                status.value_or(-1), removeSeconds,
                milliseconds > 0 ? frames * 1000.0 / milliseconds : 0.0, frames,
                milliseconds / 1000.0,
                renderer.empty() ? "a renderer kmscube did not name"
                                 : renderer.substr(0, renderer.find('\n')).c_str());
}

INSTANTIATE_TEST_SUITE_P(Machines, ArmConsole, ::testing::ValuesIn(armMachines),
                         [](const ::testing::TestParamInfo<ArmMachine>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
