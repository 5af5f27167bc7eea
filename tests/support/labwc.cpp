// labwc.cpp: labwc's configuration folder for a test's own desktop: nothing but the autostart
// script, which labwc runs once it is up.
#include "support/labwc.h"

#include <filesystem>
#include <fstream>
#include <string_view>

bool LabwcDesktop::installed() { return !std::string_view(LUMEVRA_LABWC).empty(); }

LabwcDesktop::LabwcDesktop()
    : labwc("labwc", width, height, [](const std::string& folder, const std::string& onceUp) {
          const std::string configuration = folder + "/labwc";
          std::filesystem::create_directories(configuration);
          std::ofstream(configuration + "/autostart") << onceUp << "\n";
          return std::vector<std::string>{"labwc", "--config-dir", configuration};
      })
{
}
