// platform_linux_signals.cpp: SIGHUP, SIGINT and SIGTERM end the run the way a close request does,
// and within a bound even when a frame never returns; a broken connection raises no SIGPIPE.
#include "app/platform_linux_parts.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// SDL turns SIGINT and SIGTERM into a quit request, which the frame loop reads and which
// restores the display mode on the way out; a closed terminal's SIGHUP is passed to SDL's
// SIGTERM handler. A frame that never returns (a stuck GL driver) never reads that request, so
// the first ending signal also starts a watchdog. It looks at the run every second: once the
// program's thread has not moved for a while (used no processor time, written nothing, fetched
// nothing from disk: a frame waiting for what never comes), or when the ending has taken too
// long all the same, or when a second ending signal comes, the process ends at once, killed by
// that signal as if the program had not caught it. A run that is only slow (a loaded machine, a
// cold start) moves, and still ends as asked. Nothing that talks to the display can be done
// safely from a signal handler, so that ending leaves the display mode as it is.
constexpr unsigned stillSeconds = 2;
constexpr unsigned longestEndSeconds = 10;
// More processor time than the watchdog's own look takes, far less than a frame's.
constexpr long long movingNanoseconds = 5000000;
const int endingSignals[] = {SIGHUP, SIGINT, SIGTERM};
struct sigaction sdlInterrupt {}, sdlTerminate {};
struct sigaction endingAction {};
volatile sig_atomic_t requestedEnd = 0;   // the first ending signal, once one came
volatile sig_atomic_t sdlTakesEnds = 0;   // SDL's own handlers are there to pass it to
bool hangupTaken = false;
bool held = false;
sigset_t maskBeforeHold;

// How far the program's thread has gone: its processor time, and from the kernel's count of
// its input and output, the writes it made (each frame and each step of the ending sends
// something to the display) and the bytes it had read from disk.
struct Motion {
    long long cpuNanoseconds = 0;
    long long writes = 0;
    long long bytesFetched = 0;
};
clockid_t programThreadClock = CLOCK_THREAD_CPUTIME_ID;
char programThreadIo[64] = "";
Motion lastMotion;
unsigned secondsSinceEnd = 0;
unsigned secondsStill = 0;

// The number after "name: " in a /proc io text, or -1; sscanf and the locale's character
// classes are not safe in a handler.
long long ioField(const char* text, const char* name)
{
    const size_t length = std::strlen(name);
    for (const char* line = text; *line; ) {
        if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
            const char* digit = line + length + 1;
            while (*digit == ' ')
                ++digit;
            long long value = 0;
            for (; *digit >= '0' && *digit <= '9'; ++digit)
                value = value * 10 + (*digit - '0');
            return value;
        }
        const char* end = std::strchr(line, '\n');
        if (end == nullptr)
            break;
        line = end + 1;
    }
    return -1;
}

// Safe in a signal handler: a clock and one read of a /proc file.
Motion motionNow()
{
    Motion motion;
    timespec cpu {};
    if (clock_gettime(programThreadClock, &cpu) == 0)
        motion.cpuNanoseconds = cpu.tv_sec * 1000000000LL + cpu.tv_nsec;
    const int fd = open(programThreadIo, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char text[512];
        const ssize_t size = read(fd, text, sizeof text - 1);
        close(fd);
        text[size > 0 ? size : 0] = '\0';
        motion.writes = ioField(text, "syscw");
        motion.bytesFetched = ioField(text, "read_bytes");
    }
    return motion;
}

bool moved(const Motion& since, const Motion& now)
{
    return now.cpuNanoseconds - since.cpuNanoseconds >= movingNanoseconds ||
           now.writes != since.writes || now.bytesFetched != since.bytesFetched;
}

sigset_t endingSet()
{
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal : endingSignals)
        sigaddset(&ending, signal);
    return ending;
}

[[noreturn]] void endAtOnce(int signal)
{
    giveConsoleBack();
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);  // not reached: the signal's default action ends the process
}

// SDL's handlers put themselves back when they run; ours goes back in their place.
void passToSdl(int signal)
{
    const int sdlSignal = signal == SIGINT ? SIGINT : SIGTERM;
    (sdlSignal == SIGINT ? sdlInterrupt : sdlTerminate).sa_handler(sdlSignal);
    sigaction(sdlSignal, &endingAction, nullptr);
}

