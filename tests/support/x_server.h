// x_server.h: a private Xvfb server for tests that open a display, and the X-side helpers they
// use to look at and talk to the program's window.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <sys/types.h>
#include <vector>

// How to start an X server that reports its display number on the descriptor -displayfd names.
struct XServerCommand {
    std::vector<std::string> arguments;  // the server and its options, -displayfd left out
    std::string log = "/dev/null";       // where its standard output and error go
    bool connect = true;  // false: the test does not connect (a server that refuses it)
};

// Xvfb with one screen of this size at 24 bits.
XServerCommand xvfbCommand(int width, int height);
// Xvfb that admits only clients holding the cookie it is given in `authorityFile`, written
// here; no client of the tests has it, so the server refuses them all.
XServerCommand xvfbRefusingClients(const std::string& authorityFile);

class PrivateXServer {
public:
    // Starts Xvfb on a free display with one 640 x 480 x 24 screen and connects to it.
    PrivateXServer();
    // Starts this server on a free display and connects to it; throws, with the server's log,
    // when it does not come up.
    explicit PrivateXServer(const XServerCommand& command);
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    const std::string& name() const { return displayName; }
    Display* display() const { return connection; }  // null for a server the test stays out of

    // Ends the server at once, as if the display were lost; the connection is dropped first.
    void kill();

private:
    pid_t pid = -1;
    std::string displayName;
    Display* connection = nullptr;
};

struct WindowInfo {
    Window id;
    bool viewable;
    int x, y, width, height;
    std::string name, iconName;
};

// Top-level windows with a WM_NAME of `name`.
std::vector<WindowInfo> windowsNamed(Display* display, const std::string& name);

// A screenshot of the whole root window as 8-bit RGB triples, row 0 at the top.
struct Screenshot {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* at(int x, int y) const { return &rgb[3 * (y * width + x)]; }
    // The pixel as 0xRRGGBB, the form paintRoot takes.
    unsigned long colourAt(int x, int y) const
    {
        const unsigned char* p = at(x, y);
        return static_cast<unsigned long>(p[0]) << 16 | p[1] << 8 | p[2];
    }
};
Screenshot takeScreenshot(Display* display);
// A screenshot from a binary PPM with 8-bit samples (as grim and qemu write them); throws, naming
// `source`, where the bytes are not one.
Screenshot screenshotFromPpm(const std::string& bytes, const std::string& source);

// Input through XTest, as a user would give it.
void pressKey(Display* display, const char* keysym);
void releaseKey(Display* display, const char* keysym);
void holdKey(Display* display, const char* keysym);
void movePointer(Display* display, int x, int y);
void clickButton(Display* display, unsigned button);

// A key event sent with XSendEvent to `window`. Unlike XTest, it can deliver a release of a key
// that is up.
void sendSyntheticKey(Display* display, Window window, const char* keysym, bool press);

// The window system's close request: WM_PROTOCOLS / WM_DELETE_WINDOW to `window`.
void requestClose(Display* display, Window window);

// Paints the root window in one colour, so that any part of it left uncovered shows.
void paintRoot(Display* display, unsigned long rgb);
