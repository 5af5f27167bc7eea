// booted_machine.cpp: boots qemu on an image of scripts/make-machine.sh, talks to it over unix
// sockets (the second serial line and QMP), stops it by its process id.
#include "support/booted_machine.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// What differs between the machines of each architecture.
struct MachineKind {
    std::vector<std::string> qemu;  // the program and its machine, before the common arguments
    std::string console;            // the serial port the kernel logs to
    // Where the guest's command loop listens (tests/support/guest/guest.sh): the PC's second
    // serial port, or, on the ARM board that has only one, a virtio console.
    std::string commandLine;
    std::vector<std::string> devices;  // besides the disks, the GPU and the serial lines
};

// Debian 13's kernel oopses now and then under -cpu max; qemu64 is the plain x86-64 it needs.
// One processor unless the setup asks for more: with two, each a thread of qemu's, the boot
// takes two thirds of the time, but Debian 13's kernel oopsed once in about thirty boots, on an
// int3 where it was patching code that the other processor ran. The Cortex-A53 and A15 are the
// plain 64-bit and 32-bit ARM processors Debian's kernels run on (the 32-bit kernel needs the
// A15's large physical addresses for the board's devices high up). The PC has its PS/2
// keyboard; the ARM board has none, so a virtio one is plugged in: QMP's keys reach the guest
// through it.
MachineKind machineKind(Architecture architecture)
{
    switch (architecture) {
    case Architecture::Amd64:
        return {{"qemu-system-x86_64", "-accel", "tcg", "-cpu", "qemu64"}, "ttyS0", "ttyS1", {}};
    case Architecture::Arm64:
        return {{"qemu-system-aarch64", "-machine", "virt", "-accel", "tcg", "-cpu", "cortex-a53"},
                "ttyAMA0", "hvc0", {"-device", "virtio-keyboard-pci"}};
    case Architecture::Armhf:
        return {{"qemu-system-arm", "-machine", "virt", "-accel", "tcg", "-cpu", "cortex-a15"},
                "ttyAMA0", "hvc0", {"-device", "virtio-keyboard-pci"}};
    }
    throw std::invalid_argument("no machine is known for this architecture");
}

const std::vector<std::string> commonArguments = {
    "-nodefaults", "-no-user-config", "-no-reboot", "-display", "none",
    "-nic", "none"};
constexpr double socketTimeout = 20;
constexpr double keyHoldMilliseconds = 40;
constexpr auto keyInterval = std::chrono::milliseconds(80);

// qemu's device for each GPU, the machine's only one: on the PC both have the VGA's own ports;
// the ARM board has no VGA, and virtio-gpu alone.
std::vector<std::string> gpuArguments(Architecture architecture, Gpu gpu)
{
    const bool pc = architecture == Architecture::Amd64;
    switch (gpu) {
    case Gpu::Bochs:
        if (!pc)
            throw std::invalid_argument("the ARM board has no bochs VGA");
        return {"-device", "VGA,id=gpu"};
    case Gpu::Virtio:
        return {"-device", pc ? "virtio-vga,id=gpu" : "virtio-gpu-pci,id=gpu"};
    }
    return {};
}

const char base64Digits[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string toBase64(const std::string& text)
{
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (unsigned char c : text) {
        value = value << 8 | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += base64Digits[(value >> bits) & 63];
        }
    }
    if (bits > 0)
        out += base64Digits[(value << (6 - bits)) & 63];
    while (out.size() % 4)
        out += '=';
    return out;
}

std::string fromBase64(const std::string& text)
{
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        const char* digit = std::strchr(base64Digits, c);
        if (c == '=' || !digit || !c)
            break;
        value = value << 6 | static_cast<unsigned>(digit - base64Digits);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 255);
        }
    }
    return out;
}

// A connection to a unix socket that qemu listens on, once it is there.
int connectWhenListening(const std::string& path, pid_t qemu, double seconds)
{
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            // A guest that no longer reads fails a write in time rather than hanging it.
            timeval bound{static_cast<time_t>(socketTimeout), 0};
            setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
            return s;
        }
        close(s);
        if (waitpid(qemu, nullptr, WNOHANG) == qemu)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

