// sway.cpp: starts sway privately, reads its output and types on it, each process by its id.
#include "support/sway.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

constexpr double swayStartTimeout = 20;
constexpr std::chrono::seconds xwaylandDisplayWait(30);
constexpr double clientTimeout = 20;
// wtype sends its keymap first; a key typed at once comes before sway has it in place.
constexpr int keymapDelayMs = 200;

// sway's configuration: every output (there is one) of the given size with a magenta background,
// no bar, Xwayland started when a client first connects to it. Once up, sway runs its `exec`
// lines: that one leaves its environment, where its Wayland and X displays are named, in a file
// complete once renamed.
const char configuration[] = R"(output * resolution %dx%d position 0 0 background #%06lx solid_color
xwayland enable
exec env > %s.part && mv %s.part %s
)";

// A binary PPM with 8-bit samples, as grim writes it.
Screenshot fromPpm(const std::string& bytes)
{
    std::istringstream in(bytes);
    std::string magic;
    int maxValue = 0;
    Screenshot shot;
    in >> magic >> shot.width >> shot.height >> maxValue;
    in.get();  // the one white-space character before the samples
    if (!in || magic != "P6" || maxValue != 255 || shot.width <= 0 || shot.height <= 0)
        throw std::runtime_error("grim wrote no 8-bit PPM");
    shot.rgb.resize(3 * static_cast<size_t>(shot.width) * shot.height);
    in.read(reinterpret_cast<char*>(shot.rgb.data()), static_cast<std::streamsize>(shot.rgb.size()));
    if (in.gcount() != static_cast<std::streamsize>(shot.rgb.size()))
        throw std::runtime_error("grim's PPM is cut short");
    return shot;
}

}  // namespace

SwayDesktop::SwayDesktop(int width, int height)
    : width(width), height(height), swayUser(unprivilegedUser()), bus({}, swayUser)
{
    environment = privateSessionFolders(folder.path() + "/home");
    char text[sizeof configuration + 400];
    std::snprintf(text, sizeof text, configuration, width, height, *background(),
                  sessionFile().c_str(), sessionFile().c_str(), sessionFile().c_str());
    std::ofstream(folder.path() + "/config") << text;
    if (swayUser)
        giveFolderTo(folder.path(), *swayUser);
    environment["DBUS_SESSION_BUS_ADDRESS"] = bus.address();

    // Xwayland takes the first X display number that is free up to :32, and gets none while other
    // X servers (and the sockets and locks that ended ones left, which another user cannot take
    // over) hold them all; sway runs on without it then, and is started again.
    const auto deadline = std::chrono::steady_clock::now() + xwaylandDisplayWait;
    while (!start()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("sway did not start with Xwayland; its log:\n" + log());
        sway.reset();
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

std::string SwayDesktop::sessionFile() const { return folder.path() + "/session"; }

bool SwayDesktop::start()
{
    std::filesystem::remove(sessionFile());
    std::map<std::string, std::string> swayEnvironment = environment;
    // No GPU and no input devices: sway draws into memory, and keys come from wtype alone.
    swayEnvironment.insert({{"WLR_BACKENDS", "headless"}, {"WLR_RENDERER", "pixman"},
                            {"WLR_LIBINPUT_NO_DEVICES", "1"}});
    sway = std::make_unique<HelperProcess>(
        std::vector<std::string>{"sway", "--config", folder.path() + "/config"}, swayEnvironment,
        folder.path() + "/sway.log", swayUser);
    std::map<std::string, std::string> displays;
    waitUntil(swayStartTimeout, [&] {
        std::ifstream variables(sessionFile());
        for (std::string line; std::getline(variables, line);)
            for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"})
                if (line.rfind(std::string(name) + "=", 0) == 0)
                    displays[name] = line.substr(std::strlen(name) + 1);
        return variables.is_open() || !sway->running();
    }, std::chrono::milliseconds(20));
    if (!sway->running() || displays["WAYLAND_DISPLAY"].empty() || displays["DISPLAY"].empty())
        return false;
    environment.insert(displays.begin(), displays.end());
    return true;
}

std::map<std::string, std::string> SwayDesktop::session() const { return environment; }

void SwayDesktop::runClient(const std::vector<std::string>& arguments)
{
    TemporaryFolder logFolder;
    HelperProcess client(arguments, environment, logFolder.path() + "/log", swayUser);
    const int status = client.finish(clientTimeout);
    if (status != 0)
        throw std::runtime_error(arguments.front() + " ended with " + std::to_string(status) +
                                 ":\n" + client.log() + "\nsway's log:\n" + log());
}

Screenshot SwayDesktop::screenshot()
{
    const std::string file = folder.path() + "/screenshot.ppm";
    runClient({"grim", "-t", "ppm", file});
    return fromPpm(fileText(file));
}

void SwayDesktop::pressKey(const char* keysym)
{
    runClient({"wtype", "-s", std::to_string(keymapDelayMs), "-k", keysym});
}
