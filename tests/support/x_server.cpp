// x_server.cpp: starts Xvfb with -displayfd and wraps the Xlib and XTest calls the tests use.
#include "support/x_server.h"
#include "support/program.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads byte by byte up to the newline that ends the server's report, so "99\n" comes back as
// "99". Each wait for a byte has its own limit of 20 s.
std::string readDisplayNumber(int fd, const XServerCommand& command)
{
    std::string number;
    pollfd waiting{fd, POLLIN, 0};
    const std::string server = command.arguments.front();
    while (number.empty() || number.back() != '\n') {
        if (poll(&waiting, 1, 20000) <= 0)
            throw std::runtime_error(server + " did not report a display within 20 s; its log:\n" +
                                     fileText(command.log));
        char c;
        // End of file here means the server has exited, or was never started: the last copy of the
        // pipe's write end closed with it. The log then tells which.
        if (read(fd, &c, 1) != 1)
            throw std::runtime_error(server + " ended before reporting a display (is it "
                                     "installed?); its log:\n" + fileText(command.log));
        number += c;
    }
    number.pop_back();
    return number;
}

// The property's text, or an empty string when the window lacks it or is already gone.
std::string textProperty(Display* display, Window window, Atom property)
{
    XTextProperty text;
    std::string value;
    if (XGetTextProperty(display, window, &text, property) && text.value) {
        value.assign(reinterpret_cast<char*>(text.value), text.nitems);
        XFree(text.value);
    }
    return value;
}

KeyCode keycode(Display* display, const char* keysym)
{
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysym));
    if (code == 0)
        throw std::runtime_error(std::string("no keycode for ") + keysym);
    return code;
}

// Windows come and go while a test looks at them; Xlib's default handler would end the test
// process on the first BadWindow.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// The flush puts the event on its way at once, but does not wait until the server has handled it.
void sendKey(Display* display, const char* keysym, bool press)
{
    XTestFakeKeyEvent(display, keycode(display, keysym), press, CurrentTime);
    XFlush(display);
}

}  // namespace

// 640 and 480 give "640x480x24"; takeScreenshot counts on the 24-bit depth. With -noreset the
// server keeps its state, such as the root's background, when its last client leaves.
XServerCommand xvfbCommand(int width, int height)
{
    return {{"Xvfb", "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
             "-nolisten", "tcp", "-noreset"}};
}

XServerCommand xvfbRefusingClients(const std::string& authorityFile)
{
    // One entry in the Xauthority format: for any address and display, an MIT-MAGIC-COOKIE-1.
    auto counted = [](const std::string& text) {
        // A field is its length in two bytes, high byte first, then its text: the 18 characters of
        // MIT-MAGIC-COOKIE-1 follow the bytes 0 and 18, and an empty field is two zero bytes.
        return std::string{char(text.size() >> 8), char(text.size() & 0xff)} + text;
    };
    const std::string cookie = "lumevra-cookie-1";  // 16 bytes, as the protocol requires
    const std::string anyFamily = "\xff\xff";
    std::ofstream(authorityFile, std::ios::binary)
        << anyFamily << counted("") << counted("") << counted("MIT-MAGIC-COOKIE-1") << counted(cookie);
    XServerCommand command = xvfbCommand(640, 480);
    command.arguments.insert(command.arguments.end(), {"-auth", authorityFile});
    // The constructor's own XOpenDisplay would be one of the clients without the cookie, so it
    // must not try.
    command.connect = false;
    return command;
}

PrivateXServer::PrivateXServer() : PrivateXServer(xvfbCommand(640, 480)) {}