void writeAll(int descriptor, const std::string& text)
{
    size_t written = 0;
    while (written < text.size()) {
        ssize_t n = write(descriptor, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("the machine's socket refused a write");
        written += static_cast<size_t>(n);
    }
}

// The end of a log, where a failed boot says why.
std::string tail(const std::string& text, size_t characters = 6000)
{
    return text.size() > characters ? "..." + text.substr(text.size() - characters) : text;
}

// qemu's keys for the characters the tests type: unshifted, then shifted.
const std::map<char, std::string> plainKeys = {
    {' ', "spc"}, {'\n', "ret"}, {'-', "minus"}, {'=', "equal"}, {'.', "dot"}, {'/', "slash"},
    {',', "comma"}, {';', "semicolon"}, {'\'', "apostrophe"}, {'\t', "tab"}};
const std::map<char, std::string> shiftedKeys = {
    {'_', "minus"}, {'+', "equal"}, {'>', "dot"}, {'?', "slash"}, {'<', "comma"},
    {':', "semicolon"}, {'"', "apostrophe"}, {'|', "backslash"}, {'!', "1"}, {'@', "2"},
    {'#', "3"}, {'$', "4"}, {'%', "5"}, {'&', "7"}, {'*', "8"}, {'(', "9"}, {')', "0"}};

// The files as a tar archive, the disk that carries them into the machine: a whole number of
// 512-byte blocks, as a disk is.
void packFiles(const std::vector<std::string>& files, const std::string& folder,
               const std::string& archive)
{
    std::vector<std::string> arguments = {"tar", "--create", "--dereference", "--file", archive,
                                          "--directory", folder};
    if (mkdir(folder.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make " + folder);
    for (const std::string& file : files) {
        const std::string name = file.substr(file.rfind('/') + 1);
        if (symlink(file.c_str(), (folder + "/" + name).c_str()) != 0)
            throw std::runtime_error("cannot hand " + file + " to the machine");
        arguments.push_back(name);
    }
    const pid_t tar = fork();
    if (tar == 0) {
        std::vector<char*> argv = execArray(arguments);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = -1;
    if (tar < 0 || waitpid(tar, &status, 0) != tar || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        throw std::runtime_error("tar could not pack the files for the machine into " + archive);
}

}  // namespace

std::string machineImage(const std::string& suite)
{
    return std::string(LUMEVRA_CONSOLE_MACHINES) + "/" + suite;
}

BootedMachine::BootedMachine(const MachineSetup& setup, double seconds)
    : folder("lumevra-machine")
{
    const std::string commandSocket = folder.path() + "/commands.sock";
    const std::string monitorSocket = folder.path() + "/qmp.sock";
    const MachineKind kind = machineKind(setup.architecture);
    // The root by its label (scripts/make-machine.sh), whichever disk comes first.
    std::string kernelLine = "root=LABEL=root rw console=" + kind.console +
                             " panic=-1 lumevra.login=" + setup.login;
    if (kind.commandLine != "ttyS1")
        kernelLine += " lumevra.commands=" + kind.commandLine;
    for (const std::string& argument : setup.kernelArguments)
        kernelLine += " " + argument;

    std::vector<std::string> arguments = kind.qemu;
    arguments.insert(arguments.end(), commonArguments.begin(), commonArguments.end());
    const std::vector<std::string> size = {"-smp", std::to_string(setup.processors),
                                           "-m", std::to_string(setup.memoryMegabytes)};
    arguments.insert(arguments.end(), size.begin(), size.end());
    const std::string commandChannel =
        "socket,id=commands,path=" + commandSocket + ",server=on,wait=off";
    const std::vector<std::string> boot = {
        "-kernel", setup.image + "/vmlinuz", "-initrd", setup.image + "/initrd.img",
        "-append", kernelLine,
        "-drive", "file=" + setup.image + "/root.img,format=raw,if=virtio,snapshot=on",
        "-serial", "file:" + folder.path() + "/console.log",
        "-chardev", commandChannel,
        "-qmp", "unix:" + monitorSocket + ",server=on,wait=off"};
    arguments.insert(arguments.end(), boot.begin(), boot.end());
    const std::vector<std::string> commands =
        kind.commandLine == "ttyS1"
            ? std::vector<std::string>{"-serial", "chardev:commands"}
            : std::vector<std::string>{"-device", "virtio-serial-pci",
                                       "-device", "virtconsole,chardev=commands"};
    arguments.insert(arguments.end(), commands.begin(), commands.end());
    arguments.insert(arguments.end(), kind.devices.begin(), kind.devices.end());
    if (!setup.files.empty()) {
        const std::string archive = folder.path() + "/files.tar";
        packFiles(setup.files, folder.path() + "/files", archive);
        const std::vector<std::string> disk = {
            "-drive", "file=" + archive + ",format=raw,if=none,id=files,readonly=on",
            "-device", "virtio-blk-pci,drive=files,serial=lumevra-files"};
        arguments.insert(arguments.end(), disk.begin(), disk.end());
    }
    for (const std::string& argument : gpuArguments(setup.architecture, setup.gpu))
        arguments.push_back(argument);

    const std::string qemuLog = folder.path() + "/qemu.log";
    const auto started = Clock::now();
    qemu = fork();
    if (qemu == 0) {
        setsid();
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int log = open(qemuLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, 0);
        dup2(log, 1);
        dup2(log, 2);
        // qemu's snapshot of the disk lives in TMPDIR while it runs.
        setenv("TMPDIR", folder.path().c_str(), 1);
        std::vector<char*> argv = execArray(arguments);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (qemu < 0)
        throw MachineDidNotBoot("qemu could not be started: " + std::string(std::strerror(errno)));

    commandLine = connectWhenListening(commandSocket, qemu, socketTimeout);
    monitor = connectWhenListening(monitorSocket, qemu, socketTimeout);
    if (commandLine < 0 || monitor < 0)
        failBoot("qemu did not open its sockets");
    try {
        readLine(monitor, monitorBuffer, socketTimeout);  // the greeting
        qmp(R"({"execute": "qmp_capabilities"})");
    } catch (const std::runtime_error& refused) {
        failBoot(refused.what());
    }

    const double left =
        seconds - std::chrono::duration<double>(Clock::now() - started).count();
    std::string line;
    while (line.rfind("ready ", 0) != 0) {
        line = readLine(commandLine, commandBuffer, left);
        if (line.empty() &&
            std::chrono::duration<double>(Clock::now() - started).count() >= seconds)
            failBoot("no word from the guest within " + std::to_string(seconds) + " s");
        if (waitpid(qemu, nullptr, WNOHANG) == qemu) {
            qemu = -1;
            failBoot("qemu ended during the boot");
        }
    }
    booted = std::chrono::duration<double>(Clock::now() - started).count();
    std::istringstream words(line.substr(6));
    std::string shell;
    words >> release >> shell;
    if (shell != "shell")
        failBoot("no shell came up on tty1 (" + line + ")");
    if (!setup.files.empty()) {
        CommandResult unpacked{-1, ""};
        try {
            unpacked = run("mkdir -p /tmp/files && "
                           "tar -xf /dev/disk/by-id/virtio-lumevra-files -C /tmp/files");
        } catch (const std::runtime_error& unanswered) {
            failBoot(unanswered.what());
        }
        if (unpacked.status != 0)
            failBoot("the files handed to it were not there: " + unpacked.output);
    }
}

BootedMachine::~BootedMachine() { stop(); }

void BootedMachine::stop()
{
    if (monitor >= 0)
        close(monitor);
    if (commandLine >= 0)
        close(commandLine);
    monitor = commandLine = -1;
    if (qemu > 0) {
        ::kill(qemu, SIGKILL);
        waitpid(qemu, nullptr, 0);
    }
    qemu = -1;
}

// A constructor that throws runs no destructor: qemu is stopped here.
void BootedMachine::failBoot(const std::string& why)
{
    const std::string told = "The machine did not boot (" + why + "); its log:\n" + tail(log());
    stop();
    throw MachineDidNotBoot(told);
}

std::string BootedMachine::log() const
{
    return fileText(folder.path() + "/console.log") + fileText(folder.path() + "/qemu.log");
}

// The next line from a socket, without its newline; empty when none comes within `seconds`.
std::string BootedMachine::readLine(int descriptor, std::string& buffer, double seconds)
{
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        size_t end = buffer.find('\n');
        if (end != std::string::npos) {
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - Clock::now()).count();
        if (left <= 0)
            return "";
        pollfd wanted{descriptor, POLLIN, 0};
        if (poll(&wanted, 1, static_cast<int>(std::min<long>(left, 1000))) <= 0)
            continue;
        char chunk[65536];
        ssize_t n = read(descriptor, chunk, sizeof chunk);
        if (n <= 0)
            return "";
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

// Sends one QMP command and returns its answer, the events qemu sends in between skipped.
std::string BootedMachine::qmp(const std::string& command)
{
    writeAll(monitor, command + "\n");
    for (;;) {
        const std::string line = readLine(monitor, monitorBuffer, socketTimeout);
        if (line.empty())
            throw std::runtime_error("qemu did not answer " + command);
        if (line.find("\"return\"") != std::string::npos)
            return line;
        if (line.find("\"error\"") != std::string::npos)
            throw std::runtime_error("qemu refused " + command + ": " + line);
    }
}

CommandResult BootedMachine::run(const std::string& command, double seconds)
{
    const std::string id = std::to_string(++nextCommand);
    writeAll(commandLine, id + " " + toBase64(command) + "\n");
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    const std::string answer = "done " + id + " ";
    while (Clock::now() < deadline) {
        const std::string line = readLine(
            commandLine, commandBuffer,
            std::chrono::duration<double>(deadline - Clock::now()).count());
        if (line.rfind(answer, 0) != 0)
            continue;
        std::istringstream words(line.substr(answer.size()));
        CommandResult result{-1, ""};
        std::string encoded;
        words >> result.status >> encoded;
        result.output = fromBase64(encoded);
        return result;
    }
    throw std::runtime_error("The machine gave no answer within " + std::to_string(seconds) +
                             " s to: " + command + "\nits log:\n" + tail(log()));
}

std::string BootedMachine::output(const std::string& command, double seconds)
{
    const CommandResult result = run(command, seconds);
    if (result.status != 0)
        throw std::runtime_error("In the machine, `" + command + "` ended with status " +
                                 std::to_string(result.status) + ":\n" + result.output);
    return result.output;
}

void BootedMachine::copyIn(const std::string& hostPath, const std::string& machinePath)
{
    std::ifstream file(hostPath, std::ios::binary);
    const std::string contents((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    if (!file)
        throw std::runtime_error("cannot read " + hostPath);
    output("echo " + toBase64(contents) + " | base64 -d >'" + machinePath + "'");
}

Screenshot BootedMachine::screen()
{
    const std::string path = folder.path() + "/screen.ppm";
    qmp(R"({"execute": "screendump", "arguments": {"filename": ")" + path + R"("}})");
    return screenshotFromPpm(fileText(path), "qemu's screendump " + path);
}

std::optional<Screenshot> BootedMachine::settledScreen(
    const std::function<bool(const Screenshot&)>& shows, double seconds)
{
    std::optional<Screenshot> before, found;
    waitUntil(seconds, [&] {
        Screenshot shot = screen();
        const bool same = before && before->width == shot.width && before->rgb == shot.rgb;
        before = std::move(shot);
        if (same && shows(*before))
            found = before;
        return found.has_value();
    }, std::chrono::milliseconds(100));
    return found;
}

std::string keepScreenshot(const Screenshot& shot, const std::string& folder,
                           const std::string& name)
{
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + name + ".ppm";
    std::ofstream file(path, std::ios::binary);
    file << "P6\n" << shot.width << " " << shot.height << "\n255\n";
    file.write(reinterpret_cast<const char*>(shot.rgb.data()),
               static_cast<std::streamsize>(shot.rgb.size()));
    return path;
}

void BootedMachine::pressKey(const std::string& key, const std::vector<std::string>& held)
{
    std::string keys;
    for (const std::string& name : held)
        keys += R"({"type": "qcode", "data": ")" + name + R"("}, )";
    keys += R"({"type": "qcode", "data": ")" + key + R"("})";
    qmp(R"({"execute": "send-key", "arguments": {"keys": [)" + keys +
        R"(], "hold-time": )" + std::to_string(static_cast<int>(keyHoldMilliseconds)) + "}}");
    std::this_thread::sleep_for(keyInterval);
}

void BootedMachine::type(const std::string& text)
{
    for (char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            pressKey(std::string(1, c));
        else if (c >= 'A' && c <= 'Z')
            pressKey(std::string(1, static_cast<char>(c - 'A' + 'a')), {"shift"});
        else if (plainKeys.count(c))
            pressKey(plainKeys.at(c));
        else if (shiftedKeys.count(c))
            pressKey(shiftedKeys.at(c), {"shift"});
        else
            throw std::invalid_argument(std::string("no key is known for '") + c + "'");
    }
}

void BootedMachine::movePointer(int dx, int dy)
{
    qmp(R"({"execute": "input-send-event", "arguments": {"events": [)"
        R"({"type": "rel", "data": {"axis": "x", "value": )" + std::to_string(dx) + "}}, "
        R"({"type": "rel", "data": {"axis": "y", "value": )" + std::to_string(dy) + "}}]}}");
}
