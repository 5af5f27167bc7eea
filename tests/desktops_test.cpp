// desktops_test.cpp: the real program on the desktops people run, each started privately: the
// whole picture where that desktop puts it, the rest of the output black, and a key or SIGTERM
// ending the run with status 0 while the desktop stays up; in a kiosk, which ends with it; and a
// window manager that starts after the program, which must leave it the whole picture and the
// keyboard's focus.
#include "support/program_fixture.h"  // gtest, before Xlib
#include "support/cage.h"
#include "support/desktop.h"
#include "support/gnome_wayland.h"
#include "support/kwin_wayland.h"
#include "support/labwc.h"
#include "support/sway.h"
#include "support/x11_desktops.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const SdlImplementation& classicSdl = implementations[0];
const SdlImplementation& compatSdl = implementations[1];

// The program on its own, whatever the test's own environment says about displays and drivers.
ProgramSetup setupAlone(const SdlImplementation& sdl)
{
    ProgramSetup setup = setupFor(sdl);
    setup.unset = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "SDL12COMPAT_OPENGL_SCALING",
                   "SDL_VIDEO_WINDOW_POS", "SDL_VIDEO_CENTERED", "DBUS_SESSION_BUS_ADDRESS",
                   "SDL_VIDEO_WAYLAND_ALLOW_LIBDECOR"};
    return setup;
}

// The program in this desktop's session.
ProgramSetup setupIn(const SdlImplementation& sdl, const Desktop& desktop)
{
    ProgramSetup setup = setupAlone(sdl);
    for (const auto& [name, value] : desktop.session())
        setup.environment[name] = value;
    setup.user = desktop.user();
    return setup;
}

// How the run is ended, with status 0 either way.
enum class Ending { Key, Sigterm };

std::string endingName(Ending ending) { return ending == Ending::Key ? "Key" : "Sigterm"; }
void PrintTo(Ending ending, std::ostream* out) { *out << endingName(ending); }

struct DesktopCase {
    const char* name;
    std::function<std::unique_ptr<Desktop>()> start;
    const SdlImplementation* sdl;
    ScreenArea picture;  // where on the output's screenshot the whole picture must be
    bool scaled;         // by SDL or the compositor, from the 640 x 480 the program draws
    // The video driver a user chose (SDL_VIDEODRIVER); nothing: the program's own choice.
    const char* videoDriver = nullptr;
    // Why this machine cannot run the desktop (a release that does not package it), or nothing.
    const char* unavailable = nullptr;
};

struct EndingCase {
    const DesktopCase* desktop;
    Ending ending;
    std::string name() const
    {
        return desktop->name + endingName(ending);
    }
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name(); }

// Where a desktop's output is black around windows, as much of the pattern is in the held frames
// (a third of frame 40, a twentieth far on), no colour tells an uncovered part of the picture's
// place, and none is counted (magenta, which such a desktop never shows). Its edges showing the
// pattern, its symmetry about the area's centre lines and the black all around place the whole
// picture there.
// A compositor that draws in software on a busy machine shows the first frames slowly.
constexpr double pictureTimeout = 40;

class OnADesktop : public ::testing::TestWithParam<EndingCase> {};

