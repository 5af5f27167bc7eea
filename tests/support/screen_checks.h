// screen_checks.h: what a screenshot of the running program must show.
#pragma once

#include "support/x_server.h"

// A colour the pattern never shows in bulk: paint the root window with it before the program
// starts, and whatever still shows it was not covered.
constexpr unsigned long magenta = 0xff00ff;

// Where on the screen the picture is expected.
struct ScreenArea {
    int x, y, width, height;
};

// The screenshot is 640 x 480, covered by the program (little of `background` left), varied up
// to every edge, and mirror-symmetric about both centre lines within a small tolerance.
void expectCoveredSymmetricPattern(const Screenshot& shot, unsigned long background);

// The same within `area` of a larger screen. A picture the display scaled to the area is
// resampled, which moves sharp bands by a pixel here and there: then each pixel is compared with
// the neighbourhood of its mirror image, and only the share of noticeable differences bounded.
void expectCoveredSymmetricPatternIn(const Screenshot& shot, ScreenArea area,
                                     unsigned long background, bool scaled);
