// program.cpp: fork and exec of the program under test, with its output in a private folder.
#include "support/program.h"

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> childEnvironment(const ProgramSetup& setup, const std::string& counter)
{
    std::map<std::string, std::string> variables = inheritedEnvironment();
    for (const auto& name : setup.unset)
        variables.erase(name);
    variables["SWAP_COUNTER_FILE"] = counter;
    std::string& preload = variables["LD_PRELOAD"];
    std::string ours = SWAP_COUNTER_LIBRARY;
    for (const auto& library : setup.preloads)
        ours += ":" + library;
    preload = ours + (preload.empty() ? "" : ":" + preload);
#ifdef KEEP_MODULES_LIBRARY
    preload = KEEP_MODULES_LIBRARY ":" + preload;
#endif
    // A sanitized program would refuse to start with libraries preloaded ahead of the
    // sanitizer's runtime; these do not need to come after it.
    std::string& asan = variables["ASAN_OPTIONS"];
    asan = "verify_asan_link_order=0" + (asan.empty() ? "" : ":" + asan);
    for (const auto& [name, value] : setup.environment)
        variables[name] = value;
    return environmentEntries(variables);
}

}  // namespace

TemporaryFolder::TemporaryFolder(const std::string& prefix)
{
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    folder = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

std::map<std::string, std::string> inheritedEnvironment()
{
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    return variables;
}

std::vector<std::string> environmentEntries(const std::map<std::string, std::string>& variables)
{
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables)
        entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> execArray(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

const char* programPath() { return LUMEVRA_PROGRAM; }
const char* stuckFrameLibrary() { return STUCK_FRAME_LIBRARY; }
const char* signalInInitLibrary() { return SIGNAL_IN_INIT_LIBRARY; }
const char* slowCallLibrary() { return SLOW_CALL_LIBRARY; }

RunningProgram::RunningProgram(const ProgramSetup& setup)
{
    std::vector<std::string> environment = childEnvironment(setup, directory.path() + "/swaps");
    std::vector<std::string> arguments = {setup.executable.empty() ? programPath()
                                                                   : setup.executable};
    arguments.insert(arguments.end(), setup.arguments.begin(), setup.arguments.end());
    const std::vector<char*> argv = execArray(arguments), envp = execArray(environment);
    const std::string outputPath = directory.path() + "/stdout";
    const std::string errorsPath = directory.path() + "/stderr";

    int pipeEnds[2] = {-1, -1};
    const bool piped = setup.standardOutput == StandardOutput::UnreadPipe ||
                       setup.standardOutput == StandardOutput::ReaderGone;
    if (piped && pipe2(pipeEnds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (setup.standardOutput == StandardOutput::ReaderGone) {
        close(pipeEnds[0]);
        pipeEnds[0] = -1;
    }
    unreadPipe = pipeEnds[0];

    child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a test that crashed
        const int errors = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        dup2(errors, STDERR_FILENO);
        switch (setup.standardOutput) {
        case StandardOutput::File:
        {
            const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, STDOUT_FILENO);
            close(out);
            break;
        }
        case StandardOutput::Closed:
            close(STDOUT_FILENO);
            break;
        case StandardOutput::UnreadPipe:
        case StandardOutput::ReaderGone:
            dup2(pipeEnds[1], STDOUT_FILENO);
            break;
        }
        close(errors);
        close(devnull);
        // The test's own dispositions (a CI job in the background ignores SIGINT) are not
        // the program's: it starts with the ending signals, and SIGPIPE, at their defaults
        // unless told.
        for (int ending : {SIGHUP, SIGINT, SIGTERM, SIGPIPE})
            ::signal(ending, SIG_DFL);
        for (int ignored : setup.ignoredSignals)
            ::signal(ignored, SIG_IGN);
        if (!setup.workingDirectory.empty() && chdir(setup.workingDirectory.c_str()) != 0)
            _exit(126);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (pipeEnds[1] >= 0)
        close(pipeEnds[1]);
}

RunningProgram::~RunningProgram()
{
    if (unreadPipe >= 0)
        close(unreadPipe);
    if (!ended) {
        ::kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
}

bool RunningProgram::running() { return !reap(); }

bool RunningProgram::stopped() const
{
    // The state follows the name, which is in parentheses and may hold any character.
    const std::string stat = fileText("/proc/" + std::to_string(child) + "/stat");
    const auto afterName = stat.rfind(") ");
    return afterName != std::string::npos && stat.compare(afterName + 2, 1, "T") == 0;
}

void RunningProgram::resume() const { ::kill(child, SIGCONT); }

bool waitUntil(double seconds, const std::function<bool()>& done, std::chrono::milliseconds period)
{
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(period);
    }
    return true;
}

bool RunningProgram::reap()
{
    int status = 0;
    if (!ended && waitpid(child, &status, WNOHANG) == child) {
        ended = true;
        if (WIFEXITED(status))
            exitStatus = WEXITSTATUS(status);
        else
            endSignal = WTERMSIG(status);
    }
    return ended;
}

std::optional<int> RunningProgram::waitForExit(double seconds)
{
    if (!waitUntil(seconds, [this] { return reap(); }) || endSignal != 0)
        return std::nullopt;
    return exitStatus;
}

namespace {

// What support/swap_counter.c keeps in the file.
struct SwapRecord {
    long swaps = 0;
    long heapInUseBytes = 0;
    long heapHeldBytes = 0;
    long stopEvery = 0;
};

SwapRecord readSwapRecord(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    SwapRecord record;
    file.read(reinterpret_cast<char*>(&record), sizeof record);
    return file ? record : SwapRecord{};
}

}  // namespace

void RunningProgram::holdEvery(long frames) const
{
    std::fstream file(directory.path() + "/swaps", std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(offsetof(SwapRecord, stopEvery));
    file.write(reinterpret_cast<const char*>(&frames), sizeof frames);
}

void RunningProgram::release() const
{
    holdEvery(0);
    resume();
}

long RunningProgram::swaps() const { return readSwapRecord(directory.path() + "/swaps").swaps; }

long RunningProgram::heapInUseKiB() const
{
    return readSwapRecord(directory.path() + "/swaps").heapInUseBytes / 1024;
}

long RunningProgram::heapHeldKiB() const
{
    return readSwapRecord(directory.path() + "/swaps").heapHeldBytes / 1024;
}

bool RunningProgram::waitForSwaps(long since, long more, double seconds) const
{
    return waitUntil(seconds, [&] { return swaps() >= since + more; });
}

std::optional<long> RunningProgram::residentKiB() const
{
    if (ended)  // reaped: its process id may belong to another process by now
        return std::nullopt;
    // Until it is reaped, an ended program stays in /proc as a zombie, without memory figures.
    std::ifstream status("/proc/" + std::to_string(child) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return std::nullopt;
}

std::string fileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string RunningProgram::output() const { return fileText(directory.path() + "/stdout"); }
std::string RunningProgram::errors() const { return fileText(directory.path() + "/stderr"); }
