// program.cpp: fork and exec of the program under test, with its output in a private folder.
#include "support/program.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs a program in a child process, directly or under a launcher, and lets a test observe and
// control it from outside. The RunningProgram constructor prepares the files, environment and
// arguments in a private folder, then forks; later calls read that folder, /proc and waitpid. A
// directly started program is reaped as a child, while one under a launcher is known only through
// the relay's record, first its process id and then its end. Both routes settle in reap, which
// records the end once, so calls that signal or wait go through it to learn whether the process
// still exists.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// How long a launcher may take to come up and start the program.
constexpr double launcherStartTimeout = 30;

// Where the child finds what it reads of the build and source trees: in place, or copies of them
// in a folder of its own for a child that runs as another user, who may not reach them.
class ChildFiles {
public:
    // Nothing is created here: the folder appears with the first copy, so a child reading files in
    // place leaves none.
    ChildFiles(const std::string& folder, bool copied) : folder(folder + "/copies"), copied(copied)
    {
    }

    // With copying on, the first call gives copies/0/name and the next copies/1/name. The same
    // path asked for twice is copied twice, and a failed copy throws.
    std::string file(const std::string& path)
    {
        if (!copied)
            return path;
        const std::filesystem::path copy = nextCopyFolder() / std::filesystem::path(path).filename();
        std::filesystem::copy_file(path, copy);
        return copy;
    }

    // A library directory: its files, each under its own name, links followed.
    std::string directory(const std::string& path)
    {
        if (!copied || path.empty())
            return path;
        const std::filesystem::path copy = nextCopyFolder();
        // A link to a regular file counts as one and is copied in full under the link's name, so
        // the loader still finds the library by that name. Subdirectories are left out.
        for (const auto& entry : std::filesystem::directory_iterator(path))
            if (entry.is_regular_file())
                std::filesystem::copy_file(entry.path(), copy / entry.path().filename());
        return copy;
    }

    // A list of directories separated by ':', as LD_LIBRARY_PATH has it.
    std::string directories(const std::string& list)
    {
        std::stringstream entries(list);
        std::string mapped;
        for (std::string entry; std::getline(entries, entry, ':');)
            mapped += (mapped.empty() ? "" : ":") + directory(entry);
        return mapped;
    }

    // The sanitizer's options, its suppressions file among them, separated by ':'.
    std::string sanitizerOptions(const std::string& options)
    {
        const std::string suppressions = "suppressions=";
        std::stringstream entries(options);
        std::string mapped;
        for (std::string entry; std::getline(entries, entry, ':');) {
            // Matches only at the start of an entry: in
            // "suppressions=/a/list:print_suppressions=0" the first path is mapped and the second
            // entry passes through unchanged.
            if (entry.rfind(suppressions, 0) == 0)
                entry = suppressions + file(entry.substr(suppressions.size()));
            mapped += (mapped.empty() ? "" : ":") + entry;
        }
        return mapped;
    }

private:
    // One folder a copy, so that files of the same name never meet.
    std::filesystem::path nextCopyFolder()
    {
        const std::filesystem::path next = folder / std::to_string(copies++);
        std::filesystem::create_directories(next);
        return next;
    }

    std::filesystem::path folder;
    bool copied;
    int copies = 0;
};

// The order of the steps decides which value wins: inherited variables, removals, the preload and
// sanitizer settings, then the setup's own variables. A setup that names LD_PRELOAD or
// ASAN_OPTIONS therefore replaces the whole value built here.
std::vector<std::string> childEnvironment(const ProgramSetup& setup, const std::string& counter,
                                          ChildFiles& files)
{
    std::map<std::string, std::string> variables = inheritedEnvironment();
    for (const auto& name : setup.unset)
        variables.erase(name);
    variables["SWAP_COUNTER_FILE"] = counter;
    // References into a std::map survive later insertions, so this one stays valid while other
    // variables are added.
    std::string& preload = variables["LD_PRELOAD"];
    std::string ours = files.file(SWAP_COUNTER_LIBRARY);
    for (const auto& library : setup.preloads)
        ours += ":" + files.file(library);
    // The loader searches preloaded libraries from left to right, so these come ahead of any
    // inherited ones.
    preload = ours + (preload.empty() ? "" : ":" + preload);
#ifdef KEEP_MODULES_LIBRARY
    preload = files.file(KEEP_MODULES_LIBRARY) + ":" + preload;
#endif
    // A sanitized program would refuse to start with libraries preloaded ahead of the
    // sanitizer's runtime; these do not need to come after it.
    std::string& asan = variables["ASAN_OPTIONS"];
    asan = "verify_asan_link_order=0" + (asan.empty() ? "" : ":" + asan);
    for (const auto& [name, value] : setup.environment)
        variables[name] = name == "LD_LIBRARY_PATH" ? files.directories(value) : value;
    // Comes after the setup's variables so that the suppressions path is mapped whether the
    // options were inherited or set by the test.
    if (const auto leaks = variables.find("LSAN_OPTIONS"); leaks != variables.end())
        leaks->second = files.sanitizerOptions(leaks->second);
    return environmentEntries(variables);
}

}  // namespace