TEST_P(OnADesktop, ShowsTheWholePictureAndEndsWithStatusZero)
{
    const DesktopCase& c = *GetParam().desktop;
    if (c.unavailable)
        GTEST_SKIP() << c.unavailable;
    const std::unique_ptr<Desktop> desktop = c.start();
    ProgramSetup setup = setupIn(*c.sdl, *desktop);
    if (c.videoDriver)
        setup.environment["SDL_VIDEODRIVER"] = c.videoDriver;
    RunningProgram program(setup);
    const auto report = [&] {
        return "the program printed: " + program.output() + "\non standard error: " +
               program.errors() + "\nthe desktop's log:\n" + desktop->log();
    };
    const ScreenArea output = desktop->output();
    const unsigned long uncovered = desktop->background().value_or(magenta);
    const auto shot = heldScreenshot([&] { return desktop->screenshot(); }, program,
                                     [&](const Screenshot& screen) {
        return pictureIn(screen, c.picture, uncovered);
    }, pictureTimeout);
    ASSERT_TRUE(shot && program.running()) << report();
    const long heldAt = program.swaps();
    program.release();
    SCOPED_TRACE("the screenshot is of frame " + std::to_string(heldAt));
    expectCoveredSymmetricPatternIn(*shot, c.picture, uncovered, c.scaled);
    EXPECT_LE(pixelsOtherThan(*shot, output, 0, c.picture), pointerPixels)
        << "the output is not black around the picture";

    if (GetParam().ending == Ending::Key)
        desktop->pressKey("space");
    else
        kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.waitForExit(exitTimeout), 0) << "signal " << program.signal() << "; "
                                                   << report();
    EXPECT_TRUE(desktop->running()) << "the desktop went down with the program; " << report();
}

// On X, a window manager sizes the SDL2-based SDL's full-screen window to the screen, and it
// scales the picture to the screen's height at 4:3; the classic one keeps the screen's mode and
// shows the picture unscaled in the middle of a black full-screen window.
constexpr ScreenArea x11Centred{(x11DesktopWidth - 640) / 2, (x11DesktopHeight - 480) / 2, 640,
                                480};
constexpr ScreenArea x11Scaled{(x11DesktopWidth - x11DesktopHeight * 4 / 3) / 2, 0,
                               x11DesktopHeight * 4 / 3, x11DesktopHeight};

// The Wayland desktops' outputs: of 5:4, where a picture scaled to 4:3 leaves black bands above and
// below it.
constexpr int outputWidth = 1280, outputHeight = 1024;
constexpr ScreenArea unscaledPicture{(outputWidth - 640) / 2, (outputHeight - 480) / 2, 640, 480};
constexpr ScreenArea pictureAt4By3{0, (outputHeight - outputWidth * 3 / 4) / 2, outputWidth,
                                   outputWidth * 3 / 4};

std::unique_ptr<Desktop> kwinWayland()
{
    return std::make_unique<KWinWaylandDesktop>(outputWidth, outputHeight);
}

// KWin with no decoration plugin, as where none is installed: it asks every Wayland client to
// draw its own frame.
std::unique_ptr<Desktop> kwinWaylandUndecorated()
{
    return std::make_unique<KWinWaylandDesktop>(outputWidth, outputHeight,
                                                KWinDecorations::NoPlugin);
}

std::unique_ptr<Desktop> sway()
{
    return std::make_unique<SwayDesktop>(outputWidth, outputHeight);
}

std::unique_ptr<Desktop> gnomeWayland()
{
    return std::make_unique<GnomeWayland>(outputWidth, outputHeight);
}

std::unique_ptr<Desktop> labwc() { return std::make_unique<LabwcDesktop>(); }

// labwc's output, of 16:9: a picture scaled to 4:3 leaves black bands at its sides.
constexpr ScreenArea labwcUnscaled{(LabwcDesktop::width - 640) / 2,
                                   (LabwcDesktop::height - 480) / 2, 640, 480};
constexpr ScreenArea labwcAt4By3{(LabwcDesktop::width - LabwcDesktop::height * 4 / 3) / 2, 0,
                                 LabwcDesktop::height * 4 / 3, LabwcDesktop::height};
const char* const labwcUnavailable =
    LabwcDesktop::installed() ? nullptr
                              : "labwc is not installed here (Debian packages it from Debian 13 on)";

