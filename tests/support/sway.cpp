// sway.cpp: sway's configuration for a test's own desktop.
#include "support/sway.h"

#include <cstdio>
#include <fstream>

namespace {

// Every output (there is one) of the given size with a magenta background, no bar, Xwayland
// started when a client first connects to it; once up, sway runs its `exec` lines.
const char configuration[] = R"(output * resolution %dx%d position 0 0 background #%06lx solid_color
xwayland enable
exec %s
)";

}  // namespace

SwayDesktop::SwayDesktop(int width, int height)
    : sway("sway", width, height, [&](const std::string& folder, const std::string& onceUp) {
          char text[sizeof configuration + 400];
          std::snprintf(text, sizeof text, configuration, width, height, magenta, onceUp.c_str());
          std::ofstream(folder + "/config") << text;
          return std::vector<std::string>{"sway", "--config", folder + "/config"};
      })
{
}
