// platform_linux_console.cpp: the console, where neither a Wayland nor an X display is named: the
// SDL2-based SDL 1.2 draws there through KMS/DRM, on the GPU that has a monitor, in the picture's
// own mode where the monitor offers it; the terminal's keyboard and virtual terminals are given
// back at every ending.
#include "app/platform_linux_parts.h"

#include <xf86drm.h>
#include <xf86drmMode.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <pwd.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char driFolder[] = "/dev/dri";
const char cardPrefix[] = "card";
const char inputClassFolder[] = "/sys/class/input";
const char deviceIndexVariable[] = "SDL_KMSDRM_DEVICE_INDEX";
// With its OpenGL scaling off, the SDL2-based SDL 1.2 asks for a full-screen mode of the
// picture's size, which SDL2's KMS/DRM driver sets on the monitor where it has one; otherwise
// the scaled picture, at its own proportions in the middle of the monitor's mode, is better
// than the nearest larger mode, which SDL2 would fill from its corner.
const char scalingVariable[] = "SDL12COMPAT_OPENGL_SCALING";

const char classicSdl[] =
    "only the SDL2-based SDL 1.2 draws on it with OpenGL (install libsdl1.2-compat)";
// Debian 12's libsdl1.2-compat puts the SDL2-based SDL 1.2 in a folder of its own beside the
// classic one, which stays the one programs load: the command that runs the program on it.
const char compatBesideFolder[] = "sdl12-compat";
const char classicSdlWithCompatBeside[] =
    "only the SDL2-based SDL 1.2 draws on it with OpenGL, and one is installed beside this one: "
    "run LD_LIBRARY_PATH=%s %s";
const char noDevice[] = "%s has no DRM device";
const char noMonitor[] = "no monitor is connected to %s";
const char taken[] = "it is taken by another program, which draws on %s";
const char deviceRefused[] =
    "%s may only be opened by root and the group \"%s\" (add the user to it: adduser %s %s)";
const char keyboardRefused[] =
    "no key could end the run: the keyboard %s may only be read by root and the group \"%s\" "
    "(add the user to it: adduser %s %s)";
char cause[512];

// The terminal the program was started on, when it is a virtual terminal, with its keyboard's
// mode before SDL turned the keyboard off there (so that keys typed during the run reach the
// program alone).
int terminal = -1;
long keyboardModeBefore = -1;
// The SDL2 of Debian 12 leaves switches to another virtual terminal to the kernel, which shows
// that terminal's text only once nothing holds the monitor: the program asks to be told of a
// switch, and ends the run then as at a close request, so that SDL gives the monitor back.
constexpr int switchSignal = SIGUSR1;
bool switchesWatched = false;
volatile sig_atomic_t switchAwaited = 0;
// The terminal in graphics mode while the picture shows, as display servers keep theirs: the
// kernel then draws neither text nor cursor meanwhile, and draws the whole text anew when the
// terminal goes back to text mode at the end. Without that the monitor went on showing what it
// showed before the run, not what the terminal holds.
bool textModeLeft = false;

const char* said(const char* format, const char* a, const char* b = "", const char* c = "",
                 const char* d = "")
{
    std::snprintf(cause, sizeof cause, format, a, b, c, d);
    return cause;
}

std::string userName()
{
    const passwd* user = getpwuid(getuid());
    return user ? user->pw_name : std::to_string(getuid());
}

// The folder of the SDL2-based SDL 1.2 beside the classic SDL 1.2 this process runs on, or "".
std::string compatSdlBeside()
{
    Dl_info loaded {};
    if (dladdr(reinterpret_cast<void*>(&SDL_Init), &loaded) == 0 || loaded.dli_fname == nullptr)
        return "";
    std::string folder = loaded.dli_fname;
    folder = folder.substr(0, folder.find_last_of('/') + 1) + compatBesideFolder;
    char resolved[PATH_MAX];
    if (access((folder + "/libSDL-1.2.so.0").c_str(), R_OK) != 0 ||
        realpath(folder.c_str(), resolved) == nullptr)
        return "";
    return resolved;
}

