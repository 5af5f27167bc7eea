// console_program.h: a program started on the console of a booted machine as a person starts
// it, typed at the shell on tty1 (tests/support/guest/run-case.sh), its process id, output and
// status read back from the folder run-case keeps them in; and the modes the machine's monitor
// offers. For the console tests on the PC and on the ARM boards.
#pragma once

#include <gtest/gtest.h>

#include "support/booted_machine.h"

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// The modes the connected output of a DRM device offers, as WIDTHxHEIGHT.
inline std::vector<std::string> offeredModes(BootedMachine& machine,
                                             const std::string& card = "card0")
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
        : ConsoleProgram(machine, FilesIn{"/run/case"})
    {
        machine.output("rm -rf /run/case && install -d -o " + user + " /run/case && "
                       "cat >/run/case/command <<'COMMAND'\nexec " + command + "\nCOMMAND");
        machine.type("run-case\n");
    }

    // How long run-case may take to note the program's process id, under emulation.
    static constexpr double startSeconds = 30;

    // Its process id, once it has started.
    std::optional<int> pid(double seconds = startSeconds) { return numberIn("pid", seconds); }

    std::optional<int> waitForExit(double seconds) { return numberIn("status", seconds); }

    void signal(const char* name)
    {
        const std::optional<int> id = pid();
        ASSERT_TRUE(id) << "the program never started";
        machine.output("kill -" + std::string(name) + " " + std::to_string(*id));
    }

    bool ended() { return machine.run("test -e " + folder + "/status").status == 0; }
    // Whether it is stopped (SIGSTOP, or the frame counter holding a frame).
    bool stopped()
    {
        return machine.run("p=$(cat " + folder + "/pid) && "
                           "test \"$(awk '{print $3}' /proc/$p/stat)\" = T").status == 0;
    }

    std::string output() { return machine.run("cat " + folder + "/stdout").output; }
    std::string errors() { return machine.run("cat " + folder + "/stderr").output; }

protected:
    // One started otherwise, its files kept in a folder as run-case keeps them.
    struct FilesIn {
        std::string folder;
    };
    ConsoleProgram(BootedMachine& machine, FilesIn files)
        : machine(machine), folder(std::move(files.folder))
    {
    }

    BootedMachine& machine;
    const std::string folder;

private:
    // The number run-case writes whole into this file of the folder, once it is there.
    std::optional<int> numberIn(const std::string& file, double seconds)
    {
        std::optional<int> number;
        waitUntil(seconds, [&] {
            const CommandResult r = machine.run("cat " + folder + "/" + file);
            if (r.status == 0)
                number = std::stoi(r.output);
            return number.has_value();
        }, std::chrono::milliseconds(200));
        return number;
    }
};
