// booted_machine.h: a small Debian machine (scripts/make-machine.sh) booted under qemu for the
// console tests, with no X and no Wayland: its screen read and its keyboard typed on through
// qemu's machine protocol (QMP), commands run in it as root over its second serial line (a
// virtio console on ARM; tests/support/guest/guest.sh), its first serial line the kernel's and
// systemd's log. A PC, or qemu's ARM board for the ARM packages.
#pragma once

#include "support/program.h"
#include "support/x_server.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

// The virtual GPUs, each with the kernel's own DRM driver for it.
enum class Gpu {
    Bochs,   // -vga std: bochs-drm (PC only)
    Virtio,  // -device virtio-vga on a PC, virtio-gpu-pci on ARM: virtio-gpu
};

// The machines qemu makes for each Debian architecture a machine image is made for: a PC, and
// the ARM `virt` board (64-bit, and 32-bit), with a virtio keyboard there.
enum class Architecture {
    Amd64,
    Arm64,
    Armhf,
};

struct MachineSetup {
    std::string image;  // a folder scripts/make-machine.sh made for the architecture
    Architecture architecture = Architecture::Amd64;
    Gpu gpu = Gpu::Bochs;
    std::string login = "root";  // whom tty1 logs in at boot
    std::vector<std::string> kernelArguments;  // added to the kernel's command line
    // One processor and 1 GiB fit the console and Mesa's software renderer beside systemd
    // (booted_machine.cpp says why one); a desktop's session wants more.
    int processors = 1;
    int memoryMegabytes = 1024;
    // Files of this machine's handed to the machine, found in its /tmp/files under their own
    // names once it has booted (carried on a read-only disk of their own, a tar archive; not in
    // /run, which the initramfs mounts without the right to run programs or map libraries).
    std::vector<std::string> files;
};

// The machine did not come up to its command loop: a failed boot, not a failed case.
class MachineDidNotBoot : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CommandResult {
    int status;
    std::string output;  // standard output and error together
};

class BootedMachine {
public:
    // Boots the machine and waits, within `seconds`, for its command loop to say it is ready
    // (udev settled, the shell on tty1 up); throws MachineDidNotBoot otherwise, with its log.
    explicit BootedMachine(const MachineSetup& setup, double seconds = 240);
    // Stops qemu by its process id.
    ~BootedMachine();
    BootedMachine(const BootedMachine&) = delete;
    BootedMachine& operator=(const BootedMachine&) = delete;

    // Runs a shell command as root in the machine and waits for it within `seconds`; throws when
    // no answer comes, naming the command. A command meant to go on runs in the background (&).
    CommandResult run(const std::string& command, double seconds = 60);
    // The same, and its output; a status other than 0 throws, with the output.
    std::string output(const std::string& command, double seconds = 60);

    // Copies a file of the host's into the machine, over the command line.
    void copyIn(const std::string& hostPath, const std::string& machinePath);

    // What the GPU's output shows (qemu's screendump), at the size of the mode it scans out.
    Screenshot screen();
    // The screen once two screenshots in a row agree (a frame, not one half drawn) and `shows`
    // says yes; nothing if it never does within `seconds`.
    std::optional<Screenshot> settledScreen(const std::function<bool(const Screenshot&)>& shows,
                                            double seconds);
    // Presses and releases a key of the machine's keyboard, named as qemu names keys ("a", "ret",
    // "f2"), with `held` keys (modifiers: "ctrl", "alt", "shift") down around it.
    void pressKey(const std::string& key, const std::vector<std::string>& held = {});
    // Types the text on the keyboard, a key at a time ("\n" is Enter).
    void type(const std::string& text);
    // Moves the pointer by `dx`, `dy` as the machine's mouse does (relative motion, which the
    // compositor that draws the pointer keeps on its outputs).
    void movePointer(int dx, int dy);

    // What the kernel and systemd printed on the first serial line, and what qemu said.
    std::string log() const;
    double bootSeconds() const { return booted; }
    const std::string& kernelRelease() const { return release; }

private:
    void stop();
    std::string qmp(const std::string& command);
    std::string readLine(int descriptor, std::string& buffer, double seconds);
    [[noreturn]] void failBoot(const std::string& why);

    TemporaryFolder folder;
    pid_t qemu = -1;
    int commandLine = -1;  // the second serial line
    int monitor = -1;      // QMP
    std::string commandBuffer, monitorBuffer;
    long nextCommand = 0;
    double booted = 0;
    std::string release;
};

// Writes the screenshot to FOLDER/NAME.ppm, made if need be, to be looked at; returns its path.
std::string keepScreenshot(const Screenshot& shot, const std::string& folder,
                           const std::string& name);

// The image folder made for a Debian release ("bookworm", "trixie") under the build tree.
std::string machineImage(const std::string& suite);