// The program's name as it was started, quoted for a shell where it needs to be.
std::string commandName()
{
    const std::string name = program_invocation_name;
    if (!name.empty() &&
        name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                               "0123456789_./+-") == std::string::npos)
        return name;
    std::string quoted = "'";
    for (char c : name)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

const char* classicSdlCause()
{
    const std::string compat = compatSdlBeside();
    if (compat.empty())
        return classicSdl;
    return said(classicSdlWithCompatBeside, compat.c_str(), commandName().c_str());
}

std::string groupOf(const std::string& path)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return "root";
    const group* owner = getgrgid(status.st_gid);
    return owner ? owner->gr_name : std::to_string(status.st_gid);
}

// /dev/dri/card0, card1, ... in the order of their numbers, as SDL numbers them.
std::vector<int> cardNumbers()
{
    std::vector<int> numbers;
    DIR* folder = opendir(driFolder);
    if (folder == nullptr)
        return numbers;
    const size_t prefixLength = std::strlen(cardPrefix);
    while (const dirent* entry = readdir(folder)) {
        if (std::strncmp(entry->d_name, cardPrefix, prefixLength) != 0)
            continue;
        char* end = nullptr;
        const long number = std::strtol(entry->d_name + prefixLength, &end, 10);
        if (end != entry->d_name + prefixLength && *end == '\0' && number >= 0)
            numbers.push_back(static_cast<int>(number));
    }
    closedir(folder);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::string cardPath(int number)
{
    return std::string(driFolder) + "/" + cardPrefix + std::to_string(number);
}

struct Card {
    bool opened = false;
    bool refused = false;       // not the user's to open
    bool hasMonitor = false;    // a connector with a monitor that offers modes
    bool held = false;          // another program is the device's master
    bool offersMode = false;    // that monitor, the first as SDL counts them, has the picture's mode
};

Card lookAtCard(int number, int width, int height)
{
    Card card;
    const int fd = open(cardPath(number).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        card.refused = errno == EACCES || errno == EPERM;
        return card;
    }
    card.opened = true;
    if (drmModeRes* resources = drmModeGetResources(fd)) {
        for (int i = 0; i < resources->count_connectors && !card.hasMonitor; ++i) {
            drmModeConnector* connector = drmModeGetConnector(fd, resources->connectors[i]);
            if (connector == nullptr)
                continue;
            if (connector->connection == DRM_MODE_CONNECTED && connector->count_modes > 0) {
                card.hasMonitor = true;
                for (int m = 0; m < connector->count_modes; ++m)
                    card.offersMode = card.offersMode || (connector->modes[m].hdisplay == width &&
                                                          connector->modes[m].vdisplay == height);
            }
            drmModeFreeConnector(connector);
        }
        drmModeFreeResources(resources);
    }
    // The first to open a device becomes its master, unless another program already is.
    card.held = card.hasMonitor && !drmIsMaster(fd);
    close(fd);
    return card;
}

// A keyboard, as udev tells one: it has the keys Esc to D, the first row of a keyboard's codes.
bool isKeyboard(const std::string& device)
{
    FILE* capabilities =
        std::fopen((std::string(inputClassFolder) + "/" + device + "/device/capabilities/key")
                       .c_str(), "r");
    if (capabilities == nullptr)
        return false;
    char text[1024] = "";
    const bool read = std::fgets(text, sizeof text, capabilities) != nullptr;
    std::fclose(capabilities);
    if (!read)
        return false;
    // Words of the bit mask, the highest first; the lowest keys are in the last one.
    const char* last = std::strrchr(text, ' ');
    const unsigned long lowest = std::strtoul(last ? last + 1 : text, nullptr, 16);
    constexpr unsigned long escToD = 0xfffffffeUL;
    return (lowest & escToD) == escToD;
}

// Where keyboards are there but none can be read, the first of them; else nothing.
std::string unreadableKeyboard()
{
    std::string first;
    DIR* folder = opendir(inputClassFolder);
    if (folder == nullptr)
        return first;
    while (const dirent* entry = readdir(folder)) {
        if (std::strncmp(entry->d_name, "event", 5) != 0 || !isKeyboard(entry->d_name))
            continue;
        const std::string path = std::string("/dev/input/") + entry->d_name;
        if (access(path.c_str(), R_OK) == 0) {
            first.clear();
            break;
        }
        if (first.empty() || path < first)
            first = path;
    }
    closedir(folder);
    return first;
}

void onSwitchAway(int)
{
    switchAwaited = 1;
    endRunAsAtClose();
}

// After the run: the switch that was asked for is let through, and later ones are the
// kernel's again.
void letSwitchesThrough()
{
    if (switchAwaited)
        ioctl(terminal, VT_RELDISP, 1);
    vt_mode automatic {};
    automatic.mode = VT_AUTO;
    ioctl(terminal, VT_SETMODE, &automatic);
}

void watchSwitches()
{
    struct sigaction before {};
    sigaction(switchSignal, nullptr, &before);
    if (before.sa_handler != SIG_DFL)
        return;
    struct sigaction onSwitch {};
    onSwitch.sa_handler = onSwitchAway;
    sigemptyset(&onSwitch.sa_mask);
    for (int ending : {SIGHUP, SIGINT, SIGTERM})
        sigaddset(&onSwitch.sa_mask, ending);
    onSwitch.sa_flags = SA_RESTART;
    sigaction(switchSignal, &onSwitch, nullptr);
    vt_mode watched {};
    watched.mode = VT_PROCESS;
    watched.relsig = switchSignal;
    watched.acqsig = switchSignal;
    if (ioctl(terminal, VT_SETMODE, &watched) != 0) {
        std::signal(switchSignal, SIG_DFL);
        return;
    }
    switchesWatched = true;
}

// Safe in a signal handler.
void putTerminalBack()
{
    if (textModeLeft)
        ioctl(terminal, KDSETMODE, KD_TEXT);
    if (switchesWatched)
        letSwitchesThrough();
}

}  // namespace