// On Wayland the classic SDL 1.2 goes through Xwayland, full screen without a mode of its own,
// and shows its picture at its own size in the middle of the output; the SDL2-based one draws
// natively, scaled to 4:3 over the output.
const std::vector<DesktopCase> desktopCases = {
    {"KWinClassic", kwinDesktop, &classicSdl, x11Centred, false},
    {"KWinCompat", kwinDesktop, &compatSdl, x11Scaled, true},
    {"MutterClassic", mutterDesktop, &classicSdl, x11Centred, false},
    {"MutterCompat", mutterDesktop, &compatSdl, x11Scaled, true},
    {"XfwmCompositingClassic", [] { return xfwmDesktop(true); }, &classicSdl, x11Centred, false},
    {"XfwmCompositingCompat", [] { return xfwmDesktop(true); }, &compatSdl, x11Scaled, true},
    {"XfwmClassic", [] { return xfwmDesktop(false); }, &classicSdl, x11Centred, false},
    {"XfwmCompat", [] { return xfwmDesktop(false); }, &compatSdl, x11Scaled, true},
    {"MarcoClassic", marcoDesktop, &classicSdl, x11Centred, false},
    {"MarcoCompat", marcoDesktop, &compatSdl, x11Scaled, true},
    {"MuffinClassic", muffinDesktop, &classicSdl, x11Centred, false},
    {"MuffinCompat", muffinDesktop, &compatSdl, x11Scaled, true},
    {"I3Classic", i3Desktop, &classicSdl, x11Centred, false},
    {"I3Compat", i3Desktop, &compatSdl, x11Scaled, true},
    {"KWinWaylandClassic", kwinWayland, &classicSdl, unscaledPicture, false},
    {"KWinWaylandCompat", kwinWayland, &compatSdl, pictureAt4By3, true},
    {"KWinWaylandUndecoratedClassic", kwinWaylandUndecorated, &classicSdl, unscaledPicture,
     false},
    {"KWinWaylandUndecoratedCompat", kwinWaylandUndecorated, &compatSdl, pictureAt4By3, true},
    {"GnomeWaylandClassic", gnomeWayland, &classicSdl, unscaledPicture, false},
    {"GnomeWaylandCompat", gnomeWayland, &compatSdl, pictureAt4By3, true},
    {"SwayClassic", sway, &classicSdl, unscaledPicture, false},
    {"SwayCompat", sway, &compatSdl, pictureAt4By3, true},
    {"LabwcClassic", labwc, &classicSdl, labwcUnscaled, false, nullptr, labwcUnavailable},
    {"LabwcCompat", labwc, &compatSdl, labwcAt4By3, true, nullptr, labwcUnavailable},
    {"LabwcCompatThroughXwayland", labwc, &compatSdl, labwcAt4By3, true, "x11",
     labwcUnavailable},
};

std::vector<EndingCase> endingCases()
{
    std::vector<EndingCase> cases;
    for (const DesktopCase& desktop : desktopCases)
        for (Ending ending : {Ending::Key, Ending::Sigterm})
            cases.push_back({&desktop, ending});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Desktops, OnADesktop, ::testing::ValuesIn(endingCases()),
                         [](const auto& info) { return info.param.name(); });

// --- A window manager that starts after the program -----------------------------------------

// A kiosk's xinit script starts the program and its window manager at once, and a desktop may
// still be coming up when the program starts: the window manager comes once the program draws,
// or while it sets its mode (here held in SDL_SetVideoMode until the window manager is up), its
// window then mapped under the window manager. Either way none ran when the program looked.
struct Arrival {
    const char* name;
    int afterMs;             // after the program started
    bool whileTheModeIsSet;
};

const Arrival arrivals[] = {
    {"After500ms", 500, false},
    {"After2000ms", 2000, false},
    {"WhileTheModeIsSet", 500, true},
};

struct LateCase {
    const char* windowManager;
    X11DesktopSetup (*setup)();
    const Arrival* arrival;
    const SdlImplementation* sdl;
    std::string name() const { return std::string(windowManager) + arrival->name + sdl->name; }
};

