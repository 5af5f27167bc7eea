// displays_test.cpp: the real program on the kinds of display people have: none at all, a bare
// X server, a desktop with a window manager, Xorg that really changes modes, and Wayland; each
// ending of the run and what it leaves on the screen.
#include "support/program_fixture.h"  // gtest, before Xlib
#include "support/display_stacks.h"
#include "support/screen_checks.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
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
    "no display found (neither WAYLAND_DISPLAY nor DISPLAY is set), and the console cannot be "
    "used: ";
// Why the console cannot be used either, where no display is named: the classic SDL 1.2 has no
// OpenGL there, and where the system has the SDL2-based one beside it (Debian 12's
// libsdl1.2-compat, in a folder of its own beside the classic one the program links), the
// command that runs the program on that one; the SDL2-based one looks for a DRM device, and the
// machines the tests run on here have none (the console itself is tested in a booted machine).
std::string unusableConsoleCause(const SdlImplementation& sdl)
{
    const std::string compatBeside = LUMEVRA_SDL12_COMPAT_BESIDE;
    if (sdl.kind == SdlKind::Classic && libraryDirectoryOf(sdl).empty() && !compatBeside.empty())
        return "only the SDL2-based SDL 1.2 draws on it with OpenGL, and one is installed beside "
               "this one: run LD_LIBRARY_PATH=" + compatBeside + " " + programPath();
    return sdl.kind == SdlKind::Classic
               ? "only the SDL2-based SDL 1.2 draws on it with OpenGL (install libsdl1.2-compat)"
               : "/dev/dri has no DRM device";
}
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
    setup.unset = {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SDL_VIDEODRIVER",
                   "SDL12COMPAT_OPENGL_SCALING", "SDL_VIDEO_WINDOW_POS", "SDL_VIDEO_CENTERED"};
    for (const auto& [name, value] : session)
        setup.environment[name] = value;
    return setup;
}