void onEndingSignal(int signal)
{
    if (requestedEnd != 0)
        endAtOnce(signal);
    const int interruptedErrno = errno;
    requestedEnd = signal;
    lastMotion = motionNow();
    alarm(1);
    if (sdlTakesEnds)
        passToSdl(signal);
    errno = interruptedErrno;
}

void onLookDue(int)
{
    const int interruptedErrno = errno;
    const Motion now = motionNow();
    secondsStill = moved(lastMotion, now) ? 0 : secondsStill + 1;
    if (secondsStill >= stillSeconds || ++secondsSinceEnd >= longestEndSeconds)
        endAtOnce(requestedEnd);
    lastMotion = now;
    alarm(1);
    errno = interruptedErrno;
}

// The run is over once exit begins: what is left to end needs no bound, and a signal from now
// on takes its default action, as it would have had the program never caught it.
void releaseEndingSignals()
{
    alarm(0);
    for (int signal : endingSignals) {
        struct sigaction current {};
        sigaction(signal, nullptr, &current);
        if (current.sa_handler == onEndingSignal)
            std::signal(signal, SIG_DFL);
    }
}

// SDL's own handler for this signal, if SDL_Init installed one, saved and wrapped in ours.
bool wrapSdlHandler(int signal, struct sigaction* saved)
{
    sigaction(signal, nullptr, saved);
    if (saved->sa_handler == SIG_DFL || saved->sa_handler == SIG_IGN ||
        (saved->sa_flags & SA_SIGINFO))
        return false;
    sigaction(signal, &endingAction, nullptr);
    return true;
}

}  // namespace

// From another concern's signal handler: the run ends as at SIGTERM, within the same bound.
void endRunAsAtClose()
{
    onEndingSignal(SIGTERM);
}

// Before SDL_Init: the watchdog, and SIGHUP, which SDL leaves alone, so that a hangup during
// SDL's start-up is kept until SDL can take it. A signal ignored at start stays ignored; SIGHUP
// is taken only where SDL will take SIGTERM. A display server that goes away while the program
// writes to it would end the run by SIGPIPE; ignored, the write fails and the display's library
// ends the run with status 1, as when it reads the closed socket first. So does a message
// written to standard output once its reader has gone.
void prepareEndingSignals()
{
    std::signal(SIGPIPE, SIG_IGN);
    sigemptyset(&endingAction.sa_mask);
    for (int signal : endingSignals)
        sigaddset(&endingAction.sa_mask, signal);
    endingAction.sa_flags = SA_RESTART;
    endingAction.sa_handler = onEndingSignal;
    struct sigaction watchdog = endingAction;
    watchdog.sa_handler = onLookDue;
    sigaction(SIGALRM, &watchdog, nullptr);
    pthread_getcpuclockid(pthread_self(), &programThreadClock);
    std::snprintf(programThreadIo, sizeof programThreadIo, "/proc/self/task/%d/io",
                  static_cast<int>(syscall(SYS_gettid)));
    std::atexit(releaseEndingSignals);

    struct sigaction hangup {}, terminate {};
    sigaction(SIGHUP, nullptr, &hangup);
    sigaction(SIGTERM, nullptr, &terminate);
    hangupTaken = hangup.sa_handler == SIG_DFL && terminate.sa_handler == SIG_DFL;
    if (hangupTaken)
        sigaction(SIGHUP, &endingAction, nullptr);
}

// A SIGINT or SIGTERM before SDL's own handlers are there takes its default action, which would
// leave a change made to the screen before SDL_Init in place. Held from then on, such a signal
// reaches SDL's handler once there is one, and ends the run as one a moment later does.
void holdEndingSignals()
{
    if (held)
        return;
    const sigset_t ending = endingSet();
    sigprocmask(SIG_BLOCK, &ending, &maskBeforeHold);
    held = true;
}

// After SDL_Init: ours in front of SDL's handlers, and a hangup that came meanwhile passed on.
void takeEndingSignals()
{
    const sigset_t ending = endingSet();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &ending, &before);
    if (held)
        before = maskBeforeHold;
    wrapSdlHandler(SIGINT, &sdlInterrupt);
    const bool terminateWrapped = wrapSdlHandler(SIGTERM, &sdlTerminate);
    if (hangupTaken && !terminateWrapped)
        std::signal(SIGHUP, SIG_DFL);
    if (requestedEnd != 0) {
        if (!terminateWrapped)
            endAtOnce(requestedEnd);
        passToSdl(requestedEnd);
    }
    sdlTakesEnds = 1;
    sigprocmask(SIG_SETMASK, &before, nullptr);
}
