// console_bench.cpp: the real program on the console, with no X and no Wayland, in the Debian 12
// and Debian 13 machines that the console tests boot under qemu (tests/support/booted_machine.h),
// on each of their virtual GPUs, beside kmscube in the same machine: the time from its start to
// its first frame and its frame rate, with the output switched to 640 x 480 and with the picture
// scaled into the output's own mode (SDL12COMPAT_OPENGL_SCALING=1, as a user may set it). Each
// run is started as a person starts it, typed at the shell on tty1, and ended by a key on the
// machine's keyboard.
//
// The machine's kernel counts the frames: its tracing (tracefs) notes each page flip it completes
// for a program (drm_vblank_event_delivered, naming the program's open DRM device), beside marks
// written at the run's start, at its first frame and at both ends of the measured stretch, all on
// one clock. So the program and kmscube are measured alike, by frames that reached the screen.
// The program's own buffer swaps are counted as well (the swap counter, preloaded), as a check
// on the flips, and kmscube's own figure printed beside its flips.
//
// The first frame: the program's first buffer swap, which a loop in the machine looks for every
// hundredth of a second (SDL2 may set the output's mode with a blank buffer well before it, so no
// mode set tells it); kmscube's first page flip, as it sets the mode with a buffer it has not
// drawn and flips to its first drawn frame.
//
// Prints a line a run, then the least, the median and the most of each figure over the rounds.
// The machines are those the console tests make (their fixtures console_package and
// console_machine_*). Usage: console_bench [ROUNDS] [SECONDS] [bochs|virtio]...
#include "support/booted_machine.h"
#include "support/screen_checks.h"
#include "spread.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <vector>

namespace {

constexpr double warmUpSeconds = 2;   // as the benchmarks on a display (program_timing.h)
constexpr double startTimeout = 120;  // seconds: SDL, EGL and llvmpipe start under emulation
constexpr double exitTimeout = 30;

struct Machine {
    const char* name;
    const char* suite;
    const char* sdl2BasedEnvironment;  // what selects the SDL2-based SDL 1.2 there
};

const Machine machines[] = {
    {"Debian 12", "bookworm", "LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu/sdl12-compat"},
    {"Debian 13", "trixie", ""},
};

struct GpuKind {
    const char* argument;
    const char* name;
    Gpu gpu;
};

const GpuKind gpuKinds[] = {
    {"bochs", "bochs-drm", Gpu::Bochs},
    {"virtio", "virtio-gpu", Gpu::Virtio},
};

// What runs on the console, and the key that ends it.
struct Subject {
    const char* name;
    bool program;          // the program, its swaps counted; else kmscube
    const char* settings;  // added to the program's environment
    const char* endKey;
};

const Subject subjects[] = {
    {"switched", true, "", "x"},
    {"scaled", true, "SDL12COMPAT_OPENGL_SCALING=1", "x"},
    // kmscube ends at input on its standard input, the terminal, which gets it at Enter.
    {"kmscube", false, "", "ret"},
};

const std::string tracing = "/sys/kernel/tracing";
const std::string swapFile = "/run/case/swaps";
const std::string machineSwapCounter = "/var/tmp/swap_counter.so";  // /run is mounted noexec

// The measured run; nothing where a figure could not be taken, and why in `failure`.
struct Run {
    std::optional<double> firstFrameSeconds;
    std::optional<double> flipsPerSecond;
    std::optional<double> checkPerSecond;  // the program's swaps, or kmscube's own figure
    std::string screen;                    // what the screen showed while it ran
    std::string failure;
};

// Sets the kernel's tracing up for the runs: the page flips it completes, on a monotonic clock.
void traceFlips(BootedMachine& machine)
{
    machine.output("mountpoint -q " + tracing + " || mount -t tracefs tracefs " + tracing +
                   "\ncd " + tracing + " && echo mono >trace_clock && "
                   "echo 1 >events/drm/drm_vblank_event_delivered/enable");
}

// Writes a mark into the trace and returns the program's swaps at that moment.
long mark(BootedMachine& machine, const char* name)
{
    const std::string out = machine.output("echo " + std::string(name) + " >" + tracing +
                                           "/trace_marker && { od -An -tu8 -N8 " + swapFile +
                                           " 2>/dev/null || echo 0; }");
    return std::atol(out.c_str());
}

// The times in the trace, in seconds on its clock.
struct Trace {
    std::map<std::string, double> marks;
    std::vector<double> flips;  // those completed for a program, not for the kernel's own console
};

Trace readTrace(const std::string& text)
{
    static const std::regex event(R"(\s(\d+\.\d+): (\w+): (.*))");
    Trace trace;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, event))
            continue;
        const double time = std::stod(m[1]);
        const std::string kind = m[2], detail = m[3];
        if (kind == "tracing_mark_write")
            trace.marks[detail] = time;
        else if (kind == "drm_vblank_event_delivered" &&
                 detail.rfind("file=0000000000000000,", 0) != 0)
            trace.flips.push_back(time);
    }
    return trace;
}

