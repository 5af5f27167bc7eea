// session_bus_test.cpp: the D-Bus session bus of a run on X. Where one is at hand, the SDL2-based
// SDL 1.2 connects to it for the run (the program's own connection on the classic one, which
// stays only where a screen saver service is there to keep the screen on, is
// screen_saver_test.cpp's); where none is (bare X, a kiosk that xinit starts, ssh -X), none is
// started for the run on either SDL, and after the run, however it ended, no process it started
// is left.
#include "support/program_fixture.h"  // gtest, before Xlib
#include "support/display_stacks.h"

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

const SdlImplementation& classicSdl = implementations[0];
const SdlImplementation& compatSdl = implementations[1];

// Where the run's session bus is to come from.
enum class BusAtHand {
    NoBus,              // nothing names one and there is none for the user or the display
    Named,              // DBUS_SESSION_BUS_ADDRESS names one
    UsersOwn,           // the user's bus, "bus" in XDG_RUNTIME_DIR, with no address given
    StartedForDisplay,  // one that dbus-launch started for the display before the run
};

// How the run ends: a key, SIGTERM, or SIGTERM while a frame never returns, where the watchdog
// kills the process.
enum class Ending { Key, Sigterm, Forced };

struct BusCase {
    const char* name;
    const SdlImplementation* sdl;
    BusAtHand bus;
    Ending ending;
};

void PrintTo(const BusCase& c, std::ostream* out) { *out << c.name; }

constexpr long framesBeforeStuck = 5;  // the stuck-frame library's default
// What a run started ends within this after the run, if it ends with it at all.
constexpr double leftoverTimeout = 5;

// A mark of the run's own in its environment, which whatever the run starts inherits, wherever it
// goes. What still carries it once the mark goes is killed by its id, also after a failure.
class RunMark {
public:
    explicit RunMark(const std::string& value) : value(value), entry(variable + "=" + value) {}
    ~RunMark()
    {
        for (pid_t pid : processesMarked(entry))
            kill(pid, SIGKILL);
    }
    RunMark(const RunMark&) = delete;
    RunMark& operator=(const RunMark&) = delete;

    // What still carries the mark once `seconds` have passed without its being gone, each
    // process by its id and command line.
    std::string left(double seconds) const
    {
        std::vector<pid_t> marked;
        waitUntil(seconds, [&] {
            marked = processesMarked(entry);
            return marked.empty();
        }, std::chrono::milliseconds(50));
        std::string named;
        for (pid_t pid : marked)
            named += "\n  " + std::to_string(pid) + ": " + commandLineOf(pid);
        return named;
    }

    const std::string variable = "LUMEVRA_RUN_MARK";
    const std::string value;

private:
    const std::string entry;
};

class SessionBusOnX : public ::testing::TestWithParam<BusCase> {};

// The program connects to the bus at hand, and after the run nothing that carries the run's mark
// in its environment is left.
TEST_P(SessionBusOnX, TheBusAtHandIsUsedAndNothingTheRunStartedIsLeft)
{
    const BusCase& c = GetParam();
    PrivateXServer x(xvfbCommand(1024, 768));
    TemporaryFolder home;
    std::map<std::string, std::string> session = privateSessionFolders(home.path());
    session["DISPLAY"] = x.name();

    std::unique_ptr<SessionBus> bus;
    std::unique_ptr<BusStartedForDisplay> displaysBus;
    std::string busAddress;
    if (c.bus == BusAtHand::Named || c.bus == BusAtHand::UsersOwn) {
        bus = std::make_unique<SessionBus>(session);
        busAddress = bus->address();
        if (c.bus == BusAtHand::Named)
            session["DBUS_SESSION_BUS_ADDRESS"] = busAddress;
        else
            session["XDG_RUNTIME_DIR"] = bus->socketFolder();
    } else if (c.bus == BusAtHand::StartedForDisplay) {
        displaysBus = std::make_unique<BusStartedForDisplay>(session);
        busAddress = displaysBus->address();
    }

    ProgramSetup setup = setupFor(*c.sdl);
    setup.unset = {"WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SDL_VIDEODRIVER",
                   "DBUS_SESSION_BUS_ADDRESS"};
    for (const auto& [name, value] : session)
        setup.environment[name] = value;
    const RunMark mark(home.path());
    setup.environment[mark.variable] = mark.value;
    if (c.ending == Ending::Forced)
        setup.preloads = {stuckFrameLibrary()};
    std::optional<RunningProgram> program(std::in_place, setup);
    const auto report = [&] {
        return "the program printed: " + program->output() + "\non standard error: " +
               program->errors();
    };

    movePointer(x.display(), 512, 384);
    ASSERT_TRUE(program->waitForSwaps(0, framesBeforeStuck, startTimeout)) << report();
    ASSERT_TRUE(waitUntil(startTimeout, [&] {
        const auto windows = windowsNamed(x.display(), caption);
        return !windows.empty() && windows.front().viewable;
    }, std::chrono::milliseconds(20))) << "no window; " << report();
    if (!busAddress.empty()) {
        const pid_t pid = program->pid();
        EXPECT_TRUE(waitUntil(startTimeout, [&] {
            const std::vector<pid_t> clients = busClients(busAddress);
            return std::find(clients.begin(), clients.end(), pid) != clients.end();
        }, std::chrono::milliseconds(100))) << "the program is not on the bus at hand; " << report();
    }

    switch (c.ending) {
    case Ending::Key:
        pressKey(x.display(), "space");
        EXPECT_EQ(program->waitForExit(exitTimeout), 0) << "signal " << program->signal();
        break;
    case Ending::Sigterm:
        kill(program->pid(), SIGTERM);
        EXPECT_EQ(program->waitForExit(exitTimeout), 0) << "signal " << program->signal();
        break;
    case Ending::Forced:
        ASSERT_EQ(program->swaps(), framesBeforeStuck) << "the frame did not get stuck";
        kill(program->pid(), SIGTERM);
        EXPECT_FALSE(program->waitForExit(exitTimeout).has_value());
        EXPECT_EQ(program->signal(), SIGTERM);
        break;
    }
    ASSERT_FALSE(program->running()) << report();
    program.reset();

    const std::string left = mark.left(leftoverTimeout);
    EXPECT_EQ(left, "") << "still running " << leftoverTimeout << " s after the run ended";
}

// Both SDL 1.2s, every ending, where no bus is at hand; the SDL2-based one, which connects to the
// session bus as SDL starts, wherever one is.
const BusCase busCases[] = {
    {"NoBusClassicKey", &classicSdl, BusAtHand::NoBus, Ending::Key},
    {"NoBusClassicSigterm", &classicSdl, BusAtHand::NoBus, Ending::Sigterm},
    {"NoBusClassicForced", &classicSdl, BusAtHand::NoBus, Ending::Forced},
    {"NoBusCompatKey", &compatSdl, BusAtHand::NoBus, Ending::Key},
    {"NoBusCompatSigterm", &compatSdl, BusAtHand::NoBus, Ending::Sigterm},
    {"NoBusCompatForced", &compatSdl, BusAtHand::NoBus, Ending::Forced},
    {"NamedCompatKey", &compatSdl, BusAtHand::Named, Ending::Key},
    {"UsersOwnCompatKey", &compatSdl, BusAtHand::UsersOwn, Ending::Key},
    {"StartedForDisplayCompatKey", &compatSdl, BusAtHand::StartedForDisplay, Ending::Key},
};

INSTANTIATE_TEST_SUITE_P(Buses, SessionBusOnX, ::testing::ValuesIn(busCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
