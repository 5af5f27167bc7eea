// screen_checks.h: what a screenshot of the running program must show.
#pragma once

#include "support/x_server.h"

// A colour the pattern never shows in bulk: paint the root window with it before the program
// starts, and whatever still shows it was not covered.
constexpr unsigned long magenta = 0xff00ff;

// The screenshot is 640 x 480, covered by the program (little of `background` left), varied up
// to every edge, and mirror-symmetric about both centre lines within a small tolerance.
void expectCoveredSymmetricPattern(const Screenshot& shot, unsigned long background);
