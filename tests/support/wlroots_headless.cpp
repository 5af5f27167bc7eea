// wlroots_headless.cpp: starts a wlroots compositor privately on its headless back end, reads its
// output and types on it, each process by its id.
#include "support/wlroots_headless.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace {

constexpr double compositorStartTimeout = 20;
constexpr std::chrono::seconds xwaylandDisplayWait(30);
constexpr double clientTimeout = 20;
// wtype sends its keymap first; a key typed at once comes before the compositor has it in place.
constexpr int keymapDelayMs = 200;

}  // namespace

HeadlessWlroots::HeadlessWlroots(std::string name, int width, int height,
                                 const Configure& configure)
    : name(std::move(name)), width(width), height(height), compositorUser(unprivilegedUser()),
      bus({}, compositorUser)
{
    environment = privateSessionFolders(folder.path() + "/home");
    const std::string file = sessionFile();
    const std::vector<std::string> command =
        configure(folder.path(), "env > " + file + ".part && mv " + file + ".part " + file);
    if (compositorUser)
        giveFolderTo(folder.path(), *compositorUser);
    environment["DBUS_SESSION_BUS_ADDRESS"] = bus.address();

    // Xwayland takes the first X display number that is free up to :32, and gets none while other
    // X servers (and the sockets and locks that ended ones left, which another user cannot take
    // over) hold them all; the compositor runs on without it then, and is started again.
    const auto deadline = std::chrono::steady_clock::now() + xwaylandDisplayWait;
    while (!start(command)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error(this->name + " did not start with Xwayland; its log:\n" +
                                     log());
        compositor.reset();
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

std::string HeadlessWlroots::sessionFile() const { return folder.path() + "/session"; }

bool HeadlessWlroots::start(const std::vector<std::string>& command)
{
    std::filesystem::remove(sessionFile());
    std::map<std::string, std::string> compositorEnvironment = environment;
    // No GPU and no input devices: it draws into memory, and keys come from wtype alone.
    compositorEnvironment.insert({{"WLR_BACKENDS", "headless"}, {"WLR_RENDERER", "pixman"},
                                  {"WLR_LIBINPUT_NO_DEVICES", "1"}});
    compositor = std::make_unique<HelperProcess>(command, compositorEnvironment,
                                                 folder.path() + "/compositor.log", compositorUser);
    std::map<std::string, std::string> displays;
    waitUntil(compositorStartTimeout, [&] {
        std::ifstream variables(sessionFile());
        for (std::string line; std::getline(variables, line);)
            for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY"})
                if (line.rfind(std::string(variable) + "=", 0) == 0)
                    displays[variable] = line.substr(std::strlen(variable) + 1);
        return variables.is_open() || !compositor->running();
    }, std::chrono::milliseconds(20));
    if (!compositor->running() || displays["WAYLAND_DISPLAY"].empty() ||
        displays["DISPLAY"].empty())
        return false;
    environment.insert(displays.begin(), displays.end());
    return true;
}

void HeadlessWlroots::runClient(const std::vector<std::string>& arguments)
{
    TemporaryFolder logFolder;
    HelperProcess client(arguments, environment, logFolder.path() + "/log", compositorUser);
    const int status = client.finish(clientTimeout);
    if (status != 0)
        throw std::runtime_error(arguments.front() + " ended with " + std::to_string(status) +
                                 ":\n" + client.log() + "\n" + name + "'s log:\n" + log());
}

Screenshot HeadlessWlroots::screenshot()
{
    const std::string file = folder.path() + "/screenshot.ppm";
    runClient({"grim", "-t", "ppm", file});
    Screenshot shot = screenshotFromPpm(fileText(file), "grim's screenshot");
    if (shot.width != width || shot.height != height)
        throw std::runtime_error(name + "'s output is " + std::to_string(shot.width) + " x " +
                                 std::to_string(shot.height) + ", not " + std::to_string(width) +
                                 " x " + std::to_string(height));
    return shot;
}

void HeadlessWlroots::pressKey(const char* keysym)
{
    runClient({"wtype", "-s", std::to_string(keymapDelayMs), "-k", keysym});
}
