// windows_test.cpp: the cross-built lumevra.exe, the file a Windows user runs, under Wine on a
// private X server with Mesa underneath. SDL 1.2 for Windows writes standard output to
// stdout.txt beside the .exe, which is where the tests read the messages. Wine's ntdll warns of
// every execution state a thread asks for, which is how the tests see the display kept on.
#include "support/program_fixture.h"
#include "support/screen_checks.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr double wineTimeout = 60;

// SetThreadExecutionState's flags as Wine prints them: the display and the system required until
// let go, and nothing required any more.
const std::string displayKeptOn = "0x80000003";
const std::string displayLetGo = "0x80000000";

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
        setup.environment["WINEDEBUG"] = "-all,warn+ntdll";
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

    // The flags of each SetThreadExecutionState so far, in order, from Wine's warning lines:
    // "0024:warn:ntdll:NtSetThreadExecutionState (0x80000003, 0x21fbec): stub, harmless.", the
    // thread's number and the address of the old state varying from run to run.
    static std::vector<std::string> executionStates(const RunningProgram& program)
    {
        static const std::regex request(R"(:ntdll:NtSetThreadExecutionState \((0x[0-9a-fA-F]+),)");
        std::vector<std::string> states;
        std::istringstream lines(program.errors());
        std::smatch match;
        for (std::string line; std::getline(lines, line);)
            if (std::regex_search(line, match, request))
                states.push_back(match[1]);
        return states;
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

enum class Ending { Key, CloseRequest };

std::string endingName(Ending ending) { return ending == Ending::Key ? "Key" : "CloseRequest"; }
void PrintTo(Ending ending, std::ostream* out) { *out << endingName(ending); }

class WindowsEnding : public Windows, public ::testing::WithParamInterface<Ending> {};

// The display is asked to stay on by the time the picture shows, and only let go as the run ends.
TEST_P(WindowsEnding, KeepsTheDisplayOnWhileThePictureShowsAndLetsItGoAtTheEnd)
{
    auto program = start();
    const WindowInfo window = waitUntilDrawing(*program);
    EXPECT_EQ(executionStates(*program), std::vector<std::string>{displayKeptOn})
        << "Wine said: " << program->errors();

    if (GetParam() == Ending::Key)
        pressKey(x.display(), "a");
    else
        requestClose(x.display(), window.id);
    EXPECT_EQ(program->waitForExit(wineTimeout), 0);
    EXPECT_EQ(executionStates(*program), (std::vector<std::string>{displayKeptOn, displayLetGo}))
        << "Wine said: " << program->errors();
}

INSTANTIATE_TEST_SUITE_P(Endings, WindowsEnding,
                         ::testing::Values(Ending::Key, Ending::CloseRequest),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             return endingName(info.param);
                         });

struct Failure {
    const char* driver;
    const char* expected;
    // A display refused after the video has started is let go as well; no video, no request.
    std::vector<std::string> executionStates;
};

class WindowsFailure : public Windows, public ::testing::WithParamInterface<Failure> {};

// The line break of message B is the text-mode one, CR LF; its "é" is the Latin-1 byte 0xE9.
TEST_P(WindowsFailure, WritesItsMessageToStdoutTxtAndEndsWithOne)
{
    auto program = start({{"SDL_VIDEODRIVER", GetParam().driver}});
    EXPECT_EQ(program->waitForExit(wineTimeout), 1);
    EXPECT_EQ(stdoutTxt(), GetParam().expected);
    EXPECT_EQ(executionStates(*program), GetParam().executionStates)
        << "Wine said: " << program->errors();
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, WindowsFailure,
    ::testing::Values(
        Failure{"no-such-driver", "Impossible d'initializing SDL Video : No available video device",
                {}},
        Failure{"dummy", "Impossible de cr\xE9" "er une fenetre : OpenGL not available\r\n",
                {displayKeptOn, displayLetGo}}),
    [](const ::testing::TestParamInfo<Failure>& info) {
        return std::string(info.param.driver) == "dummy" ? "ModeRefused" : "NoSuchDriver";
    });

void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.driver; }

}  // namespace
