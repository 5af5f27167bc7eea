// screen_checks.h: what a screenshot of the running program must show, and a frame held still
// to take it of.
#pragma once

#include "support/program.h"
#include "support/x_server.h"

#include <functional>
#include <optional>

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

// Whether the area shows a picture: the background in hardly any of it, and many colours, not
// the one of a black cover or a compositor's own background.
bool pictureIn(const Screenshot& shot, ScreenArea area, unsigned long background);

// How many pixels of `area` are not `colour`, leaving out `hole`.
long pixelsOtherThan(const Screenshot& shot, ScreenArea area, unsigned long colour,
                     ScreenArea hole = {0, 0, 0, 0});

// The smallest area that holds every pixel of the screenshot that is not black; empty where all
// of it is black.
ScreenArea litArea(const Screenshot& shot);

// The largest area of 4:3 in the middle of the screen, where a display that scales the picture
// shows it.
ScreenArea at4By3(const Screenshot& shot);

// A pointer a display draws over the picture's surroundings is allowed for in such a count.
constexpr long pointerPixels = 32 * 32;

// The picture is looked at in a frame held still, one whose number heldFrame divides, once it
// shows in its place. Screenshots of a running program catch any frame, and frames far on show
// finer bands than the rasteriser places symmetrically.
constexpr long heldFrame = 40;

// Waits until the running program's picture, as `take` shoots the screen, satisfies `shows`,
// then takes screenshots of each frame it holds from then on until one does too, two
// screenshots in a row alike, and returns that one, the program held still until the test
// releases it; nothing if none does in `seconds`. A compositor can be a frame late, so a held
// frame may not show; after a while the program goes on to the next one.
std::optional<Screenshot> heldScreenshot(const std::function<Screenshot()>& take,
                                         RunningProgram& program,
                                         const std::function<bool(const Screenshot&)>& shows,
                                         double seconds);
