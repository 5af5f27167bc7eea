// kwin_wayland.cpp: starts KWin on Wayland on a private Xvfb, run from a copy without its file
// capability where the installed program is refused, and stops it by its process id.
#include "support/kwin_wayland.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kwinStartTimeout = 20;

// KWin 5 and 6 alike: no decoration plugin loaded, whichever are installed.
const char noDecorationPlugin[] = "[org.kde.kdecoration2]\nNoPlugin=true\n";

const std::string installedKWin = LUMEVRA_KWIN_WAYLAND;

// Whether the installed kwin_wayland runs as it is; asked once per test process.
bool installedKWinRuns()
{
    static const bool runs = [] {
        TemporaryFolder folder;
        HelperProcess version({installedKWin, "--version"}, {}, folder.path() + "/output");
        return version.finish(kwinStartTimeout) == 0;
    }();
    return runs;
}

// Whether the root directory is a mount point. In a chroot into a plain directory, as build
// chroots are, it is not (the mounts listed are only those below it), and unshare cannot make a
// new mount namespace's mounts private there ("cannot change root filesystem propagation:
// Invalid argument"): a mount made in the namespace could reach the mount namespace outside.
bool rootIsAMountPoint()
{
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        if (fields >> id >> parent >> device >> root >> mountPoint && mountPoint == "/")
            return true;
    }
    return false;
}

// The command that runs kwin_wayland with `arguments`: the installed program where it runs,
// otherwise `copy`: for root in the installed program's place, in a mount namespace of its own,
// where its mounts can be kept there; for anyone else, and in a chroot, as it is.
std::vector<std::string> kwinCommand(const std::vector<std::string>& arguments,
                                     const std::string& copy)
{
    std::vector<std::string> command;
    if (installedKWinRuns()) {
        command = {installedKWin};
    } else {
        std::filesystem::copy_file(installedKWin, copy);  // its mode, not its capability
        // unshare makes the new namespace's mounts private: the bind mount stays in it.
        if (geteuid() == 0 && rootIsAMountPoint())
            command = {"unshare", "--mount", "sh", "-c",
                       "mount --bind \"$0\" \"$1\" && exec \"$@\"", copy, installedKWin};
        else
            command = {copy};
    }
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

}  // namespace

KWinWaylandDesktop::KWinWaylandDesktop(int width, int height, KWinDecorations decorations)
    : width(width), height(height), outerX(xvfbCommand(width, height))
{
    const std::string socket = "lumevra-kwin";
    std::map<std::string, std::string> kwinEnvironment = privateSessionFolders(folder.path());
    const std::string runtime = kwinEnvironment["XDG_RUNTIME_DIR"];
    if (decorations == KWinDecorations::NoPlugin)
        std::ofstream(kwinEnvironment["XDG_CONFIG_HOME"] + "/kwinrc") << noDecorationPlugin;
    // Once Wayland and Xwayland are up, KWin starts the programs it is given, in its session:
    // this one says where Xwayland listens.
    const std::string xwaylandNamed = folder.path() + "/xwayland-display";
    const std::string sayDisplay = "sh -c 'echo \"$DISPLAY\" > " + xwaylandNamed + ".new && mv " +
                                   xwaylandNamed + ".new " + xwaylandNamed + "'";
    const std::vector<std::string> arguments = {
        "--x11-display", outerX.name(), "--width", std::to_string(width), "--height",
        std::to_string(height), "--xwayland", "--socket", socket, "--no-lockscreen",
        "--no-global-shortcuts", "--no-kactivities", sayDisplay};
    environment = {{"WAYLAND_DISPLAY", socket},
                   {"XDG_RUNTIME_DIR", runtime},
                   {"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    kwinEnvironment.insert(
        {{"DISPLAY", outerX.name()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    kwin = std::make_unique<HelperProcess>(kwinCommand(arguments, folder.path() + "/kwin_wayland"),
                                           kwinEnvironment, folder.path() + "/kwin.log");

    std::string xwayland;
    const bool up = waitUntil(kwinStartTimeout, [&] {
        xwayland = fileText(xwaylandNamed);
        return !xwayland.empty() || !kwin->running();
    }, std::chrono::milliseconds(20));
    if (!up || xwayland.size() < 2 || xwayland.back() != '\n')
        throw std::runtime_error("kwin_wayland did not start with Xwayland; its output:\n" +
                                 kwin->log());
    xwayland.pop_back();
    environment["DISPLAY"] = xwayland;
}

void KWinWaylandDesktop::pressKey(const char* keysym) { ::pressKey(outerX.display(), keysym); }