TemporaryFolder::TemporaryFolder(const std::string& prefix)
{
    // mkdtemp overwrites the six X characters in place, so the string must be writable. The folder
    // it makes is open to its owner only.
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    folder = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    // With an error code remove_all reports failure instead of throwing, which in a destructor
    // would end the test process.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

std::map<std::string, std::string> inheritedEnvironment()
{
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // Splits at the first '=' only: "A=b=c" becomes the name "A" with the value "b=c".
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

// The pointers lead into the strings' own buffers, so the vector must outlive the array and stay
// unchanged until exec. The closing null pointer is how exec finds the end.
std::vector<char*> execArray(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// No value means that the tests are not root and the child can run as the same user.
std::optional<UserIds> unprivilegedUser()
{
    if (geteuid() != 0)
        return std::nullopt;
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr)
        throw std::runtime_error("the tests run as root, and there is no user nobody to run as");
    return UserIds{nobody->pw_uid, nobody->pw_gid};
}

bool becomeUser(const UserIds& user)
{
    // The user id goes last, since giving up root also gives up the right to change groups. The
    // chain stops at the first failure, leaving its errno for the caller's message; by then some
    // ids may have changed, so the caller must not carry on.
    return setgroups(0, nullptr) == 0 && setgid(user.gid) == 0 && setuid(user.uid) == 0;
}

void giveFolderTo(const std::string& path, const UserIds& user)
{
    const auto give = [&](const std::filesystem::path& entry) {
        // lchown changes a link itself, not the file it points to.
        if (lchown(entry.c_str(), user.uid, user.gid) != 0)
            throw std::runtime_error("cannot hand " + entry.string() + " to user " +
                                     std::to_string(user.uid));
    };
    // The recursive iterator does not yield its starting folder, so that is handed over
    // separately.
    give(path);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
        give(entry.path());
}

const char* programPath() { return LUMEVRA_PROGRAM; }
const char* swapCounterLibrary() { return SWAP_COUNTER_LIBRARY; }
const char* stuckFrameLibrary() { return STUCK_FRAME_LIBRARY; }
const char* signalInInitLibrary() { return SIGNAL_IN_INIT_LIBRARY; }
const char* slowCallLibrary() { return SLOW_CALL_LIBRARY; }

// Throws if a launcher starts no program. Without a launcher, a failed exec is seen only later, as
// exit status 127 with a message in errors().
RunningProgram::RunningProgram(const ProgramSetup& setup)
{
    ChildFiles files(directory.path(), setup.user.has_value());
    std::vector<std::string> environment =
        childEnvironment(setup, directory.path() + "/swaps", files);
    // A name alone is looked up on PATH, which any user reaches.
    const std::string executable = setup.executable.empty() ? programPath() : setup.executable;
    launched = !setup.launcher.empty();
    std::vector<std::string> arguments = setup.launcher;
    // The launcher's command line ends with the relay, the record's path, the program and its
    // arguments, so the relay is what the launcher runs.
    if (launched)
        arguments.insert(arguments.end(), {files.file(EXIT_RELAY_PROGRAM), relayRecord()});
    arguments.push_back(executable.find('/') == std::string::npos ? executable
                                                                  : files.file(executable));
    arguments.insert(arguments.end(), setup.arguments.begin(), setup.arguments.end());
    const std::vector<char*> argv = execArray(arguments), envp = execArray(environment);
    const std::string outputPath = directory.path() + "/stdout";
    const std::string errorsPath = directory.path() + "/stderr";

    int pipeEnds[2] = {-1, -1};
    const bool piped = setup.standardOutput == StandardOutput::UnreadPipe ||
                       setup.standardOutput == StandardOutput::ReaderGone;
    // Close-on-exec keeps the program from inheriting spare pipe ends, above all a read end of its
    // own. The copy dup2 makes on standard output does not carry the flag and stays open.
    if (piped && pipe2(pipeEnds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Without a reader, a write raises SIGPIPE or fails with EPIPE. In the UnreadPipe case the
    // parent keeps the read end open without reading, so writes block once the pipe is full.
    if (setup.standardOutput == StandardOutput::ReaderGone) {
        close(pipeEnds[0]);
        pipeEnds[0] = -1;
    }
    unreadPipe = pipeEnds[0];
    // Must follow the copying, so that the copies change hands too, and precede the fork, so that
    // the child can reach them in a folder only its owner may enter.
    if (setup.user)
        giveFolderTo(directory.path(), *setup.user);

    child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        // Opened before the change of user; the descriptors stay usable afterwards.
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
        if (setup.user && !becomeUser(*setup.user)) {
            dprintf(STDERR_FILENO, "cannot run as user %d: %s\n", static_cast<int>(setup.user->uid),
                    strerror(errno));
            _exit(126);
        }
        // Set after becomeUser because the kernel clears this setting when a process changes its
        // credentials.
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a test that crashed
        // The test's own dispositions (a CI job in the background ignores SIGINT) are not
        // the program's: it starts with the ending signals, and SIGPIPE, at their defaults
        // unless told.
        for (int ending : {SIGHUP, SIGINT, SIGTERM, SIGPIPE})
            ::signal(ending, SIG_DFL);
        // Ignored signals stay ignored across exec. This runs after the defaults are restored, so
        // the test's choice wins for a signal in both lists.
        for (int ignored : setup.ignoredSignals)
            ::signal(ignored, SIG_IGN);
        if (!setup.workingDirectory.empty() && chdir(setup.workingDirectory.c_str()) != 0)
            _exit(126);
        // Returns only on failure. The name is looked up on this process's PATH, not the one in
        // envp.
        execvpe(argv[0], argv.data(), envp.data());
        dprintf(STDERR_FILENO, "%s could not be started: %s\n", argv[0], strerror(errno));
        // _exit skips the exit handlers and buffered output that the child inherited from the test
        // process.
        _exit(127);
    }
    if (pipeEnds[1] >= 0)
        close(pipeEnds[1]);
    program = child;
    if (launched) {
        waitUntil(launcherStartTimeout, [this] {
            program = relayedProgram();
            return program > 0 || reapLauncher();
        }, std::chrono::milliseconds(10));
        // A constructor that throws gets no destructor call, so the launcher is killed and reaped
        // here.
        if (program <= 0) {
            if (!launcherEnded) {
                ::kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
            }
            throw std::runtime_error(setup.launcher.front() + " started no program; it printed: " +
                                     errors());
        }
    }
}

RunningProgram::~RunningProgram()
{
    if (unreadPipe >= 0)
        close(unreadPipe);
    // Asking reap first avoids signalling a process id that was already given back.
    if (!reap())
        ::kill(program, SIGKILL);
    // Only a direct child can be waited for here; a program under a launcher is not this process's
    // child.
    if (!launched && !ended)
        waitpid(child, nullptr, 0);
    if (launched && !reapLauncher()) {
        ::kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
}

bool RunningProgram::running() { return !reap(); }

bool RunningProgram::stopped() const
{
    return processState(program) == 'T';
}

void RunningProgram::resume() const { ::kill(program, SIGCONT); }

bool waitUntil(double seconds, const std::function<bool()>& done, std::chrono::milliseconds period)
{
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    // The condition is checked before the clock, so it is asked at least once even with zero
    // seconds, and once more after the last sleep.
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(period);
    }
    return true;
}

bool RunningProgram::reap()
{
    if (ended)
        return true;
    if (launched) {
        // A launcher gone with no word from the relay took the relay with it, and the relay the
        // program (each killed as its parent ends).
        if (!relayedEnd() && reapLauncher() && !relayedEnd()) {
            ended = true;
            endSignal = SIGKILL;
        }
        return ended;
    }
    int status = 0;
    // Gives 0 while the child runs. Stops are not reported without WUNTRACED, so a status that is
    // not an exit is a signal.
    if (waitpid(child, &status, WNOHANG) == child) {
        ended = true;
        if (WIFEXITED(status))
            exitStatus = WEXITSTATUS(status);
        else
            endSignal = WTERMSIG(status);
    }
    return ended;
}

bool RunningProgram::reapLauncher()
{
    int status = 0;
    if (launched && !launcherEnded && waitpid(child, &status, WNOHANG) == child) {
        launcherEnded = true;
        if (WIFEXITED(status))
            launcherStatus = WEXITSTATUS(status);
        else
            launcherSignal = WTERMSIG(status);
    }
    return launcherEnded;
}

std::string RunningProgram::relayRecord() const { return directory.path() + "/relay"; }

// The relay's record: "pid N" once it has started the program, then "exit N" or "signal N", each
// line whole once its newline is there.
pid_t RunningProgram::relayedProgram() const
{
    std::istringstream lines(fileText(relayRecord()));
    std::string word;
    long value = 0;
    // The newline check rejects a half-written number: "pid 12" may be the start of "pid 1234".
    // Zero means not known yet.
    return lines >> word >> value && word == "pid" && lines.get() == '\n' ? value : 0;
}

bool RunningProgram::relayedEnd()
{
    std::istringstream lines(fileText(relayRecord()));
    std::string word;
    long value = 0;
    // Both lines must be whole, and the second one's values remain: "pid 4321", "exit 3" sets
    // exitStatus to 3.
    for (int line = 0; line < 2; ++line)
        if (!(lines >> word >> value) || lines.get() != '\n')
            return false;
    if (word == "exit")
        exitStatus = static_cast<int>(value);
    else if (word == "signal")
        endSignal = static_cast<int>(value);
    else
        return false;
    ended = true;
    return true;
}

std::optional<int> RunningProgram::waitForExit(double seconds)
{
    // A timeout and an end by signal both give no value.
    if (!waitUntil(seconds, [this] { return reap(); }) || endSignal != 0)
        return std::nullopt;
    return exitStatus;
}

std::optional<int> RunningProgram::waitForLauncherExit(double seconds)
{
    if (!waitUntil(seconds, [this] { return reapLauncher(); }) || launcherSignal != 0)
        return std::nullopt;
    // With the launcher gone, this settles the program's end too, from the record or as killed.
    reap();
    return launcherStatus;
}

namespace {

// What support/swap_counter.c keeps in the file.
struct SwapRecord {
    // The record is read and written as raw bytes, so the order and types of these fields are the
    // file format and must match the library's.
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
    // A missing or short file gives all zeros, never a partly filled record.
    return file ? record : SwapRecord{};
}

}  // namespace

void RunningProgram::holdEvery(long frames) const
{
    // Opening for both reading and writing keeps the existing contents, so only stopEvery is
    // overwritten and the counts survive.
    std::fstream file(directory.path() + "/swaps", std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(offsetof(SwapRecord, stopEvery));
    file.write(reinterpret_cast<const char*>(&frames), sizeof frames);
}

void RunningProgram::release() const
{
    // Cleared before SIGCONT, so that the program wakes with zero already in the file.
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
    // With since 100 and more 5 it succeeds at 105 swaps. It does not watch for the program's end,
    // which leaves it waiting until the timeout.
    return waitUntil(seconds, [&] { return swaps() >= since + more; });
}

std::optional<long> RunningProgram::residentKiB() const
{
    if (ended)  // reaped: its process id may belong to another process by now
        return std::nullopt;
    // Until it is reaped, an ended program stays in /proc as a zombie, without memory figures.
    std::ifstream status("/proc/" + std::to_string(program) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return std::nullopt;
}

std::string fileText(const std::string& path)
{
    // A file that cannot be opened reads as empty text, which callers take as "not there yet" or
    // "gone".
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

char processState(pid_t pid)
{
    // The state follows the name, which is in parentheses and may hold any character.
    const std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
    // Searching from the end copes with odd names: in "12 (a) b) S 1" the last ") " stands just
    // before the state S. Zero is returned when the process is gone.
    const auto afterName = stat.rfind(") ");
    return afterName == std::string::npos || afterName + 2 >= stat.size() ? 0
                                                                          : stat[afterName + 2];
}

// The null bytes around the entry force a whole match: "X=1" finds neither "AX=1" nor "X=10". The
// one put in front of the text lets the first variable match too.
std::vector<pid_t> processesMarked(const std::string& entry)
{
    std::vector<pid_t> marked;
    for (const auto& process : std::filesystem::directory_iterator("/proc")) {
        const std::string name = process.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // Entries end with a null byte; an ended process that is not yet reaped shows none.
        if (('\0' + fileText(process.path() / "environ")).find('\0' + entry + '\0') !=
            std::string::npos)
            marked.push_back(std::stoi(name));
    }
    return marked;
}

std::string commandLineOf(pid_t pid)
{
    std::string line = fileText("/proc/" + std::to_string(pid) + "/cmdline");
    // Arguments are separated by null bytes and the last one ends with one, so the line ends in a
    // blank.
    std::replace(line.begin(), line.end(), '\0', ' ');
    return line;
}

// Empty unless standard output was set to File, as otherwise nothing creates this file.
std::string RunningProgram::output() const { return fileText(directory.path() + "/stdout"); }
std::string RunningProgram::errors() const { return fileText(directory.path() + "/stderr"); }
