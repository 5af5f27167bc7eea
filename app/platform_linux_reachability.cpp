// platform_linux_reachability.cpp: why an X or Wayland display that the environment names cannot
// be opened, read off its name and the sockets where its server would listen.
#include "app/platform_linux.h"

#include <xcb/xcb.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char notADisplayName[] = "the name is not a display";
const char nothingAnswers[] = "nothing answers there";
const char connectionRefused[] = "the server refused the connection";
const char noSuchScreen[] = "the server has no such screen";
const char notASocket[] = "the name is not a socket";
const char nameTooLong[] = "the name is too long for a socket";
const char noRuntimeDirectory[] = "XDG_RUNTIME_DIR, where its socket would be, is not set";

// Where X clients look for display N: a local socket of this name (also in the abstract
// namespace), or TCP port 6000 + N.
const char localSocketPrefix[] = "/tmp/.X11-unix/X";
constexpr int firstTcpPort = 6000;
constexpr int answerTimeoutMilliseconds = 1000;

bool connects(int family, const sockaddr* address, socklen_t length)
{
    const int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool connected = connect(fd, address, length) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd waiting{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        connected = poll(&waiting, 1, answerTimeoutMilliseconds) == 1 &&
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    close(fd);
    return connected;
}

bool localSocketAnswers(const std::string& path, bool abstract)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;  // an abstract name starts with a null byte
    if (offset + path.size() >= sizeof address.sun_path)
        return false;
    path.copy(address.sun_path + offset, path.size());
    const socklen_t length = offsetof(sockaddr_un, sun_path) + offset + path.size() + !abstract;
    return connects(AF_UNIX, reinterpret_cast<sockaddr*>(&address), length);
}

bool tcpPortAnswers(const std::string& host, int port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    bool answered = false;
    for (const addrinfo* address = found; address && !answered; address = address->ai_next)
        answered = connects(address->ai_family, address->ai_addr, address->ai_addrlen);
    freeaddrinfo(found);
    return answered;
}

// Whether anything accepts a connection where X clients look for this display: the local
// socket when no host (or "unix") is named, else, or when there is no local socket, the TCP port.
bool somethingAnswers(const std::string& host, int number)
{
    const bool local = host.empty() || host == "unix";
    if (local) {
        const std::string path = localSocketPrefix + std::to_string(number);
        if (localSocketAnswers(path, true) || localSocketAnswers(path, false))
            return true;
        if (!host.empty())
            return false;
    }
    return tcpPortAnswers(local ? "localhost" : host, firstTcpPort + number);
}

// Whether the server DISPLAY names has no screen of the number the name asks for; xcb says so
// where Xlib only fails.
bool screenMissing()
{
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    const bool missing = xcb_connection_has_error(connection) == XCB_CONN_CLOSED_INVALID_SCREEN;
    xcb_disconnect(connection);
    return missing;
}

}  // namespace

// Only the name and the sockets are looked at, and a second connection made only for a screen
// other than the first, which every server has: a refusing server's reason, which Xlib prints
// on standard error, would appear twice.
const char* xDisplayUnreachableCause()
{
    char* host = nullptr;
    int number = 0, screen = 0;
    if (!xcb_parse_display(std::getenv("DISPLAY"), &host, &number, &screen))
        return notADisplayName;
    const bool answered = somethingAnswers(host, number);
    std::free(host);
    if (!answered)
        return nothingAnswers;
    return screen > 0 && screenMissing() ? noSuchScreen : connectionRefused;
}

// As libwayland reads WAYLAND_DISPLAY: an absolute path names the socket itself, any other name
// a socket in XDG_RUNTIME_DIR.
const char* waylandDisplayUnreachableCause()
{
    const std::string name = std::getenv("WAYLAND_DISPLAY");
    std::string path = name;
    if (name.front() != '/') {
        const char* runtimeDirectory = std::getenv("XDG_RUNTIME_DIR");
        if (runtimeDirectory == nullptr || *runtimeDirectory != '/')
            return noRuntimeDirectory;
        path = std::string(runtimeDirectory) + "/" + name;
    }
    if (path.size() >= sizeof sockaddr_un::sun_path)
        return nameTooLong;
    struct stat status {};
    if (stat(path.c_str(), &status) == 0 && !S_ISSOCK(status.st_mode))
        return notASocket;
    return localSocketAnswers(path, false) ? nullptr : nothingAnswers;
}