const char* lookAtConsole(int width, int height)
{
    if (!sdl2Based())
        return classicSdlCause();

    const std::vector<int> numbers = cardNumbers();
    if (numbers.empty())
        return said(noDevice, driFolder);
    std::string refused, held, looked;
    for (int number : numbers) {
        const Card card = lookAtCard(number, width, height);
        const std::string path = cardPath(number);
        if (card.refused && refused.empty())
            refused = path;
        if (card.held && held.empty())
            held = path;
        looked += (looked.empty() ? "" : " or ") + path;
        if (!card.hasMonitor || card.held)
            continue;

        const std::string keyboard = unreadableKeyboard();
        if (!keyboard.empty()) {
            const std::string group = groupOf(keyboard), user = userName();
            return said(keyboardRefused, keyboard.c_str(), group.c_str(), user.c_str(),
                        group.c_str());
        }
        setenv(deviceIndexVariable, std::to_string(number).c_str(), 0);
        if (card.offersMode)
            setenv(scalingVariable, "0", 0);
        terminal = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
        int mode = 0;
        if (terminal >= 0 && ioctl(terminal, KDGKBMODE, &mode) == 0)
            keyboardModeBefore = mode;
        return nullptr;
    }
    if (!held.empty())
        return said(taken, held.c_str());
    if (!refused.empty()) {
        const std::string group = groupOf(refused), user = userName();
        return said(deviceRefused, refused.c_str(), group.c_str(), user.c_str(), group.c_str());
    }
    return said(noMonitor, looked.c_str());
}

void finishConsoleSetup()
{
    if (keyboardModeBefore < 0)
        return;
    int displayMode = 0;
    textModeLeft = ioctl(terminal, KDGETMODE, &displayMode) == 0 && displayMode == KD_TEXT &&
                   ioctl(terminal, KDSETMODE, KD_GRAPHICS) == 0;
    vt_mode switching {};
    if (ioctl(terminal, VT_GETMODE, &switching) == 0 && switching.mode == VT_AUTO)
        watchSwitches();
    std::atexit(putTerminalBack);
}

void giveConsoleBack()
{
    if (keyboardModeBefore < 0)
        return;
    ioctl(terminal, KDSKBMODE, keyboardModeBefore);
    if (textModeLeft)
        ioctl(terminal, KDSETMODE, KD_TEXT);
    // Also where SDL watches the switches itself: its watch ends with the process.
    letSwitchesThrough();
}
