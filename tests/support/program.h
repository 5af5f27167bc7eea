// program.h: runs the built program as a child process with the environment a test means, its
// standard output captured byte for byte and its buffer swaps counted.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

enum class StandardOutput {
    File,        // captured, read back with output()
    Closed,      // the program starts with no standard output at all
    UnreadPipe,  // a pipe whose read end stays open and is never read
    ReaderGone,  // a pipe whose read end was closed before the program started
};

// A private folder under /tmp, removed with its contents at the end.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& prefix = "lumevra-test");
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& path() const { return folder; }

private:
    std::string folder;
};

// The test's own environment, name to value: what a child starts from before its changes.
std::map<std::string, std::string> inheritedEnvironment();
// The NAME=value entries of an environment, as execvpe takes them.
std::vector<std::string> environmentEntries(const std::map<std::string, std::string>& variables);
// Pointers to `strings` followed by a null pointer (argv or envp); valid while `strings` lives.
std::vector<char*> execArray(std::vector<std::string>& strings);

// A user a child process runs as, by its ids.
struct UserIds {
    uid_t uid;
    gid_t gid;
};

// Whom a child that refuses to run as root (sway) runs as: nobody when the tests run as root, as
// in CI; nothing, the test's own user, otherwise.
std::optional<UserIds> unprivilegedUser();
// Called in a forked child before exec: takes on the user's ids, with no supplementary groups;
// false when the system refuses. It clears the parent-death signal, which is set after it.
bool becomeUser(const UserIds& user);
// Hands a folder of the test's, with all in it, to the user.
void giveFolderTo(const std::string& path, const UserIds& user);

struct ProgramSetup {
    std::string executable;  // empty: the program under test
    std::string workingDirectory;  // empty: the test's own
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;  // set on top of the test's own
    std::vector<std::string> unset;                  // removed from it
    std::vector<int> ignoredSignals;  // ignored from the start, as nohup or a shell's & leave them
    std::vector<std::string> preloads;  // LD_PRELOAD libraries, after the swap counter
    StandardOutput standardOutput = StandardOutput::File;
    // Another user to run as; nothing: the test's own. What the program reads of the build and
    // source trees (itself, its preloads, the library directories given here, the sanitizer's
    // suppressions) is copied for it into its own folder, as that user may not reach them where
    // they are (a clone in root's home, mode 700); the folder, where its swap counter's file is
    // written too, is handed to that user.
    std::optional<UserIds> user;
    // A program that starts the program and ends once it has, the program's command following
    // these arguments (a kiosk compositor: `cage --`); empty: the test starts the program. The
    // launcher has the program's environment and user. A relay of the test's
    // (support/exit_relay.c) comes in between, so that the program is watched, held and ended
    // as a child of the test's own would be.
    std::vector<std::string> launcher;
};

class RunningProgram {
public:
    explicit RunningProgram(const ProgramSetup& setup);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid() const { return program; }

    // The exit status once the program has ended by itself within `seconds`; nothing if it is
    // still running then, or if it was ended by a signal (see `signal()`).
    std::optional<int> waitForExit(double seconds);
    bool running();
    int signal() const { return endSignal; }
    // With a launcher: its own exit status once it has ended within `seconds`, the program
    // having ended too; nothing if it is still running then or was ended by a signal.
    std::optional<int> waitForLauncherExit(double seconds);
    // Has it stop itself (SIGSTOP) at each frame from now on whose number `frames` divides; tells
    // whether it is stopped; lets it go on to the next such frame, or on without stopping again.
    void holdEvery(long frames) const;
    bool stopped() const;
    void resume() const;
    void release() const;

    // Frames presented so far.
    long swaps() const;
    // Waits until at least `more` frames beyond `since` have been presented.
    bool waitForSwaps(long since, long more, double seconds) const;

    // The program's resident memory, from /proc; nothing once it has ended, whether or not its
    // end has been noted yet.
    std::optional<long> residentKiB() const;
    // The heap memory in use (allocated and not freed, by the program and its libraries) at its
    // latest buffer swap; 0 before the first.
    long heapInUseKiB() const;
    // What the heap allocator holds from the system at the latest swap: the bytes in use and
    // the free space it keeps for later allocations.
    long heapHeldKiB() const;

    std::string output() const;
    std::string errors() const;  // standard error, which only SDL and the drivers write to

private:
    bool reap();  // notes the end of the program if it has ended; whether it has
    bool reapLauncher();  // the same for the launcher
    // What the relay between a launcher and the program has said of the program: its process id
    // (0 before it has), and how it ended once it has.
    std::string relayRecord() const;
    pid_t relayedProgram() const;
    bool relayedEnd();

    pid_t child = -1;    // the process the test started: the program or its launcher
    pid_t program = -1;  // the program; the same as `child` without a launcher
    bool launched = false;
    bool ended = false;
    int exitStatus = -1;
    int endSignal = 0;
    bool launcherEnded = false;
    int launcherStatus = -1;
    int launcherSignal = 0;
    TemporaryFolder directory;
    int unreadPipe = -1;
};

// The processes, by their ids, whose environment holds `entry` (NAME=value): given to a run as a
// mark of its own, the run's processes and whatever they started, wherever that went (a daemon
// leaves its parent and its session, not its environment). Ended ones are not among them.
std::vector<pid_t> processesMarked(const std::string& entry);
// A process's command line, its arguments separated by spaces, for messages.
std::string commandLineOf(pid_t pid);

// The path of the program under test.
const char* programPath();

// Preload libraries for the program (tests/support): the counter of buffer swaps that
// RunningProgram preloads itself (for a program started elsewhere, in a booted machine), a buffer
// swap that never returns after a few frames, a signal (SIGHUP unless told another) raised inside
// SDL_Init, and one of SDL's calls made slow.
const char* swapCounterLibrary();
const char* stuckFrameLibrary();
const char* signalInInitLibrary();
const char* slowCallLibrary();

// The whole text of a file; empty when there is none. For output and logs.
std::string fileText(const std::string& path);

// The state letter of /proc/PID/stat ('R', 'S', 'T', 'Z'...); 0 once the process is gone.
char processState(pid_t pid);

// Asks `done` every `period` until it says yes or `seconds` have passed; returns its last answer.
bool waitUntil(double seconds, const std::function<bool()>& done,
               std::chrono::milliseconds period = std::chrono::milliseconds(5));