void PrintTo(const LateCase& c, std::ostream* out) { *out << c.name(); }

std::vector<LateCase> lateCases()
{
    const struct {
        const char* name;
        X11DesktopSetup (*setup)();
    } windowManagers[] = {{"Openbox", openboxSetup}, {"KWin", kwinSetup}};
    std::vector<LateCase> cases;
    for (const auto& windowManager : windowManagers)
        for (const Arrival& arrival : arrivals)
            for (const SdlImplementation& sdl : implementations)
                cases.push_back({windowManager.name, windowManager.setup, &arrival, &sdl});
    return cases;
}

class WithALateWindowManager : public ::testing::TestWithParam<LateCase> {};

// Once the window manager is up: the whole picture in the middle of the screen, at its own size,
// as before it came, the keyboard's focus on the window the program takes its keys on (the one
// with its caption: the classic SDL 1.2's managed window, not its full-screen one), and a key
// ends the run with status 0, the window manager still up.
TEST_P(WithALateWindowManager, ShowsTheWholePictureKeepsTheFocusAndEndsOnAKey)
{
    const LateCase& c = GetParam();
    X11Desktop desktop(c.setup(), true);
    ProgramSetup setup = setupIn(*c.sdl, desktop);
    TemporaryFolder folder;
    const std::string windowManagerUp = folder.path() + "/window-manager-up";
    if (c.arrival->whileTheModeIsSet) {
        setup.preloads = {slowCallLibrary()};
        setup.environment.insert(
            {{"SLOW_CALL", "SDL_SetVideoMode"}, {"SLOW_CALL_UNTIL", windowManagerUp}});
    }
    RunningProgram program(setup);
    std::this_thread::sleep_for(std::chrono::milliseconds(c.arrival->afterMs));
    const long framesBefore = program.swaps();
    desktop.startWindowManager();
    std::ofstream(windowManagerUp).close();
    std::cout << "[ " << c.name() << " ] the window manager started after frame " << framesBefore
              << ", announced itself after frame " << program.swaps() << std::endl;
    const auto report = [&] {
        return "the program printed: " + program.output() + "\non standard error: " +
               program.errors() + "\nthe desktop's log:\n" + desktop.log();
    };
    const std::unique_ptr<Display, decltype(&XCloseDisplay)> display(
        XOpenDisplay(desktop.session().at("DISPLAY").c_str()), &XCloseDisplay);
    ASSERT_NE(display, nullptr);

    EXPECT_TRUE(waitUntil(startTimeout, [&] {
        return focusOnWindowNamed(display.get(), caption) || !program.running();
    }, std::chrono::milliseconds(20)))
        << "the focus is on " << focusedWindow(display.get());
    const auto shot = heldScreenshot([&] { return desktop.screenshot(); }, program,
                                     [&](const Screenshot& screen) {
        return pictureIn(screen, x11Centred, magenta);
    }, pictureTimeout);
    ASSERT_TRUE(shot && program.running()) << report();
    program.release();
    expectCoveredSymmetricPatternIn(*shot, x11Centred, magenta, false);
    EXPECT_TRUE(focusOnWindowNamed(display.get(), caption))
        << "the focus is on " << focusedWindow(display.get());

    desktop.pressKey("space");
    EXPECT_EQ(program.waitForExit(exitTimeout), 0) << "signal " << program.signal() << "; "
                                                   << report();
    EXPECT_TRUE(desktop.running()) << "the window manager went down with the program; "
                                   << report();
}

INSTANTIATE_TEST_SUITE_P(LateWindowManager, WithALateWindowManager,
                         ::testing::ValuesIn(lateCases()),
                         [](const auto& info) { return info.param.name(); });