std::string size(int width, int height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

// The last "Rendered N frames in S sec (F fps)" kmscube printed: its rate from its second frame.
std::optional<double> kmscubeOwnRate(const std::string& output)
{
    static const std::regex rendered(R"(Rendered \d+ frames in [\d.]+ sec \(([\d.]+) fps\))");
    std::optional<double> rate;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), rendered);
         it != std::sregex_iterator(); ++it)
        rate = std::stod((*it)[1]);
    return rate;
}

std::string lastLine(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text.substr(text.rfind('\n') + 1);
}

// The command line that runs the subject on tty1, its start marked in the trace.
std::string commandFor(const Machine& m, const Subject& subject)
{
    std::string command = "echo start >" + tracing + "/trace_marker && exec ";
    if (!subject.program)
        return command + "kmscube -D /dev/dri/card0 -v 640x480";
    command += "env";
    for (const std::string& setting :
         {std::string(m.sdl2BasedEnvironment), std::string(subject.settings),
          "SWAP_COUNTER_FILE=" + swapFile, "LD_PRELOAD=" + machineSwapCounter})
        if (!setting.empty())
            command += " " + setting;
    return command + " lumevra";
}

// Types the command at tty1's shell as the console tests do (tests/support/guest/run-case.sh),
// the trace emptied for it.
void startOnTty1(BootedMachine& machine, const std::string& command)
{
    machine.output("cd " + tracing + " && echo 0 >tracing_on && echo >trace && "
                   "echo 1 >tracing_on && rm -rf /run/case && install -d /run/case && "
                   "cat >/run/case/command <<'COMMAND'\n" + command + "\nCOMMAND");
    machine.type("run-case\n");
}

bool runEnded(BootedMachine& machine)
{
    return machine.run("test -e /run/case/status").status == 0;
}

// What the run said last (the program's messages and kmscube's go to standard output), and its
// status.
std::string lastWords(BootedMachine& machine)
{
    return lastLine(machine.output("cat /run/case/stdout")) + " (status " +
           lastLine(machine.output("cat /run/case/status")) + ")";
}

// Waits for the run's first frame: for the program, its first buffer swap, marked "first" in the
// trace when seen; for kmscube, its first page flip, in the trace already. Empty once it came, else
// why it never did.
std::string awaitFirstFrame(BootedMachine& machine, const Subject& subject)
{
    const std::string seconds = std::to_string(static_cast<int>(startTimeout));
    const std::string firstSwap = R"(perl -e '
        my ($swaps, $marks, $seconds) = @ARGV;
        my ($counter, $count);
        open(my $mark, ">", $marks) or exit 2;
        for (1 .. $seconds * 100) {
            exit !syswrite($mark, "first")
                if open($counter, "<", $swaps) && sysread($counter, $count, 8) == 8 &&
                   unpack("q", $count) > 0;
            exit 3 if -e "/run/case/status";
            select(undef, undef, undef, 0.01);
        }
        exit 1' )" + swapFile + " " + tracing + "/trace_marker " + seconds;
    const std::string firstFlip =
        "for i in $(seq " + std::to_string(static_cast<int>(startTimeout * 10)) + "); do "
        "grep drm_vblank_event_delivered " + tracing + "/trace | grep -qv 'file=0\\{16\\},' && "
        "exit 0; test -e /run/case/status && exit 3; sleep 0.1; done; exit 1";
    const CommandResult first =
        machine.run(subject.program ? firstSwap : firstFlip, startTimeout + 30);
    if (first.status == 0)
        return "";
    if (first.status == 3)
        return "ended before its first frame: " + lastWords(machine);
    machine.run("kill -KILL $(cat /run/case/pid)");
    return "no frame within " + seconds + " s";
}

// What the screen shows: its size, and for the program the size of the picture in it, which must
// be there.
std::string lookAtScreen(BootedMachine& machine, const Subject& subject, std::string& failure)
{
    const Screenshot shot = machine.screen();
    const ScreenArea lit = litArea(shot);
    std::string shown = size(shot.width, shot.height);
    if (!subject.program)
        return shown;
    if (lit.width != shot.width || lit.height != shot.height)
        shown = size(lit.width, lit.height) + " in " + shown;
    if (!pictureIn(shot, lit, magenta))
        failure = "no picture on the screen";
    return shown;
}

