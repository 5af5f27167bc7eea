// displays_test.cpp: the real program on the kinds of display people have: none at all, a bare
// X server, a desktop with a window manager, Xorg that really changes modes, and Wayland; each
// ending of the run and what it leaves on the screen.
#include "support/program_fixture.h"  // gtest, before Xlib
#include "support/display_stacks.h"
#include "support/screen_checks.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const SdlImplementation& classicSdl = implementations[0];
const SdlImplementation& compatSdl = implementations[1];

const std::string videoFailure = "Impossible d'initializing SDL Video : ";
const std::string modeFailure = "Impossible de cr\xC3\xA9" "er une fenetre : ";
const std::string noDisplayError =
    "no display found (neither WAYLAND_DISPLAY nor DISPLAY is set)";
// SDL's error text when the X display cannot be opened: the display's name, then why.
std::string unreachableError(const std::string& display, const std::string& cause)
{
    return "cannot open the X display \"" + display + "\": " + cause;
}
// The same for a Wayland display, and what the classic SDL 1.2, which has no Wayland driver,
// says where no X display is named either.
std::string unreachableWaylandError(const std::string& display, const std::string& cause)
{
    return "cannot open the Wayland display \"" + display + "\": " + cause;
}
std::string noWaylandDriverError(const std::string& display)
{
    return "this SDL 1.2 has no Wayland driver for the Wayland display \"" + display +
           "\", and no X display is named (DISPLAY is not set)";
}

constexpr double promptExit = 3;  // seconds: a failure at start, or a lost display

// The program in a session of this display, whatever the test's own environment says about
// displays and drivers.
ProgramSetup setupIn(const SdlImplementation& sdl,
                     const std::map<std::string, std::string>& session)
{
    ProgramSetup setup = setupFor(sdl);
    setup.unset = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "SDL12COMPAT_OPENGL_SCALING",
                   "SDL_VIDEO_WINDOW_POS", "SDL_VIDEO_CENTERED"};
    for (const auto& [name, value] : session)
        setup.environment[name] = value;
    return setup;
}

// --- No display at all ---------------------------------------------------------------------

class NoDisplay : public ::testing::TestWithParam<SdlImplementation> {
protected:
    ProgramSetup withoutDisplay() { return setupIn(GetParam(), {}); }
};

// Over ssh or on a text console, whatever the terminal and session say: message A at once, and
// not a byte from a text-mode driver.
TEST_P(NoDisplay, EndsAtOnceWithMessageAAndNothingElse)
{
    const struct {
        const char* term;
        const char* runtimeDirectory;  // null: unset
    } sessions[] = {{"xterm-256color", "/tmp"}, {"linux", nullptr}, {"dumb", "/tmp"}};
    for (const auto& session : sessions) {
        SCOPED_TRACE(session.term);
        ProgramSetup setup = withoutDisplay();
        setup.environment["TERM"] = session.term;
        if (session.runtimeDirectory)
            setup.environment["XDG_RUNTIME_DIR"] = session.runtimeDirectory;
        else
            setup.unset.push_back("XDG_RUNTIME_DIR");
        RunningProgram program(setup);
        EXPECT_EQ(program.waitForExit(promptExit), 1) << "signal " << program.signal();
        EXPECT_EQ(program.output(), videoFailure + noDisplayError);
        EXPECT_EQ(program.errors(), "");
        EXPECT_EQ(program.swaps(), 0);
    }
}