// A screen locker on X as light-locker locks a session, on a connection of its own: it grabs the
// keyboard, and where another client holds it, takes the keyboard's focus from every window once
// and tries again; then it grabs the pointer. It tries each a few times, a second apart, and
// without both it does not lock. While it holds them the screen is locked; unlocked, it lets go
// of both, leaving the focus where it put it: on no window.
class StandInLocker {
public:
    explicit StandInLocker(const std::string& displayName)
        : display(XOpenDisplay(displayName.c_str()), &XCloseDisplay)
    {
        if (!display)
            throw std::runtime_error("the locker cannot open " + displayName);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        window = XCreateWindow(display.get(), DefaultRootWindow(display.get()), 0, 0, 1, 1, 0,
                               CopyFromParent, InputOnly, CopyFromParent, CWOverrideRedirect,
                               &attributes);
        XMapWindow(display.get(), window);
        XSync(display.get(), False);
    }

    // Whether it locked.
    bool lock()
    {
        constexpr int tries = 4;
        const auto tried = [&](const std::function<bool()>& grab) {
            for (int n = 0; n < tries; ++n) {
                if (grab())
                    return true;
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
            return false;
        };
        const auto keyboard = [&] {
            return XGrabKeyboard(display.get(), window, False, GrabModeAsync, GrabModeAsync,
                                 CurrentTime) == GrabSuccess;
        };
        bool keyboardHeld = tried(keyboard);
        if (!keyboardHeld) {
            XSetInputFocus(display.get(), None, RevertToNone, CurrentTime);
            keyboardHeld = tried(keyboard);
        }
        const bool pointerHeld = keyboardHeld && tried([&] {
            return XGrabPointer(display.get(), window, False, 0, GrabModeAsync, GrabModeAsync,
                                None, None, CurrentTime) == GrabSuccess;
        });
        if (!pointerHeld)
            unlock();
        return pointerHeld;
    }

    void unlock()
    {
        XUngrabPointer(display.get(), CurrentTime);
        XUngrabKeyboard(display.get(), CurrentTime);
        XSync(display.get(), False);
    }

private:
    std::unique_ptr<Display, decltype(&XCloseDisplay)> display;
    Window window = 0;
};

struct LockCase {
    const char* name;
    std::function<std::unique_ptr<Desktop>()> start;
    const SdlImplementation* sdl;
    ScreenArea picture;
};

void PrintTo(const LockCase& c, std::ostream* out) { *out << c.name; }

const LockCase lockCases[] = {
    {"XfwmCompositingClassic", [] { return xfwmDesktop(true); }, &classicSdl, x11Centred},
    {"XfwmCompositingCompat", [] { return xfwmDesktop(true); }, &compatSdl, x11Scaled},
    {"XfwmClassic", [] { return xfwmDesktop(false); }, &classicSdl, x11Centred},
    {"XfwmCompat", [] { return xfwmDesktop(false); }, &compatSdl, x11Scaled},
};

class UnderAScreenLocker : public ::testing::TestWithParam<LockCase> {};

// The screen locked during the run and unlocked: the locker has both grabs in a moment, a key
// pressed while it holds them reaches the locker alone, and once it has let go the keyboard's
// focus is back on the program, the whole picture where it was, and a key ends the run with
// status 0.
TEST_P(UnderAScreenLocker, TheFocusAndTheWholePictureComeBackOnceUnlocked)
{
    const LockCase& c = GetParam();
    const std::unique_ptr<Desktop> desktop = c.start();
    RunningProgram program(setupIn(*c.sdl, *desktop));
    const auto report = [&] {
        return "the program printed: " + program.output() + "\non standard error: " +
               program.errors() + "\nthe desktop's log:\n" + desktop->log();
    };
    const std::string displayName = desktop->session().at("DISPLAY");
    const std::unique_ptr<Display, decltype(&XCloseDisplay)> display(
        XOpenDisplay(displayName.c_str()), &XCloseDisplay);
    ASSERT_NE(display, nullptr);
    const auto focused = [&] {
        return waitUntil(startTimeout, [&] {
            return focusOnWindowNamed(display.get(), caption) || !program.running();
        }, std::chrono::milliseconds(20)) && program.running();
    };
    const auto whole = [&] {
        return heldScreenshot([&] { return desktop->screenshot(); }, program,
                              [&](const Screenshot& screen) {
            return pictureIn(screen, c.picture, magenta);
        }, pictureTimeout);
    };
    ASSERT_TRUE(focused()) << "the focus is on " << focusedWindow(display.get());
    ASSERT_TRUE(whole()) << report();
    program.release();

    StandInLocker locker(displayName);
    ASSERT_TRUE(locker.lock()) << "the program kept the locker from locking";
    desktop->pressKey("space");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(program.running()) << "a key typed at the locked screen ended the run";
    locker.unlock();

    // Frames this far on show bands finer than a scaled picture keeps symmetric: the picture is
    // judged by its place alone.
    EXPECT_TRUE(focused()) << "the focus is on " << focusedWindow(display.get());
    const auto shot = whole();
    ASSERT_TRUE(shot) << report();
    program.release();
    EXPECT_LE(pixelsOtherThan(*shot, desktop->output(), 0, c.picture), pointerPixels)
        << "the output is not black around the picture";
    desktop->pressKey("space");
    EXPECT_EQ(program.waitForExit(exitTimeout), 0) << "signal " << program.signal() << "; "
                                                   << report();
}

INSTANTIATE_TEST_SUITE_P(Locks, UnderAScreenLocker, ::testing::ValuesIn(lockCases),
                         [](const auto& info) { return std::string(info.param.name); });
// A kiosk: cage runs the program as its one client (`cage -- lumevra`) on its one output, and
// ends once the program has. The SDL2-based SDL draws natively, scaled to 4:3 over the output;
// cage asks it to draw its own window frame.
class InAKiosk : public ::testing::TestWithParam<Ending> {};

// The largest area of 4:3 in the middle of `output`.
ScreenArea at4By3In(ScreenArea output)
{
    const int width = std::min(output.width, output.height * 4 / 3);
    const int height = width * 3 / 4;
    return {output.x + (output.width - width) / 2, output.y + (output.height - height) / 2, width,
            height};
}

TEST_P(InAKiosk, ShowsTheWholePictureAndEndsWithStatusZeroAndCageWithIt)
{
    CageKiosk kiosk;
    RunningProgram program(kiosk.kiosk(setupAlone(compatSdl)));
    const auto report = [&] {
        return "after " + std::to_string(program.swaps()) + " frames, the program and cage " +
               "printed: " + program.output() + "\non standard error: " + program.errors();
    };
    const ScreenArea output = kiosk.output();
    const ScreenArea picture = at4By3In(output);
    const auto shot = heldScreenshot([&] { return kiosk.screenshot(); }, program,
                                     [&](const Screenshot& screen) {
        return pictureIn(screen, picture, magenta);
    }, pictureTimeout);
    ASSERT_TRUE(shot && program.running()) << report();
    const long heldAt = program.swaps();
    program.release();
    SCOPED_TRACE("the screenshot is of frame " + std::to_string(heldAt));
    expectCoveredSymmetricPatternIn(*shot, picture, magenta, true);
    EXPECT_LE(pixelsOtherThan(*shot, output, 0, picture), pointerPixels)
        << "the output is not black around the picture";

    if (GetParam() == Ending::Key)
        kiosk.pressKey("space");
    else
        kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.waitForExit(exitTimeout), 0) << "signal " << program.signal() << "; "
                                                   << report();
    EXPECT_EQ(program.waitForLauncherExit(exitTimeout), 0)
        << "cage did not end with the program; " << report();
}

INSTANTIATE_TEST_SUITE_P(Cage, InAKiosk, ::testing::Values(Ending::Key, Ending::Sigterm),
                         [](const auto& info) { return endingName(info.param); });

}  // namespace