// Ends the run with the subject's key on the machine's keyboard; what went wrong, if anything.
std::string endWithKey(BootedMachine& machine, const Subject& subject)
{
    machine.pressKey(subject.endKey);
    const auto ended = [&] { return runEnded(machine); };
    if (!waitUntil(exitTimeout, ended, std::chrono::milliseconds(500))) {
        machine.run("kill -KILL $(cat /run/case/pid)");
        return "no end at a key";
    }
    const std::string status = lastLine(machine.output("cat /run/case/status"));
    return status == "0" ? "" : "ended with status " + status;
}

// The figures of a run from its trace: from its start to its first frame (marked, or else its
// first flip), and the flips between the marks "from" and "to".
void takeFigures(const Trace& trace, Run& run)
{
    const double start = trace.marks.at("start"), from = trace.marks.at("from"),
                 to = trace.marks.at("to");
    const auto firstFlip = std::find_if(trace.flips.begin(), trace.flips.end(),
                                        [&](double t) { return t > start; });
    if (trace.marks.count("first"))
        run.firstFrameSeconds = trace.marks.at("first") - start;
    else if (firstFlip != trace.flips.end())
        run.firstFrameSeconds = *firstFlip - start;
    const long flips = std::count_if(trace.flips.begin(), trace.flips.end(),
                                     [&](double t) { return t > from && t <= to; });
    run.flipsPerSecond = flips / (to - from);
}

void addFailure(Run& run, const std::string& failure)
{
    if (!failure.empty())
        run.failure += (run.failure.empty() ? "" : "; ") + failure;
}

Run measure(BootedMachine& machine, const Machine& m, const Subject& subject, double seconds)
{
    Run run;
    startOnTty1(machine, commandFor(m, subject));
    addFailure(run, awaitFirstFrame(machine, subject));
    if (!run.failure.empty())
        return run;
    std::this_thread::sleep_for(std::chrono::duration<double>(warmUpSeconds));
    const long swapsFrom = mark(machine, "from");
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long swapsTo = mark(machine, "to");
    std::string noPicture;
    run.screen = lookAtScreen(machine, subject, noPicture);
    addFailure(run, noPicture);
    addFailure(run, endWithKey(machine, subject));

    const Trace trace = readTrace(machine.output("grep -v '^#' " + tracing + "/trace"));
    if (!trace.marks.count("start") || !trace.marks.count("from") || !trace.marks.count("to")) {
        addFailure(run, "marks lost in the trace");
        return run;
    }
    takeFigures(trace, run);
    const double measured = trace.marks.at("to") - trace.marks.at("from");
    if (subject.program)
        run.checkPerSecond = (swapsTo - swapsFrom) / measured;
    else
        run.checkPerSecond = kmscubeOwnRate(machine.output("cat /run/case/stdout"));
    return run;
}

std::string figure(const std::optional<double>& value, const char* format)
{
    if (!value)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, *value);
    return text;
}

// The host's load average over the last minute: qemu emulates the machine on the host's cores.
std::string hostLoad()
{
    const std::string load = fileText("/proc/loadavg");
    return load.substr(0, load.find(' '));
}

bool imageMade(const Machine& m)
{
    struct stat status {};
    return stat((machineImage(m.suite) + "/root.img").c_str(), &status) == 0;
}

using RunKey = std::tuple<const Machine*, const GpuKind*, const Subject*>;
using Runs = std::map<RunKey, std::vector<Run>>;

const char lineFormat[] = "%-10s %-10s %-9s %-20s %8s %8s %8s  %s\n";

// Why a boot failed, in a line or two: the harness' reason and what the kernel said of an oops.
std::string bootFailure(const MachineDidNotBoot& failed)
{
    std::istringstream lines(failed.what());
    std::string line, said;
    std::getline(lines, said);
    while (std::getline(lines, line))
        for (const char* words : {"Oops", "Kernel panic"})
            if (line.find(words) != std::string::npos)
                said += "\n    " + line;
    return said;
}