// XDG_RUNTIME_DIR, where a session keeps its sockets, set to `directory` or, where it is null,
// unset.
void setRuntimeDirectory(ProgramSetup& setup, const char* directory)
{
    if (directory)
        setup.environment["XDG_RUNTIME_DIR"] = directory;
    else
        setup.unset.push_back("XDG_RUNTIME_DIR");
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
    if (GetParam().kind == SdlKind::Sdl2Based && access("/dev/dri", F_OK) == 0)
        GTEST_SKIP() << "this machine has DRM devices: the program would take its console";
    const struct {
        const char* term;
        const char* runtimeDirectory;  // null: unset
    } sessions[] = {{"xterm-256color", "/tmp"}, {"linux", nullptr}, {"dumb", "/tmp"}};
    for (const auto& session : sessions) {
        SCOPED_TRACE(session.term);
        ProgramSetup setup = withoutDisplay();
        setup.environment["TERM"] = session.term;
        setRuntimeDirectory(setup, session.runtimeDirectory);
        RunningProgram program(setup);
        EXPECT_EQ(program.waitForExit(promptExit), 1) << "signal " << program.signal();
        EXPECT_EQ(program.output(), videoFailure + noDisplayError + unusableConsoleCause(GetParam()));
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
        setRuntimeDirectory(setup, c.runtimeDirectory);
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

// A compositor that offers no seat: no keyboard or pointer, as on a machine without input
// devices. SDL2 before 2.30 crashes inside SDL_Init there, and no key could end a run.
class SeatlessWayland : public ::testing::TestWithParam<SdlImplementation> {};

const char noSeat[] = "it offers no seat (no keyboard or pointer)";

// Alone, message A says so, status 1 at once and no crash, also where the user chose the
// wayland driver; the classic SDL 1.2 says, as anywhere, that it has no Wayland driver, or SDL's
// own text where the user chose it.
TEST_P(SeatlessWayland, MessageASaysItOffersNoSeat)
{
    HeadlessWeston weston;
    const std::string display = weston.clientEnvironment().at("WAYLAND_DISPLAY");
    const bool native = GetParam().kind == SdlKind::Sdl2Based;
    const struct {
        const char* name;
        const char* videoDriver;  // the user's SDL_VIDEODRIVER, if any
        std::string error;
    } cases[] = {
        {"ChosenByTheProgram", nullptr,
         native ? unreachableWaylandError(display, noSeat) : noWaylandDriverError(display)},
        {"ChosenByTheUser", "wayland",
         native ? unreachableWaylandError(display, noSeat) : GetParam().noSuchDriverError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramSetup setup = setupIn(GetParam(), weston.clientEnvironment());
        if (c.videoDriver)
            setup.environment["SDL_VIDEODRIVER"] = c.videoDriver;
        RunningProgram program(setup);
        EXPECT_EQ(program.waitForExit(promptExit), 1)
            << "signal " << program.signal() << "; on standard error: " << program.errors();
        EXPECT_EQ(program.output(), videoFailure + c.error);
        EXPECT_EQ(program.swaps(), 0);
    }
}

// With an X display named beside it the run goes on there, and a key ends it.
TEST_P(SeatlessWayland, TheXDisplayBesideItIsUsed)
{
    HeadlessWeston weston;
    PrivateXServer x;
    std::map<std::string, std::string> session = weston.clientEnvironment();
    session["DISPLAY"] = x.name();
    RunningProgram program(setupIn(GetParam(), session));
    ASSERT_TRUE(program.waitForSwaps(0, 3, startTimeout))
        << "running: " << program.running() << "; signal " << program.signal()
        << "; it printed: " << program.output()
        << "\non standard error: " << program.errors();
    EXPECT_EQ(windowsNamed(x.display(), caption).size(), 1u);
    pressKey(x.display(), "space");
    EXPECT_EQ(program.waitForExit(exitTimeout), 0) << "signal " << program.signal();
    EXPECT_EQ(program.output(), "");
}

INSTANTIATE_TEST_SUITE_P(Sdl, SeatlessWayland, ::testing::ValuesIn(implementations),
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

// Waits until the program holds a frame whose picture fills `area`, and returns that screenshot.
std::optional<Screenshot> heldPicture(PrivateXServer& x, RunningProgram& program,
                                      ScreenArea area)
{
    return heldScreenshot([&] { return takeScreenshot(x.display()); }, program,
                          [&](const Screenshot& shot) {
        return shot.width >= area.x + area.width && shot.height >= area.y + area.height &&
               pictureIn(shot, area, magenta);
    }, startTimeout);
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

    const auto shot = heldPicture(stack.screen(), *program, c.area);
    ASSERT_TRUE(shot && program->running()) << failureReport(stack, *program);
    program->release();
    expectCoveredSymmetricPatternIn(*shot, c.area, magenta, c.scaled);

    if (c.stack == Stack::Wayland) {
        EXPECT_LE(pixelsOtherThan(*shot, {0, 0, waylandWidth, waylandHeight}, 0, c.area),
                  pointerPixels)
            << "the output is not black around the picture";
        // Natively on Wayland, the SDL2-based SDL 1.2 leaves Xwayland without a window.
        Display* xwayland = XOpenDisplay(stack.xDisplay().c_str());
        ASSERT_NE(xwayland, nullptr);
        EXPECT_EQ(!windowsNamedAnywhere(xwayland, DefaultRootWindow(xwayland), caption).empty(),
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
// mode's viewport is, when the mode is 640 x 480), and on Xwayland, whose modes are only
// emulated, switches none and centres it on the output; the SDL2-based one scales it to 4:3 over
// the screen when a window manager or a compositor sizes its window, and on bare X switches
// modes as the classic one does, its window placed by the program in the middle of that mode.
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
    {"WaylandClassicThroughXwayland", Stack::Wayland, &classicSdl,
     {(waylandWidth - 640) / 2, (waylandHeight - 480) / 2, 640, 480}, false},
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
    // To the program's windows, also inside a window manager's frame, as the manager sends it.
    {"CloseRequest",
     [](Display* d, RunningProgram&) {
         for (Window window : windowsNamedAnywhere(d, DefaultRootWindow(d), caption))
             requestClose(d, window);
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

// An SDL 1.2 and an ending, for the tests that end a run in every way on each.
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

std::string modeCaseName(const ::testing::TestParamInfo<ModeCase>& info)
{
    return std::string(info.param.sdl->name) + info.param.ending->name;
}

INSTANTIATE_TEST_SUITE_P(Endings, OnXorgWithModes, ::testing::ValuesIn(modeCases()),
                         modeCaseName);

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
        ProgramSetup setup = setupIn(GetParam(), {{"DISPLAY", display}, {"SIGNAL_IN_INIT", when}});
        setup.preloads = {signalInInitLibrary()};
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

// A slow ending is not a stuck one. After an ending signal, a start-up or an ending that is only
// slow (here made so by computing, as on a loaded machine) still ends the run through SDL's quit
// request: status 0 and the mode put back, however long after the signal. One that waits for
// what never comes has stopped moving, and the watchdog ends it 2 s after it stopped, killed by
// it; one that moves but never ends is ended all the same, 10 s after the signal.
TEST_P(OnXorg, ASlowEndingIsNotAStuckOne)
{
    const struct {
        const char* name;
        const char* slowCall;
        const char* way;
        const char* seconds;
        bool hangupInInit;  // else SIGTERM once the frames run
        std::optional<int> status;  // nothing: killed by the signal
        double earliest, latest;    // when it ends, in seconds after the signal the test sends
    } cases[] = {
        {"SlowStart", "SDL_SetVideoMode", "busy", "4", true, 0, 0, exitTimeout},
        {"StuckStart", "SDL_SetVideoMode", "waiting", "forever", true, std::nullopt, 0,
         exitTimeout},
        {"SlowEnding", "SDL_Quit", "busy", "4", false, 0, 3.5, exitTimeout},
        {"StuckEnding", "SDL_Quit", "waiting", "forever", false, std::nullopt, 1.5, 4},
        {"EndingThatNeverArrives", "SDL_Quit", "busy", "forever", false, std::nullopt, 9, 12},
    };
    const std::string display = xorg.x().name();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramSetup setup = setupIn(GetParam(), {{"DISPLAY", display},
                                                  {"SLOW_CALL", c.slowCall},
                                                  {"SLOW_CALL_WAY", c.way},
                                                  {"SLOW_CALL_SECONDS", c.seconds}});
        setup.preloads = {slowCallLibrary()};
        if (c.hangupInInit) {
            setup.environment["SIGNAL_IN_INIT"] = "after";
            setup.preloads.push_back(signalInInitLibrary());
        }
        RunningProgram program(setup);
        if (!c.hangupInInit) {
            ASSERT_TRUE(program.waitForSwaps(0, 10, startTimeout))
                << program.output() << program.errors();
            sendSignal(program, SIGTERM);
        }
        const auto sent = std::chrono::steady_clock::now();
        waitUntil(c.latest + 5, [&] { return !program.running(); }, std::chrono::milliseconds(20));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        ASSERT_FALSE(program.running());
        EXPECT_EQ(program.waitForExit(0), c.status) << "signal " << program.signal();
        if (!c.status) {
            EXPECT_EQ(program.signal(), c.hangupInInit ? SIGHUP : SIGTERM);
        }
        EXPECT_GE(seconds, c.earliest);
        EXPECT_LE(seconds, c.latest);
        if (c.status || c.hangupInInit) {
            EXPECT_EQ(switchedMode(GetParam(), currentMode(display)),
                      std::make_pair(wideWidth, wideHeight));
        }
        std::cout << "[ " << c.name << " ] ended after " << seconds << " s" << std::endl;
    }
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

// --- Weston going away -----------------------------------------------------------------------

// How a run on weston is ended: a user's key, close request or SIGTERM (which SDL turns into a
// quit request, as natively on weston nothing sends a close request), or the compositor killed.
enum class WestonEnding { Key, CloseRequest, Sigterm, CompositorKilled };

struct WestonEndingCase {
    const char* name;
    const SdlImplementation* sdl;
    const char* videoDriver;  // the user's SDL_VIDEODRIVER, if any
    ScreenArea picture;       // where on weston's output the picture shows, before a key
    WestonEnding ending;
};

void PrintTo(const WestonEndingCase& c, std::ostream* out) { *out << c.name; }

// What the program says on standard error when the compositor has gone, as Xlib does on X.
std::string lostWaylandDisplay(const std::string& display)
{
    return "Lost the Wayland display \"" + display + "\": the compositor closed the connection\n";
}

class OnWestonEnding : public ::testing::TestWithParam<WestonEndingCase> {};

// A user's ending gives status 0; the compositor killed under the run gives status 1 within a
// few seconds, natively with a line that says so, through Xwayland with Xlib's report. Nothing
// on standard output either way.
TEST_P(OnWestonEnding, EndsWithStatusOneOnlyWhenTheCompositorGoes)
{
    const WestonEndingCase& c = GetParam();
    WestonDesktop weston(waylandWidth, waylandHeight);
    Display* screen = weston.outer().display();
    movePointer(screen, waylandWidth - 1, waylandHeight - 1);
    ProgramSetup setup = setupIn(*c.sdl, weston.clientEnvironment());
    if (c.videoDriver)
        setup.environment["SDL_VIDEODRIVER"] = c.videoDriver;
    RunningProgram program(setup);
    const auto report = [&] {
        return "signal " + std::to_string(program.signal()) + "; it printed: " +
               program.output() + "\non standard error: " + program.errors() +
               "\nweston's log:\n" + weston.log();
    };
    // A key goes to the window that has the keyboard's focus, which it has once it shows.
    const bool drawing = c.ending == WestonEnding::Key
        ? waitUntil(startTimeout, [&] {
              return pictureIn(takeScreenshot(screen), c.picture, 0) || !program.running();
          }, std::chrono::milliseconds(50))
        : program.waitForSwaps(0, 10, startTimeout);
    ASSERT_TRUE(drawing && program.running()) << report();

    const bool native = c.sdl == &compatSdl && c.videoDriver == nullptr;
    switch (c.ending) {
    case WestonEnding::Key:
        pressKey(screen, "space");
        break;
    case WestonEnding::CloseRequest: {
        Display* xwayland = XOpenDisplay(weston.clientEnvironment().at("DISPLAY").c_str());
        ASSERT_NE(xwayland, nullptr);
        for (Window window : windowsNamedAnywhere(xwayland, DefaultRootWindow(xwayland), caption))
            requestClose(xwayland, window);
        XCloseDisplay(xwayland);
        break;
    }
    case WestonEnding::Sigterm:
        sendSignal(program, SIGTERM);
        break;
    case WestonEnding::CompositorKilled:
        weston.crash();
        break;
    }
    const auto sent = std::chrono::steady_clock::now();
    if (c.ending == WestonEnding::CompositorKilled) {
        EXPECT_EQ(program.waitForExit(promptExit), 1) << report();
        std::cout << "[ " << c.name << " ] ended after "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count()
                  << " s; standard error: \"" << program.errors() << "\"" << std::endl;
        if (native)
            EXPECT_NE(program.errors().find(lostWaylandDisplay(
                          weston.clientEnvironment().at("WAYLAND_DISPLAY"))),
                      std::string::npos) << report();
        else  // Xlib's report: the connection broken, or a request on a window Xwayland dropped
            EXPECT_TRUE(!program.errors().empty() &&
                        program.errors().find("Lost the Wayland display") == std::string::npos)
                << report();
    } else {
        EXPECT_EQ(program.waitForExit(exitTimeout), 0) << report();
        EXPECT_EQ(program.errors().find("Lost the Wayland display"), std::string::npos)
            << report();
    }
    EXPECT_EQ(program.output(), "");
}

// The SDL2-based SDL 1.2 scales its picture to 4:3 natively, or through Xwayland where the user
// chose x11; the classic one's is at its own size in the middle of the output.
constexpr ScreenArea nativePicture{160, 0, 960, 720};
constexpr ScreenArea xwaylandPicture{(waylandWidth - 640) / 2, (waylandHeight - 480) / 2, 640,
                                     480};
const WestonEndingCase westonEndingCases[] = {
    {"CompatNativeKey", &compatSdl, nullptr, nativePicture, WestonEnding::Key},
    {"CompatNativeSigterm", &compatSdl, nullptr, nativePicture, WestonEnding::Sigterm},
    {"CompatNativeCompositorKilled", &compatSdl, nullptr, nativePicture,
     WestonEnding::CompositorKilled},
    {"CompatChoosingX11CompositorKilled", &compatSdl, "x11", nativePicture,
     WestonEnding::CompositorKilled},
    {"ClassicThroughXwaylandKey", &classicSdl, nullptr, xwaylandPicture, WestonEnding::Key},
    {"ClassicThroughXwaylandCloseRequest", &classicSdl, nullptr, xwaylandPicture,
     WestonEnding::CloseRequest},
    {"ClassicThroughXwaylandCompositorKilled", &classicSdl, nullptr, xwaylandPicture,
     WestonEnding::CompositorKilled},
};

INSTANTIATE_TEST_SUITE_P(Wayland, OnWestonEnding, ::testing::ValuesIn(westonEndingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A compositor that starts a client hands it a connection of its own (WAYLAND_SOCKET), which
// libwayland takes once: the program leaves it to SDL, which draws there natively.
TEST(OnWeston, AConnectionHandedToTheProgramIsLeftToSdl)
{
    WestonDesktop weston(waylandWidth, waylandHeight);
    Display* screen = weston.outer().display();
    movePointer(screen, waylandWidth - 1, waylandHeight - 1);
    std::map<std::string, std::string> session = weston.clientEnvironment();
    const std::string socketPath = session["XDG_RUNTIME_DIR"] + "/" + session["WAYLAND_DISPLAY"];
    session.erase("WAYLAND_DISPLAY");
    const int connection = socket(AF_UNIX, SOCK_STREAM, 0);  // the program inherits it
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    session["WAYLAND_SOCKET"] = std::to_string(connection);
    session["SDL_VIDEODRIVER"] = "wayland";
    RunningProgram program(setupIn(compatSdl, session));
    close(connection);
    ASSERT_TRUE(waitUntil(startTimeout, [&] {
        return pictureIn(takeScreenshot(screen), nativePicture, 0) || !program.running();
    }, std::chrono::milliseconds(50)) && program.running())
        << "signal " << program.signal() << "; it printed: " << program.output()
        << "\non standard error: " << program.errors();
    pressKey(screen, "space");
    EXPECT_EQ(program.waitForExit(exitTimeout), 0) << "signal " << program.signal();
    EXPECT_EQ(program.output(), "");
}

// --- Several monitors ------------------------------------------------------------------------

// The monitors of one X screen on Xorg's dummy driver, and the one the picture must go to: the
// primary, the first one RandR lists where none is, or the one the user names. The mode it runs
// in where SDL switches is the smallest of that monitor's own that holds 640 x 480.
struct MonitorLayout {
    const char* name;
    std::vector<MonitorPlacement> monitors;
    size_t pictureOn;
    int modeWidth, modeHeight;
    bool offers640x480 = true;
    std::map<std::string, std::string> environment = {};
};

const MonitorLayout monitorLayouts[] = {
    {"PrimaryLeft",
     {{"DUMMY0", 1920, 1080, 0, 0, true}, {"DUMMY1", 1280, 1024, 1920, 0, false}}, 0, 640, 480},
    {"PrimaryRight",
     {{"DUMMY0", 1920, 1080, 0, 0, false}, {"DUMMY1", 1280, 1024, 1920, 0, true}}, 1, 640, 480},
    {"PrimaryBelow",
     {{"DUMMY0", 1920, 1080, 0, 0, false}, {"DUMMY1", 1280, 1024, 0, 1080, true}}, 1, 640, 480},
    {"PrimaryBetweenTwo",
     {{"DUMMY1", 1280, 1024, 0, 0, false}, {"DUMMY0", 1920, 1080, 1280, 0, true},
      {"DUMMY2", 1024, 768, 3200, 0, false}},
     1, 640, 480},
    {"PrimaryWithout640x480",
     {{"DUMMY0", 1920, 1080, 0, 0, false}, {"DUMMY1", 1280, 1024, 1920, 0, true}}, 1, 800, 600,
     false},
    // RandR lists the monitors in the order of their CRTCs, DUMMY0's first.
    {"NoneMarkedPrimary",
     {{"DUMMY1", 1280, 1024, 0, 0, false}, {"DUMMY0", 1920, 1080, 1280, 0, false}}, 1, 640, 480},
    // The second monitor RandR lists, the primary being the first.
    {"ChosenByTheUser",
     {{"DUMMY0", 1920, 1080, 0, 0, false}, {"DUMMY1", 1280, 1024, 1920, 0, true}}, 0, 640, 480,
     true, {{"SDL_VIDEO_FULLSCREEN_DISPLAY", "1"}}},
};

struct MonitorCase {
    const MonitorLayout* layout;
    bool desktop;  // a window manager runs
    const SdlImplementation* sdl;
    std::string name() const
    {
        return std::string(layout->name) + (desktop ? "Desktop" : "BareX") + sdl->name;
    }
    // On a desktop the SDL2-based SDL 1.2 scales its picture to the monitor instead.
    bool switchesMode() const { return !desktop || sdl->kind == SdlKind::Classic; }
};

void PrintTo(const MonitorCase& c, std::ostream* out) { *out << c.name(); }

std::vector<MonitorCase> monitorCases()
{
    std::vector<MonitorCase> cases;
    for (const MonitorLayout& layout : monitorLayouts)
        for (bool desktop : {false, true})
            for (const SdlImplementation& sdl : implementations)
                cases.push_back({&layout, desktop, &sdl});
    return cases;
}

// The outputs as RandR says they should be while the program runs: the picture's monitor in its
// mode at the same position, where SDL switches, and every other one as it was.
std::vector<OutputState> expectedWhileRunning(const MonitorCase& c,
                                              std::vector<OutputState> outputs)
{
    for (OutputState& output : outputs)
        if (c.switchesMode() && output.name == c.layout->monitors[c.layout->pictureOn].output) {
            output.width = c.layout->modeWidth;
            output.height = c.layout->modeHeight;
        }
    return outputs;
}

// Where the picture lies on its monitor: 640 x 480 in the middle of the mode, or scaled to the
// monitor at 4:3.
ScreenArea expectedPicture(const MonitorCase& c, const OutputState& monitor)
{
    if (c.switchesMode())
        return {monitor.x + (monitor.width - 640) / 2, monitor.y + (monitor.height - 480) / 2,
                640, 480};
    const int width = std::min(monitor.width, monitor.height * 4 / 3);
    const int height = width * 3 / 4;
    return {monitor.x + (monitor.width - width) / 2, monitor.y + (monitor.height - height) / 2,
            width, height};
}

ScreenArea areaOf(const OutputState& output)
{
    return {output.x, output.y, output.width, output.height};
}

// Requests to switch the mode through XFree86-VidMode, as xtrace logs them.
long vidModeSwitches(const std::string& requests)
{
    long count = 0;
    for (size_t at = requests.find("XFree86-VidModeExtension-Request("); at != std::string::npos;
         at = requests.find("XFree86-VidModeExtension-Request(", at + 1))
        count += requests.compare(requests.find("): ", at) + 3, 12, "SwitchToMode") == 0;
    return count;
}

class OnSeveralMonitors : public ::testing::TestWithParam<MonitorCase> {};

// The whole picture on one monitor, that one covered (black around the picture), every other
// monitor in its mode at its place and showing none of it; no switch through XFree86-VidMode,
// which the server would clone onto every monitor; and after a key, every monitor as it was.
TEST_P(OnSeveralMonitors, ShowsThePictureOnOneMonitorAlone)
{
    const MonitorCase& c = GetParam();
    XorgWithModes xorg(c.layout->monitors, c.layout->offers640x480);
    std::unique_ptr<WindowManager> windowManager;
    if (c.desktop)
        windowManager = std::make_unique<WindowManager>(xorg.x());
    Display* screen = xorg.x().display();
    paintRoot(screen, magenta);
    const std::vector<OutputState> before = litOutputs(xorg.x().name());
    const std::vector<OutputState> whileRunning = expectedWhileRunning(c, before);
    const std::string pictureOutput = c.layout->monitors[c.layout->pictureOn].output;
    OutputState monitor;
    for (const OutputState& output : whileRunning)
        if (output.name == pictureOutput)
            monitor = output;
    const ScreenArea picture = expectedPicture(c, monitor);

    XTrace trace(xorg.x().name());
    ProgramSetup setup = setupIn(*c.sdl, {{"DISPLAY", trace.name()}});
    for (const auto& [name, value] : c.layout->environment)
        setup.environment[name] = value;
    RunningProgram program(setup);
    const auto report = [&] {
        return "the program printed: " + program.output() + "\non standard error: " +
               program.errors() + "\nXorg.log:\n" + xorg.log();
    };
    EXPECT_TRUE(waitUntil(startTimeout, [&] {
        return litOutputs(xorg.x().name()) == whileRunning || !program.running();
    }, std::chrono::milliseconds(50))) << ::testing::PrintToString(litOutputs(xorg.x().name()));
    const auto shot = heldPicture(xorg.x(), program, picture);
    ASSERT_TRUE(shot && program.running()) << report();
    program.release();
    expectCoveredSymmetricPatternIn(*shot, picture, magenta, !c.switchesMode());
    EXPECT_LE(pixelsOtherThan(*shot, areaOf(monitor), 0, picture), pointerPixels)
        << "the picture's monitor is not black around the picture";
    for (const OutputState& other : whileRunning) {
        if (other.name != pictureOutput) {
            EXPECT_LE(pixelsOtherThan(*shot, areaOf(other), magenta), pointerPixels)
                << other.name << " does not show the desktop alone";
        }
    }
    EXPECT_EQ(litOutputs(xorg.x().name()), whileRunning);

    pressKey(screen, "space");
    EXPECT_EQ(program.waitForExit(exitTimeout), 0) << "signal " << program.signal() << "; "
                                                   << report();
    EXPECT_EQ(litOutputs(xorg.x().name()), before);
    EXPECT_EQ(vidModeSwitches(trace.requests()), 0);
}

INSTANTIATE_TEST_SUITE_P(Monitors, OnSeveralMonitors, ::testing::ValuesIn(monitorCases()),
                         [](const auto& info) { return info.param.name(); });

class OnSeveralMonitorsEnding : public ::testing::TestWithParam<ModeCase> {};

// The primary monitor, on the right, switched to 640 x 480 and the other left alone while the
// program runs; every ending leaves each monitor's mode and place, and the primary, as they were.
TEST_P(OnSeveralMonitorsEnding, EveryEndingLeavesTheMonitorsAsTheyWere)
{
    const SdlImplementation& sdl = *GetParam().sdl;
    const MonitorLayout& layout = monitorLayouts[1];
    XorgWithModes xorg(layout.monitors, layout.offers640x480);
    const std::vector<OutputState> before = litOutputs(xorg.x().name());
    const std::vector<OutputState> whileRunning =
        expectedWhileRunning({&layout, false, &sdl}, before);

    RunningProgram program(setupIn(sdl, {{"DISPLAY", xorg.x().name()}}));
    ASSERT_TRUE(program.waitForSwaps(0, 10, startTimeout))
        << program.output() << program.errors();
    EXPECT_TRUE(waitUntil(startTimeout, [&] {
        return litOutputs(xorg.x().name()) == whileRunning;
    }, std::chrono::milliseconds(50))) << ::testing::PrintToString(litOutputs(xorg.x().name()));

    GetParam().ending->end(xorg.x().display(), program);
    EXPECT_EQ(program.waitForExit(exitTimeout), 0)
        << "signal " << program.signal() << "; it printed: " << program.output()
        << "\non standard error: " << program.errors();
    EXPECT_EQ(litOutputs(xorg.x().name()), before);
}

INSTANTIATE_TEST_SUITE_P(Monitors, OnSeveralMonitorsEnding, ::testing::ValuesIn(modeCases()),
                         modeCaseName);

class OnSeveralMonitorsAtStart : public ::testing::TestWithParam<SdlImplementation> {};

// The monitor is switched before SDL_Init; an ending signal that comes inside it, before SDL's
// own start-up or after it, ends the run through SDL's quit request as one a moment later does:
// before the first frame, status 0, every monitor as it was.
TEST_P(OnSeveralMonitorsAtStart, AnEndingSignalInsideSdlInitLeavesTheMonitorsAsTheyWere)
{
    const MonitorLayout& layout = monitorLayouts[1];
    XorgWithModes xorg(layout.monitors, layout.offers640x480);
    const std::vector<OutputState> before = litOutputs(xorg.x().name());
    for (const char* when : {"before", "after"})
        for (int signal : {SIGHUP, SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string(when) + " " + strsignal(signal));
            ProgramSetup setup = setupIn(GetParam(), {{"DISPLAY", xorg.x().name()},
                                                      {"SIGNAL_IN_INIT", when},
                                                      {"SIGNAL_IN_INIT_NUMBER",
                                                       std::to_string(signal)}});
            setup.preloads = {signalInInitLibrary()};
            RunningProgram program(setup);
            EXPECT_EQ(program.waitForExit(exitTimeout), 0) << "signal " << program.signal();
            EXPECT_EQ(program.swaps(), 0);
            EXPECT_EQ(litOutputs(xorg.x().name()), before);
        }
}

INSTANTIATE_TEST_SUITE_P(Monitors, OnSeveralMonitorsAtStart, ::testing::ValuesIn(implementations),
                         implementationName);

// --- Monitors changed while the program runs --------------------------------------------------

// What the person or their desktop changes while the program runs, through xrandr as a desktop's
// display settings do (an output switched off is also what an unplugged monitor comes to), on a
// layout of monitorLayouts; and RandR's outputs after the run: the change as it was made, and the
// picture's monitor back in its own mode where it is still lit in the mode the program set.
// xrandr fits the screen to the outputs it leaves lit, and moves them so that the first begins at
// its origin; the picture's monitor's own mode may then no longer fit in the screen.
struct MonitorChange {
    const char* name;
    size_t layout;
    std::vector<std::string> xrandr;
    std::vector<OutputState> after;  // in the order RandR lists the outputs
};

const MonitorChange monitorChanges[] = {
    // PrimaryLeft: the screen shrinks to the picture's monitor in 640 x 480.
    {"OtherOffPictureAtTheOrigin", 0, {"--output", "DUMMY1", "--off"},
     {{"DUMMY0", 0, 0, 1920, 1080, true}}},
    // PrimaryRight from here on: the picture's monitor moves to the origin, in 640 x 480.
    {"OtherOff", 1, {"--output", "DUMMY0", "--off"}, {{"DUMMY1", 0, 0, 1280, 1024, true}}},
    {"OwnOff", 1, {"--output", "DUMMY1", "--off"}, {{"DUMMY0", 0, 0, 1920, 1080, false}}},
    // The screen shrinks to 480 lines.
    {"OtherModeChanged", 1, {"--output", "DUMMY0", "--mode", "640x480"},
     {{"DUMMY0", 0, 0, 640, 480, false}, {"DUMMY1", 1920, 0, 1280, 1024, true}}},
    // Below the other one, the screen as tall as both, one in 640 x 480.
    {"PictureMoved", 1, {"--output", "DUMMY1", "--pos", "0x1080"},
     {{"DUMMY0", 0, 0, 1920, 1080, false}, {"DUMMY1", 0, 1080, 1280, 1024, true}}},
    {"OwnModeChosen", 1, {"--output", "DUMMY1", "--mode", "1920x1080"},
     {{"DUMMY0", 0, 0, 1920, 1080, false}, {"DUMMY1", 1920, 0, 1920, 1080, true}}},
};

struct MonitorChangeCase {
    const MonitorChange* change;
    const Ending* ending;
    bool desktop;  // a window manager runs
    const SdlImplementation* sdl;
    std::string name() const
    {
        return std::string(change->name) + ending->name + (desktop ? "Desktop" : "BareX") +
               sdl->name;
    }
};

void PrintTo(const MonitorChangeCase& c, std::ostream* out) { *out << c.name(); }

std::vector<MonitorChangeCase> monitorChangeCases()
{
    std::vector<MonitorChangeCase> cases;
    for (const MonitorChange& change : monitorChanges)
        for (const Ending& ending : endings)
            for (bool desktop : {false, true})
                for (const SdlImplementation& sdl : implementations)
                    cases.push_back({&change, &ending, desktop, &sdl});
    return cases;
}

class OnSeveralMonitorsChanged : public ::testing::TestWithParam<MonitorChangeCase> {};

// The program draws on after the change and every ending leaves it as it was made, the picture's
// monitor put back where it is still in the program's mode: status 0, no X error, the screen as
// large as the outputs lit after it, at the dots per millimetre xrandr kept.
TEST_P(OnSeveralMonitorsChanged, EveryEndingKeepsTheChangeAndPutsTheMonitorBackWhereItIsLit)
{
    const MonitorChangeCase& c = GetParam();
    const MonitorLayout& layout = monitorLayouts[c.change->layout];
    XorgWithModes xorg(layout.monitors, layout.offers640x480);
    std::unique_ptr<WindowManager> windowManager;
    if (c.desktop)
        windowManager = std::make_unique<WindowManager>(xorg.x());
    const std::string display = xorg.x().name();
    const std::vector<OutputState> whileRunning =
        expectedWhileRunning({&layout, c.desktop, c.sdl}, litOutputs(display));

    RunningProgram program(setupIn(*c.sdl, {{"DISPLAY", display}}));
    const auto report = [&] {
        return "the program printed: " + program.output() + "\non standard error: " +
               program.errors() + "\nXorg.log:\n" + xorg.log();
    };
    ASSERT_TRUE(program.waitForSwaps(0, 10, startTimeout)) << report();
    ASSERT_TRUE(waitUntil(startTimeout, [&] {
        return litOutputs(display) == whileRunning;
    }, std::chrono::milliseconds(50))) << ::testing::PrintToString(litOutputs(display));

    std::vector<std::string> xrandr{"xrandr"};
    xrandr.insert(xrandr.end(), c.change->xrandr.begin(), c.change->xrandr.end());
    runTool(xrandr, display);
    const DisplayMode changed = currentMode(display);
    EXPECT_TRUE(program.waitForSwaps(program.swaps(), 10, startTimeout)) << report();

    c.ending->end(xorg.x().display(), program);
    EXPECT_EQ(program.waitForExit(exitTimeout), 0) << "signal " << program.signal() << "; "
                                                   << report();
    const std::vector<OutputState> after = litOutputs(display);
    EXPECT_EQ(after, c.change->after);
    EXPECT_EQ(program.errors().find("X Error"), std::string::npos) << program.errors();

    int width = 0, height = 0;
    for (const OutputState& output : after) {
        width = std::max(width, output.x + output.width);
        height = std::max(height, output.y + output.height);
    }
    const DisplayMode end = currentMode(display);
    EXPECT_EQ(std::make_pair(end.screenWidth, end.screenHeight), std::make_pair(width, height));
    // xrandr rounds each size in millimetres down, which leaves the proportion a little off.
    const double millimetresPerDot = double(changed.screenWidthMm + changed.screenHeightMm) /
                                     (changed.screenWidth + changed.screenHeight);
    EXPECT_NEAR(end.screenWidthMm, end.screenWidth * millimetresPerDot,
                end.screenWidth * millimetresPerDot / 100);
    EXPECT_NEAR(end.screenHeightMm, end.screenHeight * millimetresPerDot,
                end.screenHeight * millimetresPerDot / 100);
}

INSTANTIATE_TEST_SUITE_P(Monitors, OnSeveralMonitorsChanged,
                         ::testing::ValuesIn(monitorChangeCases()),
                         [](const auto& info) { return info.param.name(); });

class OnWestonWithTwoOutputs : public ::testing::TestWithParam<SdlImplementation> {};

// The whole picture on one output of two, none of it on the other: natively on Wayland, scaled
// to 4:3, for the SDL2-based SDL 1.2, at its own size in the middle of the output through
// Xwayland for the classic one; a key ends the run with status 0.
TEST_P(OnWestonWithTwoOutputs, ShowsTheWholePictureOnOneOutput)
{
    const bool native = GetParam().kind == SdlKind::Sdl2Based;
    const ScreenArea inOutput =
        native ? ScreenArea{160, 0, 960, 720} : ScreenArea{320, 120, 640, 480};
    const auto onOutput = [&](int n) {
        return ScreenArea{n * waylandWidth + inOutput.x, inOutput.y, inOutput.width,
                          inOutput.height};
    };
    WestonDesktop weston(waylandWidth, waylandHeight, 2);
    Display* screen = weston.outer().display();
    movePointer(screen, 2 * waylandWidth - 1, waylandHeight - 1);
    RunningProgram program(setupIn(GetParam(), weston.clientEnvironment()));
    int shown = -1;
    const auto shot = heldScreenshot([&] { return takeScreenshot(screen); }, program,
                                     [&](const Screenshot& outputs) {
        shown = -1;
        for (int n : {0, 1})
            if (pictureIn(outputs, onOutput(n), magenta))
                shown = n;
        return shown >= 0;
    }, startTimeout);
    program.release();
    ASSERT_TRUE(shot && shown >= 0) << "the picture is on neither output; weston's log:\n"
                                    << weston.log();
    expectCoveredSymmetricPatternIn(*shot, onOutput(shown), magenta, native);
    const ScreenArea otherOutput{(1 - shown) * waylandWidth, 0, waylandWidth, waylandHeight};
    EXPECT_LE(pixelsOtherThan(*shot, otherOutput, 0), pointerPixels)
        << "output " << 1 - shown << " shows more than its black background";

    pressKey(screen, "space");
    EXPECT_EQ(program.waitForExit(exitTimeout), 0) << "signal " << program.signal();
}

INSTANTIATE_TEST_SUITE_P(Monitors, OnWestonWithTwoOutputs, ::testing::ValuesIn(implementations),
                         implementationName);

// On one monitor the classic SDL 1.2 switches through XFree86-VidMode, and xtrace's log shows it:
// the log that shows no such switch on several monitors would show one.
TEST(OnOneMonitor, TheClassicSdlSwitchesThroughVidModeAsTheTraceShows)
{
    XorgWithModes xorg;
    XTrace trace(xorg.x().name());
    RunningProgram program(setupIn(classicSdl, {{"DISPLAY", trace.name()}}));
    ASSERT_TRUE(program.waitForSwaps(0, 10, startTimeout))
        << program.output() << program.errors();
    pressKey(xorg.x().display(), "space");
    EXPECT_EQ(program.waitForExit(exitTimeout), 0) << "signal " << program.signal();
    EXPECT_GE(vidModeSwitches(trace.requests()), 1);
}

// --- A window manager that starts after the mode was switched -------------------------------

// openbox starting once the program runs in its mode, on one monitor or on the primary of two,
// on each SDL 1.2.
struct LateOnXorgCase {
    const MonitorLayout* layout;  // null: one monitor
    const SdlImplementation* sdl;
    std::string name() const
    {
        return std::string(layout ? layout->name : "OneMonitor") + sdl->name;
    }
};

void PrintTo(const LateOnXorgCase& c, std::ostream* out) { *out << c.name(); }

std::vector<LateOnXorgCase> lateOnXorgCases()
{
    std::vector<LateOnXorgCase> cases;
    const MonitorLayout* const layouts[] = {nullptr, &monitorLayouts[1]};
    for (const MonitorLayout* layout : layouts)
        for (const SdlImplementation& sdl : implementations)
            cases.push_back({layout, &sdl});
    return cases;
}

class WithALateWindowManagerOnXorg : public ::testing::TestWithParam<LateOnXorgCase> {};

// The mode stays switched once the window manager is up, the whole picture filling it, the
// keyboard's focus on the program's window; a key ends the run with status 0 and puts every
// monitor's mode back, the window manager still up.
TEST_P(WithALateWindowManagerOnXorg, KeepsTheModeAndFocusAndTheEndingPutsTheModeBack)
{
    const LateOnXorgCase& c = GetParam();
    std::unique_ptr<XorgWithModes> xorg = c.layout
        ? std::make_unique<XorgWithModes>(c.layout->monitors, c.layout->offers640x480)
        : std::make_unique<XorgWithModes>();
    const std::string display = xorg->x().name();
    Display* screen = xorg->x().display();
    paintRoot(screen, magenta);
    // On one monitor, as the implementation switches it (see switchedMode); on several, as RandR
    // has each monitor.
    const std::vector<OutputState> before = litOutputs(display);
    std::vector<OutputState> whileRunning;
    ScreenArea picture{0, 0, 640, 480};
    if (c.layout) {
        whileRunning = expectedWhileRunning({c.layout, false, c.sdl}, before);
        for (const OutputState& output : whileRunning)
            if (output.name == c.layout->monitors[c.layout->pictureOn].output)
                picture = {output.x, output.y, 640, 480};
    }
    const auto inProgramMode = [&] {
        return c.layout ? litOutputs(display) == whileRunning
                        : switchedMode(*c.sdl, currentMode(display)) == std::make_pair(640, 480);
    };
    const auto asBefore = [&] {
        return c.layout ? litOutputs(display) == before
                        : switchedMode(*c.sdl, currentMode(display)) ==
                              std::make_pair(wideWidth, wideHeight);
    };

    RunningProgram program(setupIn(*c.sdl, {{"DISPLAY", display}}));
    const auto report = [&] {
        return "the program printed: " + program.output() + "\non standard error: " +
               program.errors() + "\nXorg.log:\n" + xorg->log();
    };
    ASSERT_TRUE(waitUntil(startTimeout, [&] {
        return (program.swaps() > 0 && inProgramMode()) || !program.running();
    }, std::chrono::milliseconds(50)) && program.running()) << report();
    WindowManager windowManager(xorg->x());

    EXPECT_TRUE(waitUntil(startTimeout, [&] {
        return focusOnWindowNamed(screen, caption) || !program.running();
    }, std::chrono::milliseconds(20))) << "the focus is on " << focusedWindow(screen);
    const auto shot = heldPicture(xorg->x(), program, picture);
    ASSERT_TRUE(shot && program.running()) << report();
    program.release();
    expectCoveredSymmetricPatternIn(*shot, picture, magenta, false);
    EXPECT_TRUE(inProgramMode());
    EXPECT_TRUE(focusOnWindowNamed(screen, caption)) << "the focus is on " << focusedWindow(screen);

    pressKey(screen, "space");
    EXPECT_EQ(program.waitForExit(exitTimeout), 0) << "signal " << program.signal() << "; "
                                                   << report();
    EXPECT_TRUE(asBefore()) << ::testing::PrintToString(litOutputs(display));
    EXPECT_TRUE(windowManager.running());
}

INSTANTIATE_TEST_SUITE_P(LateWindowManager, WithALateWindowManagerOnXorg,
                         ::testing::ValuesIn(lateOnXorgCases()),
                         [](const auto& info) { return info.param.name(); });

}  // namespace