// The user's own SDL_VIDEODRIVER is taken as it is, with or without a display: dummy gets as far
// as the mode (it has no OpenGL), x11 fails in SDL itself.
TEST_P(NoDisplay, AnExplicitVideoDriverIsHonoured)
{
    const struct {
        const char* driver;
        const std::string& message;
    } choices[] = {{"dummy", modeFailure}, {"x11", videoFailure}};
    for (const auto& choice : choices) {
        SCOPED_TRACE(choice.driver);
        ProgramSetup setup = withoutDisplay();
        setup.environment["SDL_VIDEODRIVER"] = choice.driver;
        RunningProgram program(setup);
        EXPECT_EQ(program.waitForExit(promptExit), 1) << "signal " << program.signal();
        EXPECT_EQ(program.output().rfind(choice.message, 0), 0u) << program.output();
        EXPECT_EQ(program.output().find(noDisplayError), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Sdl, NoDisplay, ::testing::ValuesIn(implementations),
                         implementationName);

// --- An X display that cannot be opened ------------------------------------------------------

// A display number that no test server takes: they count up from :0.
const std::string unusedDisplay = ":9997";

class UnreachableDisplay : public ::testing::TestWithParam<SdlImplementation> {};

// Message A, its text naming the display and the cause, the same on both SDL 1.2s; status 1 at
// once. A refusing server's own reason reaches standard error through Xlib.
TEST_P(UnreachableDisplay, MessageANamesTheDisplayAndWhy)
{
    TemporaryFolder folder;
    PrivateXServer refusing(xvfbRefusingClients(folder.path() + "/cookie"));
    PrivateXServer oneScreen;
    const struct {
        const char* name;
        std::string display;
        const char* cause;
        bool waylandFirst;  // a Wayland display is named too, and fails before X is tried
    } cases[] = {
        {"NoServer", unusedDisplay, "nothing answers there", false},
        {"NoServerOverTcp", "localhost" + unusedDisplay, "nothing answers there", false},
        {"NoServerAfterWayland", unusedDisplay, "nothing answers there", true},
        {"NotADisplayName", "garbage", "the name is not a display", false},
        {"NoDisplayNumber", "localhost:", "the name is not a display", false},
        {"ServerRefuses", refusing.name(), "the server refused the connection", false},
        {"NoSuchScreen", oneScreen.name() + ".9", "the server has no such screen", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> session{
            {"DISPLAY", c.display}, {"XAUTHORITY", folder.path() + "/no-cookies"}};
        if (c.waylandFirst)
            session.insert({{"WAYLAND_DISPLAY", "no-compositor"}, {"XDG_RUNTIME_DIR", folder.path()}});
        RunningProgram program(setupIn(GetParam(), session));
        EXPECT_EQ(program.waitForExit(promptExit), 1) << "signal " << program.signal();
        EXPECT_EQ(program.output(), videoFailure + unreachableError(c.display, c.cause));
        EXPECT_EQ(program.swaps(), 0);
        std::cout << "[ " << c.name << " ] standard error: \"" << program.errors() << "\""
                  << std::endl;
    }
}

INSTANTIATE_TEST_SUITE_P(Sdl, UnreachableDisplay, ::testing::ValuesIn(implementations),
                         implementationName);

// A socket file that nothing listens on any more, as a compositor that crashed leaves behind.
void leaveStaleSocket(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot make the socket " + path);
    close(fd);
}

class UnreachableWayland : public ::testing::TestWithParam<SdlImplementation> {};

// With only WAYLAND_DISPLAY set, message A names the Wayland display and why it cannot be
// opened, status 1 at once; the classic SDL 1.2 says that it has no Wayland driver.
TEST_P(UnreachableWayland, MessageANamesTheDisplayAndWhy)
{
    TemporaryFolder folder;
    std::ofstream(folder.path() + "/a-file") << "not a socket";
    leaveStaleSocket(folder.path() + "/stale");
    const struct {
        const char* name;
        std::string display;
        const char* runtimeDirectory;  // null: unset
        const char* cause;
    } cases[] = {
        {"NoSocket", "lumevra-none", folder.path().c_str(), "nothing answers there"},
        {"NoSocketAtAPath", folder.path() + "/none", nullptr, "nothing answers there"},
        {"StaleSocket", "stale", folder.path().c_str(), "nothing answers there"},
        {"NotASocket", folder.path() + "/a-file", folder.path().c_str(),
         "the name is not a socket"},
        {"NoRuntimeDirectory", "wayland-0", nullptr,
         "XDG_RUNTIME_DIR, where its socket would be, is not set"},
        {"NameTooLong", std::string(120, 'w'), folder.path().c_str(),
         "the name is too long for a socket"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramSetup setup = setupIn(GetParam(), {{"WAYLAND_DISPLAY", c.display}});
        if (c.runtimeDirectory)
            setup.environment["XDG_RUNTIME_DIR"] = c.runtimeDirectory;
        else
            setup.unset.push_back("XDG_RUNTIME_DIR");
        RunningProgram program(setup);
        EXPECT_EQ(program.waitForExit(promptExit), 1) << "signal " << program.signal();
        EXPECT_EQ(program.output(),
                  videoFailure + (GetParam().kind == SdlKind::Classic
                                      ? noWaylandDriverError(c.display)
                                      : unreachableWaylandError(c.display, c.cause)));
        EXPECT_EQ(program.swaps(), 0);
    }
}

// An X display named beside it is still tried, and the run goes on there.
TEST_P(UnreachableWayland, TheXDisplayBesideItIsUsed)
{
    TemporaryFolder folder;
    PrivateXServer x;
    RunningProgram program(setupIn(GetParam(), {{"WAYLAND_DISPLAY", "lumevra-none"},
                                                {"XDG_RUNTIME_DIR", folder.path()},
                                                {"DISPLAY", x.name()}}));
    ASSERT_TRUE(program.waitForSwaps(0, 3, startTimeout)) << program.output() << program.errors();
    pressKey(x.display(), "space");
    EXPECT_EQ(program.waitForExit(exitTimeout), 0) << "signal " << program.signal();
    EXPECT_EQ(program.output(), "");
}

INSTANTIATE_TEST_SUITE_P(Sdl, UnreachableWayland, ::testing::ValuesIn(implementations),
                         implementationName);

// --- The picture on each kind of display ----------------------------------------------------

enum class Stack { BareX, Desktop, GoneWindowManager, ModeSwitch, ModeSwitchWithout640x480, Wayland };

constexpr int wideWidth = 1920, wideHeight = 1080;
// weston's window on its Xvfb; smaller, as every frame is composited in software.
constexpr int waylandWidth = 1280, waylandHeight = 720;

// One display stack, set up for one case and torn down after it.
class DisplayStack {
public:
    explicit DisplayStack(Stack kind)
    {
        switch (kind) {
        case Stack::BareX:
            bareX = std::make_unique<PrivateXServer>(xvfbCommand(wideWidth, wideHeight));
            break;
        case Stack::Desktop:
        case Stack::GoneWindowManager:
            bareX = std::make_unique<PrivateXServer>(xvfbCommand(wideWidth, wideHeight));
            windowManager = std::make_unique<WindowManager>(*bareX);
            if (kind == Stack::GoneWindowManager)
                windowManager->crash();
            break;
        case Stack::ModeSwitch:
            xorg = std::make_unique<XorgWithModes>();
            break;
        case Stack::ModeSwitchWithout640x480:
            xorg = std::make_unique<XorgWithModes>(false);
            break;
        case Stack::Wayland:
            weston = std::make_unique<WestonDesktop>(waylandWidth, waylandHeight);
            break;
        }
    }

    // Where the picture and input go: weston's outer Xvfb, or the X server itself.
    PrivateXServer& screen()
    {
        return weston ? weston->outer() : xorg ? xorg->x() : *bareX;
    }

    // The environment the program starts in, as a session on this display gives it.
    std::map<std::string, std::string> session()
    {
        if (weston)
            return weston->clientEnvironment();
        return {{"DISPLAY", screen().name()}};
    }

    // The display the program's X window is on, if it has one.
    std::string xDisplay() { return session()["DISPLAY"]; }

    std::string log() const
    {
        return xorg ? xorg->log() : weston ? weston->log() : std::string();
    }

private:
    std::unique_ptr<PrivateXServer> bareX;
    std::unique_ptr<WindowManager> windowManager;
    std::unique_ptr<XorgWithModes> xorg;
    std::unique_ptr<WestonDesktop> weston;
};

// Whether the area shows something else than the background or black, the compositor's own
// background, in nearly all of it.
bool areaCovered(const Screenshot& shot, ScreenArea area, unsigned long background)
{
    long bare = 0;
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x) {
            const unsigned long colour = shot.colourAt(x, y);
            bare += colour == background || colour == 0;
        }
    return bare < long(area.width) * area.height / 20;
}

// Waits until the program draws and its picture fills `area`, then returns that screenshot.
std::optional<Screenshot> pictureShown(DisplayStack& stack, RunningProgram& program,
                                       ScreenArea area)
{
    // Early frames show broad bands of few colours; later ones the fine pattern looked for.
    if (!program.waitForSwaps(0, 60, startTimeout))
        return std::nullopt;
    std::optional<Screenshot> shot;
    waitUntil(startTimeout, [&] {
        shot = takeScreenshot(stack.screen().display());
        return (shot->width >= area.x + area.width && shot->height >= area.y + area.height &&
                areaCovered(*shot, area, magenta)) ||
               !program.running();
    }, std::chrono::milliseconds(100));
    return shot;
}

std::string failureReport(DisplayStack& stack, RunningProgram& program)
{
    return "the program printed: " + program.output() + "\non standard error: " +
           program.errors() + "\nthe display's log:\n" + stack.log();
}

struct PictureCase {
    const char* name;
    Stack stack;
    const SdlImplementation* sdl;
    ScreenArea area;
    bool scaled;  // by SDL or the compositor, from the 640 x 480 the program draws
    const char* videoDriver = nullptr;  // the user's SDL_VIDEODRIVER, if any
};

void PrintTo(const PictureCase& c, std::ostream* out) { *out << c.name; }

class OnEachDisplay : public ::testing::TestWithParam<PictureCase> {};

// The whole mirror-symmetric picture, where the display puts it; a key press ends the run with
// status 0 and the screen as it was.
TEST_P(OnEachDisplay, ShowsTheWholePictureAndEndsOnAKey)
{
    const PictureCase& c = GetParam();
    DisplayStack stack(c.stack);
    Display* screen = stack.screen().display();
    paintRoot(screen, magenta);
    // In a corner, where a pointer the compositor draws covers the least of the picture.
    movePointer(screen, DisplayWidth(screen, 0) - 1, DisplayHeight(screen, 0) - 1);
    const DisplayMode before = currentMode(stack.screen().name());
    ProgramSetup setup = setupIn(*c.sdl, stack.session());
    if (c.videoDriver)
        setup.environment["SDL_VIDEODRIVER"] = c.videoDriver;
    auto program = std::make_unique<RunningProgram>(setup);

    const auto shot = pictureShown(stack, *program, c.area);
    ASSERT_TRUE(shot && program->running()) << failureReport(stack, *program);
    expectCoveredSymmetricPatternIn(*shot, c.area, magenta, c.scaled);

    if (c.stack == Stack::Wayland) {
        // Natively on Wayland, the SDL2-based SDL 1.2 leaves Xwayland without a window.
        Display* xwayland = XOpenDisplay(stack.xDisplay().c_str());
        ASSERT_NE(xwayland, nullptr);
        EXPECT_EQ(windowNamedAnywhere(xwayland, DefaultRootWindow(xwayland), caption),
                  c.sdl != &compatSdl || c.videoDriver != nullptr);
        XCloseDisplay(xwayland);
    }

    pressKey(screen, "space");
    EXPECT_EQ(program->waitForExit(exitTimeout), 0)
        << "signal " << program->signal() << "; " << failureReport(stack, *program);
    const DisplayMode after = currentMode(stack.screen().name());
    EXPECT_EQ(after.screenWidth, before.screenWidth);
    EXPECT_EQ(after.screenHeight, before.screenHeight);
}

// Where each implementation puts its 640 x 480: the classic SDL 1.2 switches to the smallest mode
// that holds it and centres it there, in a black full-screen window (at the origin, where the
// mode's viewport is, when the mode is 640 x 480); the SDL2-based one scales it to 4:3 over the
// screen when a window manager or a compositor sizes its window, and on bare X switches modes as
// the classic one does, its window placed by the program in the middle of that mode.
const PictureCase pictureCases[] = {
    {"BareXClassic", Stack::BareX, &classicSdl, {640, 300, 640, 480}, false},
    {"BareXCompat", Stack::BareX, &compatSdl, {640, 300, 640, 480}, false},
    {"DesktopClassic", Stack::Desktop, &classicSdl, {640, 300, 640, 480}, false},
    {"DesktopCompat", Stack::Desktop, &compatSdl, {240, 0, 1440, 1080}, true},
    // A window manager that crashed leaves a bare X server behind.
    {"GoneWindowManagerClassic", Stack::GoneWindowManager, &classicSdl, {640, 300, 640, 480},
     false},
    {"GoneWindowManagerCompat", Stack::GoneWindowManager, &compatSdl, {640, 300, 640, 480},
     false},
    {"ModeSwitchClassic", Stack::ModeSwitch, &classicSdl, {0, 0, 640, 480}, false},
    {"ModeSwitchCompat", Stack::ModeSwitch, &compatSdl, {0, 0, 640, 480}, false},
    // Without a 640 x 480 mode the SDL2-based one takes the smallest larger one, 800 x 600; the
    // classic one's choice follows the order the server lists its modes in: 1024 x 576 here.
    {"ModeSwitchWithout640x480Classic", Stack::ModeSwitchWithout640x480, &classicSdl,
     {192, 48, 640, 480}, false},
    {"ModeSwitchWithout640x480Compat", Stack::ModeSwitchWithout640x480, &compatSdl,
     {80, 60, 640, 480}, false},
    // Xwayland stretches the classic one's full-screen window over the whole output.
    {"WaylandClassicThroughXwayland", Stack::Wayland, &classicSdl,
     {0, 0, waylandWidth, waylandHeight}, true},
    {"WaylandCompatNative", Stack::Wayland, &compatSdl, {160, 0, 960, 720}, true},
    // The user's choice of driver wins over the native one.
    {"WaylandCompatChoosingX11", Stack::Wayland, &compatSdl, {160, 0, 960, 720}, true, "x11"},
};

INSTANTIATE_TEST_SUITE_P(Displays, OnEachDisplay, ::testing::ValuesIn(pictureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A real mode switch and every way the run ends ------------------------------------------

// How the running program is asked to end, with what it then exits.
struct Ending {
    const char* name;
    std::function<void(Display*, RunningProgram&)> end;
};

int sendSignal(RunningProgram& program, int signal) { return kill(program.pid(), signal); }

const Ending endings[] = {
    {"Key", [](Display* d, RunningProgram&) { pressKey(d, "Escape"); }},
    {"CloseRequest",
     [](Display* d, RunningProgram&) {
         for (const auto& window : windowsNamed(d, caption))
             requestClose(d, window.id);
     }},
    {"Sigterm", [](Display*, RunningProgram& p) { sendSignal(p, SIGTERM); }},
    {"Sigint", [](Display*, RunningProgram& p) { sendSignal(p, SIGINT); }},
    {"Sighup", [](Display*, RunningProgram& p) { sendSignal(p, SIGHUP); }},
};

// The mode the program runs in, as the interface its implementation switches with tells it:
// XF86VidMode for the classic SDL 1.2, the screen's size (RandR) for the SDL2-based one.
std::pair<int, int> switchedMode(const SdlImplementation& sdl, const DisplayMode& mode)
{
    if (sdl.kind == SdlKind::Classic)
        return {mode.vidModeWidth, mode.vidModeHeight};
    return {mode.screenWidth, mode.screenHeight};
}

struct ModeCase {
    const SdlImplementation* sdl;
    const Ending* ending;
};

void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.sdl->name << c.ending->name; }

class OnXorgWithModes : public ::testing::TestWithParam<ModeCase> {
protected:
    XorgWithModes xorg;
};

// While it runs the screen is in 640 x 480; every ending puts 1920 x 1080 back.
TEST_P(OnXorgWithModes, SwitchesTo640x480AndEveryEndingPutsTheModeBack)
{
    const SdlImplementation& sdl = *GetParam().sdl;
    const std::string display = xorg.x().name();
    const DisplayMode before = currentMode(display);
    ASSERT_EQ(switchedMode(sdl, before), std::make_pair(wideWidth, wideHeight)) << xorg.log();

    RunningProgram program(setupIn(sdl, {{"DISPLAY", display}}));
    ASSERT_TRUE(program.waitForSwaps(0, 10, startTimeout))
        << program.output() << program.errors();
    EXPECT_TRUE(waitUntil(startTimeout, [&] {
        return switchedMode(sdl, currentMode(display)) == std::make_pair(640, 480);
    }, std::chrono::milliseconds(50)));

    GetParam().ending->end(xorg.x().display(), program);
    EXPECT_EQ(program.waitForExit(exitTimeout), 0) << "signal " << program.signal();
    EXPECT_EQ(switchedMode(sdl, currentMode(display)), std::make_pair(wideWidth, wideHeight));
}

std::vector<ModeCase> modeCases()
{
    std::vector<ModeCase> cases;
    for (const SdlImplementation& sdl : implementations)
        for (const Ending& ending : endings)
            cases.push_back({&sdl, &ending});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Endings, OnXorgWithModes, ::testing::ValuesIn(modeCases()),
                         [](const auto& info) {
                             return std::string(info.param.sdl->name) + info.param.ending->name;
                         });

class OnXorg : public ::testing::TestWithParam<SdlImplementation> {
protected:
    XorgWithModes xorg;
};

// A signal that was ignored when the program started (SIGHUP under nohup, SIGINT in a
// background job) does not end it; a key still does, and puts the mode back.
TEST_P(OnXorg, SignalsIgnoredAtStartStayIgnored)
{
    const std::string display = xorg.x().name();
    ProgramSetup setup = setupIn(GetParam(), {{"DISPLAY", display}});
    setup.ignoredSignals = {SIGHUP, SIGINT};
    RunningProgram program(setup);
    ASSERT_TRUE(program.waitForSwaps(0, 10, startTimeout))
        << program.output() << program.errors();
    for (int signal : {SIGHUP, SIGINT}) {
        sendSignal(program, signal);
        EXPECT_FALSE(program.waitForExit(0.5).has_value()) << "ended on signal " << signal;
        EXPECT_TRUE(program.waitForSwaps(program.swaps(), 5, startTimeout));
    }
    pressKey(xorg.x().display(), "Escape");
    EXPECT_EQ(program.waitForExit(exitTimeout), 0) << "signal " << program.signal();
    EXPECT_EQ(switchedMode(GetParam(), currentMode(display)),
              std::make_pair(wideWidth, wideHeight));
}

// A mode that cannot be set (here: no OpenGL library to load, for either implementation)
// prints message B and leaves the screen in the mode it was in.
TEST_P(OnXorg, ARefusedModeLeavesTheScreenAsItWas)
{
    const std::string display = xorg.x().name();
    ProgramSetup setup = setupIn(GetParam(), {{"DISPLAY", display}});
    setup.environment["SDL_VIDEO_GL_DRIVER"] = "/nonexistent/libGL.so.1";
    setup.environment["SDL_OPENGL_LIBRARY"] = "/nonexistent/libGL.so.1";
    RunningProgram program(setup);
    EXPECT_EQ(program.waitForExit(exitTimeout), 1) << "signal " << program.signal();
    EXPECT_EQ(program.output().rfind(modeFailure, 0), 0u) << program.output();
    const DisplayMode after = currentMode(display);
    EXPECT_EQ(std::make_pair(after.vidModeWidth, after.vidModeHeight),
              std::make_pair(wideWidth, wideHeight));
    EXPECT_EQ(std::make_pair(after.screenWidth, after.screenHeight),
              std::make_pair(wideWidth, wideHeight));
}

// A hangup inside SDL_Init, before SDL's own start-up or after it, ends the run as one a moment
// later does: through SDL's quit request, before the first frame, the mode put back, status 0.
TEST_P(OnXorg, AHangupDuringSdlInitEndsTheRunAsOneLater)
{
    const std::string display = xorg.x().name();
    for (const char* when : {"before", "after"}) {
        SCOPED_TRACE(when);
        ProgramSetup setup = setupIn(GetParam(), {{"DISPLAY", display}, {"HANGUP_IN_INIT", when}});
        setup.preloads = {hangupInInitLibrary()};
        RunningProgram program(setup);
        EXPECT_EQ(program.waitForExit(exitTimeout), 0) << "signal " << program.signal();
        EXPECT_EQ(program.output(), "");
        EXPECT_EQ(program.swaps(), 0);
        EXPECT_EQ(switchedMode(GetParam(), currentMode(display)),
                  std::make_pair(wideWidth, wideHeight));
    }
}

// With a frame that never returns under the switched mode, SIGTERM still ends the process within
// 3 s, killed by it; the mode cannot be put back from there, and what the server then shows is
// printed. The frames get stuck only well after the switch.
TEST_P(OnXorg, AStuckFrameStillEndsOnSigterm)
{
    constexpr long framesBeforeStuck = 200;
    const std::string display = xorg.x().name();
    ProgramSetup setup = setupIn(GetParam(), {{"DISPLAY", display}});
    setup.preloads = {stuckFrameLibrary()};
    setup.environment["STUCK_FRAME_AFTER"] = std::to_string(framesBeforeStuck);
    RunningProgram program(setup);
    ASSERT_TRUE(program.waitForSwaps(0, 10, startTimeout)) << program.output() << program.errors();
    EXPECT_TRUE(waitUntil(startTimeout, [&] {
        return switchedMode(GetParam(), currentMode(display)) == std::make_pair(640, 480);
    }, std::chrono::milliseconds(20)));
    ASSERT_TRUE(program.waitForSwaps(0, framesBeforeStuck, startTimeout))
        << program.output() << program.errors();
    EXPECT_FALSE(program.waitForExit(0.3).has_value());
    const auto sent = std::chrono::steady_clock::now();
    sendSignal(program, SIGTERM);
    waitUntil(exitTimeout, [&] { return !program.running(); });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    ASSERT_FALSE(program.running());
    EXPECT_EQ(program.signal(), SIGTERM);
    EXPECT_LE(seconds, 3.0);
    const auto mode = switchedMode(GetParam(), currentMode(display));
    std::cout << "[ forced ending ] " << seconds << " s; the mode then: " << mode.first << " x "
              << mode.second << std::endl;
}

// Xorg going away under the switched mode still ends the run promptly with status 1.
TEST_P(OnXorg, EndsPromptlyWhenTheServerGoesAway)
{
    RunningProgram program(setupIn(GetParam(), {{"DISPLAY", xorg.x().name()}}));
    ASSERT_TRUE(program.waitForSwaps(0, 10, startTimeout))
        << program.output() << program.errors();
    xorg.x().kill();
    EXPECT_EQ(program.waitForExit(promptExit), 1) << "signal " << program.signal();
}

INSTANTIATE_TEST_SUITE_P(Sdl, OnXorg, ::testing::ValuesIn(implementations), implementationName);

}  // namespace