// Boots the machine on the GPU, a second time if the first boot fails, and measures every subject
// there, one after the other.
void measureOneBoot(const Machine& m, const GpuKind& gpu, double seconds, Runs& runs)
{
    constexpr int boots = 2;
    MachineSetup setup;
    setup.image = machineImage(m.suite);
    setup.gpu = gpu.gpu;
    std::unique_ptr<BootedMachine> machine;
    for (int boot = 0; boot < boots && !machine; ++boot)
        try {
            machine = std::make_unique<BootedMachine>(setup);
        } catch (const MachineDidNotBoot& failed) {
            std::printf("%s on %s: %s\n", m.name, gpu.name, bootFailure(failed).c_str());
        }
    if (!machine)
        return;
    std::printf("%s (%s) on %s, up in %.0f s\n", m.name, machine->kernelRelease().c_str(),
                gpu.name, machine->bootSeconds());
    try {
        machine->copyIn(SWAP_COUNTER_LIBRARY, machineSwapCounter);
        traceFlips(*machine);
        for (const Subject& subject : subjects) {
            const Run run = measure(*machine, m, subject, seconds);
            std::printf(lineFormat, m.name, gpu.name, subject.name, run.screen.c_str(),
                        figure(run.firstFrameSeconds, "%.2f").c_str(),
                        figure(run.flipsPerSecond, "%.2f").c_str(),
                        figure(run.checkPerSecond, "%.2f").c_str(), run.failure.c_str());
            std::fflush(stdout);
            if (run.failure.empty())
                runs[{&m, &gpu, &subject}].push_back(run);
        }
    } catch (const std::exception& failed) {  // the machine stopped answering
        std::printf("%s on %s: %s\n", m.name, gpu.name, failed.what());
    }
    std::fflush(stdout);
}

void printSpreads(const Runs& runs, int rounds, const std::vector<const GpuKind*>& gpus)
{
    std::printf("\nover %d rounds, least / median / most\n", rounds);
    std::printf("%-10s %-10s %-9s %-20s %-20s %s\n", "machine", "gpu", "run", "first s", "fps",
                "check");
    for (const Machine& m : machines)
        for (const GpuKind* gpu : gpus)
            for (const Subject& subject : subjects) {
                std::vector<double> firstFrames, rates, checks;
                const auto found = runs.find({&m, gpu, &subject});
                for (const Run& run : found == runs.end() ? std::vector<Run>() : found->second) {
                    if (run.firstFrameSeconds)
                        firstFrames.push_back(*run.firstFrameSeconds);
                    rates.push_back(*run.flipsPerSecond);
                    if (run.checkPerSecond)
                        checks.push_back(*run.checkPerSecond);
                }
                std::printf("%-10s %-10s %-9s %-20s %-20s %s\n", m.name, gpu->name, subject.name,
                            spread(firstFrames, "%.2f").c_str(), spread(rates, "%.2f").c_str(),
                            spread(checks, "%.2f").c_str());
            }
}

}  // namespace

int main(int argc, char* argv[])
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10;
    bool understood = rounds >= 1 && seconds > 0;
    std::vector<const GpuKind*> gpus;
    for (int i = 3; i < argc; ++i) {
        const auto named =
            std::find_if(std::begin(gpuKinds), std::end(gpuKinds),
                         [&](const GpuKind& k) { return argv[i] == std::string(k.argument); });
        understood = understood && named != std::end(gpuKinds);
        if (named != std::end(gpuKinds))
            gpus.push_back(named);
    }
    if (!understood) {
        std::fprintf(stderr, "usage: %s [ROUNDS] [SECONDS] [bochs|virtio]...\n", argv[0]);
        return 2;
    }
    if (gpus.empty())
        for (const GpuKind& kind : gpuKinds)
            gpus.push_back(&kind);
    for (const Machine& m : machines)
        if (!imageMade(m)) {
            std::fprintf(stderr,
                         "The %s machine is not made in %s: make both first, as root: "
                         "ctest --test-dir BUILD -R '^console_(package|machine_)'\n",
                         m.name, machineImage(m.suite).c_str());
            return 1;
        }

    std::printf("first s: from the start to the first frame on the screen; fps: the kernel's "
                "page flips for the run; check: the program's buffer swaps, kmscube's own "
                "figure\n");
    std::printf("the host's load average: %s\n", hostLoad().c_str());
    std::printf(lineFormat, "machine", "gpu", "run", "screen", "first s", "fps", "check", "");
    Runs runs;
    for (int round = 0; round < rounds; ++round)
        for (const Machine& m : machines)
            for (const GpuKind* gpu : gpus)
                measureOneBoot(m, *gpu, seconds, runs);
    std::printf("the host's load average: %s\n", hostLoad().c_str());
    printSpreads(runs, rounds, gpus);
}