// Forks the server, waits for the display number it picks, then connects to it. The destructor
// does not run for a constructor that throws, so each failure after the fork has to call kill
// itself.
PrivateXServer::PrivateXServer(const XServerCommand& command)
{
    std::vector<std::string> arguments = command.arguments;
    arguments.insert(arguments.begin() + 1, {"-displayfd", "3"});
    const std::vector<char*> argv = execArray(arguments);
    int report[2];
    // Both ends close when the server is executed; only the copy that dup2 makes as descriptor 3,
    // without the close-on-exec flag, stays open in it.
    if (pipe2(report, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid = fork();
    if (pid == 0) {
        // The kernel kills the server even when the test process dies without running destructors.
        // It acts when the thread that forked ends, so that thread must live as long as the server
        // is needed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(report[1], 3);
        const int devnull = open("/dev/null", O_RDWR);
        const int log = open(command.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(devnull, STDIN_FILENO);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execvp(argv[0], argv.data());
        // Standard error is the log by now, so this text ends up in the exception that
        // readDisplayNumber throws in the parent.
        dprintf(STDERR_FILENO, "%s could not be started: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    // While the parent held a write end of its own, a server that died would never show as end of
    // file.
    close(report[1]);
    try {
        displayName = ":" + readDisplayNumber(report[0], command);
    } catch (...) {
        close(report[0]);
        kill();
        throw;
    }
    close(report[0]);
    if (!command.connect)
        return;
    // The handler holds for the whole process, every other Xlib connection included. It does not
    // cover a lost connection, which Xlib treats as fatal.
    XSetErrorHandler(ignoreXError);
    connection = XOpenDisplay(displayName.c_str());
    if (connection == nullptr) {
        kill();
        throw std::runtime_error("cannot connect to the private " + command.arguments.front() +
                                 " " + displayName);
    }
}

PrivateXServer::~PrivateXServer() { kill(); }

void PrivateXServer::kill()
{
    // The connection closes first, while the server still answers: Xlib ends the process when it
    // finds its server gone.
    if (connection) {
        XCloseDisplay(connection);
        connection = nullptr;
    }
    // The test also skips the -1 of a failed fork or an earlier call, which ::kill would take as
    // every process it may signal. Waiting leaves no zombie, and the server is gone on return.
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

// Looks at the root's direct children only, so a client window that a window manager has put
// inside a frame is not found.
std::vector<WindowInfo> windowsNamed(Display* display, const std::string& name)
{
    std::vector<WindowInfo> found;
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return found;
    for (unsigned n = 0; n < count; ++n) {
        WindowInfo info{children[n], false, 0, 0, 0, 0, {}, {}};
        info.name = textProperty(display, info.id, XA_WM_NAME);
        if (info.name != name)
            continue;
        info.iconName = textProperty(display, info.id, XA_WM_ICON_NAME);
        XWindowAttributes attributes;
        // A window destroyed since the query stays in the list, not viewable and with zero size.
        if (XGetWindowAttributes(display, info.id, &attributes)) {
            info.viewable = attributes.map_state == IsViewable;
            info.width = attributes.width;
            info.height = attributes.height;
            Window child;
            XTranslateCoordinates(display, info.id, root, 0, 0, &info.x, &info.y, &child);
        }
        found.push_back(info);
    }
    XFree(children);
    return found;
}

Screenshot takeScreenshot(Display* display)
{
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes,
                              ZPixmap);
    if (image == nullptr)
        throw std::runtime_error("XGetImage of the root window failed");
    Screenshot shot;
    shot.width = attributes.width;
    shot.height = attributes.height;
    shot.rgb.reserve(3 * shot.width * shot.height);
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // The shifts fit eight bits a channel with red on top: pixel 0xff00ff gives 255, 0,
            // 255.
            shot.rgb.push_back((pixel & image->red_mask) >> 16);
            shot.rgb.push_back((pixel & image->green_mask) >> 8);
            shot.rgb.push_back(pixel & image->blue_mask);
        }
    XDestroyImage(image);
    return shot;
}

// Takes binary PPM with a maximum of 255 and no comments in its header; bytes after the last
// sample are ignored.
Screenshot screenshotFromPpm(const std::string& bytes, const std::string& source)
{
    std::istringstream in(bytes);
    std::string magic;
    int maxValue = 0;
    Screenshot shot;
    in >> magic >> shot.width >> shot.height >> maxValue;
    in.get();  // the one white-space character before the samples
    if (!in || magic != "P6" || maxValue != 255 || shot.width <= 0 || shot.height <= 0)
        throw std::runtime_error(source + " is not an 8-bit PPM");
    // The cast comes first so that the product is computed in size_t, not int.
    shot.rgb.resize(3 * static_cast<size_t>(shot.width) * shot.height);
    in.read(reinterpret_cast<char*>(shot.rgb.data()),
            static_cast<std::streamsize>(shot.rgb.size()));
    if (in.gcount() != static_cast<std::streamsize>(shot.rgb.size()))
        throw std::runtime_error(source + " is cut short");
    return shot;
}

void pressKey(Display* display, const char* keysym)
{
    sendKey(display, keysym, true);
    sendKey(display, keysym, false);
}

// The key stays down on the server until releaseKey is called with the same keysym.
void holdKey(Display* display, const char* keysym) { sendKey(display, keysym, true); }
void releaseKey(Display* display, const char* keysym) { sendKey(display, keysym, false); }

void movePointer(Display* display, int x, int y)
{
    // Screen -1 is the one the pointer is on; the position is absolute.
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XFlush(display);
}

void clickButton(Display* display, unsigned button)
{
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XFlush(display);
}

// Unlike sendKey's events, this one goes straight to the window whatever has the focus, and
// arrives marked as sent by another client (send_event). No modifier is set.
void sendSyntheticKey(Display* display, Window window, const char* keysym, bool press)
{
    XEvent event{};
    XKeyEvent& key = event.xkey;
    key.type = press ? KeyPress : KeyRelease;
    key.display = display;
    key.window = window;
    key.root = DefaultRootWindow(display);
    key.time = CurrentTime;
    key.x = key.x_root = 320;
    key.y = key.y_root = 240;
    key.keycode = keycode(display, keysym);
    key.same_screen = True;
    XSendEvent(display, window, False, press ? KeyPressMask : KeyReleaseMask, &event);
    XFlush(display);
}

// Sends what a window manager does when the user closes a window; the program decides what
// follows. With an empty event mask it goes to the client that created the window.
void requestClose(Display* display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

void paintRoot(Display* display, unsigned long rgb)
{
    const Window root = DefaultRootWindow(display);
    XSetWindowBackground(display, root, rgb);
    // A new background shows only where the window is next cleared or exposed, hence the clear;
    // the sync returns once the server has done it.
    XClearWindow(display, root);
    XSync(display, False);
}
