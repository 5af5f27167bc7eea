// wlroots_headless.h: a wlroots compositor (sway, labwc) as a desktop of a test's own: its
// headless back end drawn by the pixman renderer, one output, Xwayland for X clients. Its output
// is read with grim and keys are typed with wtype, through its own protocols (screencopy and the
// virtual keyboard). sway refuses to run as root, and labwc runs as its users do: when the tests
// run as root, the compositor, its tools, its bus and the programs in its session run as nobody.
#pragma once

#include "support/desktop.h"
#include "support/display_stacks.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HeadlessWlroots {
public:
    // What starts the compositor: given the folder that is its home and holds its configuration,
    // and a shell command it must run once it is up (which leaves its environment, the Wayland
    // and X displays named there, where the test reads it), writes its configuration there and
    // returns its command line.
    using Configure = std::function<std::vector<std::string>(const std::string& folder,
                                                             const std::string& onceUp)>;

    // `name` names it in messages; its output is expected at this size.
    HeadlessWlroots(std::string name, int width, int height, const Configure& configure);

    const std::map<std::string, std::string>& session() const { return environment; }
    const std::optional<UserIds>& user() const { return compositorUser; }
    // grim's screenshot of the output; throws when it is not of the expected size.
    Screenshot screenshot();
    ScreenArea output() const { return {0, 0, width, height}; }
    void pressKey(const char* keysym);
    bool running() { return compositor->running(); }
    std::string log() const { return compositor->log(); }

private:
    // Starts the compositor; whether it is up with Xwayland, its session's environment complete.
    bool start(const std::vector<std::string>& command);
    // Where the command run once it is up leaves its environment.
    std::string sessionFile() const;
    // A client of the compositor's run to its end, such as grim; throws, with its output, when it
    // fails.
    void runClient(const std::vector<std::string>& arguments);

    std::string name;
    int width, height;
    std::optional<UserIds> compositorUser;
    TemporaryFolder folder;
    SessionBus bus;
    std::unique_ptr<HelperProcess> compositor;
    std::map<std::string, std::string> environment;
};
