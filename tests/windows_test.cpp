// windows_test.cpp: the cross-built lumevra.exe, the file a Windows user runs, under Wine on a
// private X server with Mesa underneath. SDL 1.2 for Windows writes standard output to
// stdout.txt beside the .exe, which is where the tests read the messages.
#include "support/program_fixture.h"
#include "support/screen_checks.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

constexpr double wineTimeout = 60;

// Distinct colours among every nth pixel: a blank screen has one or two, the pattern many.
std::size_t distinctColours(const Screenshot& shot, std::size_t every = 1)
{
    std::set<unsigned> colours;
    for (std::size_t n = 0; n + 2 < shot.rgb.size(); n += 3 * every)
        colours.insert(shot.rgb[n] << 16 | shot.rgb[n + 1] << 8 | shot.rgb[n + 2]);
    return colours.size();
}

class Windows : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/lumevra-windows-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        fs::copy_file(LUMEVRA_WINDOWS_EXE, folder / "lumevra.exe");
        movePointer(x.display(), 320, 240);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::unique_ptr<RunningProgram> start(std::map<std::string, std::string> environment = {})
    {
        ProgramSetup setup;
        setup.executable = "wine";
        setup.arguments = {(folder / "lumevra.exe").string()};
        setup.workingDirectory = folder.string();
        setup.environment = std::move(environment);
        setup.environment["WINEPREFIX"] = LUMEVRA_WINEPREFIX;
        setup.environment["WINEDEBUG"] = "-all";
        setup.environment["DISPLAY"] = x.name();
        return std::make_unique<RunningProgram>(setup);
    }

    std::string stdoutTxt() const
    {
        std::ifstream file(folder / "stdout.txt", std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // Waits for the window and for a screen that shows more than a blank: drawing has begun.
    WindowInfo waitUntilDrawing(RunningProgram& program)
    {
        WindowInfo window{};
        bool drawing = false;
        waitUntil(wineTimeout, [&] {
            const auto windows = windowsNamed(x.display(), caption);
            drawing = !windows.empty() && windows.front().viewable &&
                      distinctColours(takeScreenshot(x.display()), 97) > 100;
            if (drawing)
                window = windows.front();
            return drawing || !program.running();
        }, std::chrono::milliseconds(100));
        if (!drawing)
            ADD_FAILURE() << "no window with a pattern; Wine said: " << program.errors();
        return window;
    }

    PrivateXServer x;
    fs::path folder;
};

TEST_F(Windows, OpensItsWindowDrawsThePatternAndEndsOnAKeyPress)
{
    paintRoot(x.display(), magenta);
    auto program = start();
    const WindowInfo window = waitUntilDrawing(*program);
    EXPECT_EQ(window.x, 0);
    EXPECT_EQ(window.y, 0);
    EXPECT_EQ(window.width, 640);
    EXPECT_EQ(window.height, 480);
    // Held still, so that the screenshot shows one whole frame: the first that shows the
    // pattern's full variety, since later frames have finer bands, whose edges the rasteriser
    // places less symmetrically, and the .exe's frames cannot be counted as the native ones are.
    Screenshot shot;
    waitUntil(wineTimeout, [&] {
        kill(program->pid(), SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        shot = takeScreenshot(x.display());
        if (distinctColours(shot) > 1000)
            return true;
        kill(program->pid(), SIGCONT);
        return false;
    }, std::chrono::milliseconds(20));
    kill(program->pid(), SIGCONT);
    expectCoveredSymmetricPattern(shot, magenta);

    pressKey(x.display(), "a");
    EXPECT_EQ(program->waitForExit(wineTimeout), 0);
    EXPECT_EQ(stdoutTxt(), "");
}

TEST_F(Windows, EndsOnTheWindowSystemsCloseRequest)
{
    auto program = start();
    const WindowInfo window = waitUntilDrawing(*program);
    requestClose(x.display(), window.id);
    EXPECT_EQ(program->waitForExit(wineTimeout), 0);
}

struct Failure {
    const char* driver;
    const char* expected;
};

class WindowsFailure : public Windows, public ::testing::WithParamInterface<Failure> {};

// The line break of message B is the text-mode one, CR LF; its "é" is the Latin-1 byte 0xE9.
TEST_P(WindowsFailure, WritesItsMessageToStdoutTxtAndEndsWithOne)
{
    auto program = start({{"SDL_VIDEODRIVER", GetParam().driver}});
    EXPECT_EQ(program->waitForExit(wineTimeout), 1);
    EXPECT_EQ(stdoutTxt(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, WindowsFailure,
    ::testing::Values(
        Failure{"no-such-driver", "Impossible d'initializing SDL Video : No available video device"},
        Failure{"dummy", "Impossible de cr\xE9" "er une fenetre : OpenGL not available\r\n"}),
    [](const ::testing::TestParamInfo<Failure>& info) {
        return std::string(info.param.driver) == "dummy" ? "ModeRefused" : "NoSuchDriver";
    });

void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.driver; }

}  // namespace
