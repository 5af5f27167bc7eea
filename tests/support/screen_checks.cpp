// screen_checks.cpp: coverage, variety and symmetry of a screenshot, as gtest expectations, and
// the frame held still to take it of.
#include <gtest/gtest.h>

#include "support/screen_checks.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <set>

namespace {

// The largest channel difference between a pixel and its image across a centre line of the
// area, and the share of pixels that differ at all noticeably.
struct Asymmetry {
    int worst = 0;
    int worstX = 0, worstY = 0;  // where on the screenshot
    double noticeableShare = 0;
};

int channelDistance(const unsigned char* p, const unsigned char* q)
{
    int distance = 0;
    for (int c = 0; c < 3; ++c)
        distance = std::max(distance, std::abs(p[c] - q[c]));
    return distance;
}

// A resampled picture is compared with its mirror image within `slack` pixels each way, which
// takes up where the resampling rounded one side up and the other down.
Asymmetry mirrorAsymmetry(const Screenshot& shot, ScreenArea area, bool acrossVertical,
                          int slack)
{
    Asymmetry a;
    long noticeable = 0;
    const int right = area.x + area.width - 1, bottom = area.y + area.height - 1;
    for (int y = area.y; y <= bottom; ++y)
        for (int x = area.x; x <= right; ++x) {
            const int mirrorX = acrossVertical ? area.x + right - x : x;
            const int mirrorY = acrossVertical ? y : area.y + bottom - y;
            int distance = 255;
            for (int dy = -slack; dy <= slack; ++dy)
                for (int dx = -slack; dx <= slack; ++dx) {
                    const int qx = std::clamp(mirrorX + dx, area.x, right);
                    const int qy = std::clamp(mirrorY + dy, area.y, bottom);
                    distance = std::min(distance, channelDistance(shot.at(x, y), shot.at(qx, qy)));
                }
            if (distance > a.worst) {
                a.worst = distance;
                a.worstX = x;
                a.worstY = y;
            }
            noticeable += distance > 2;
        }
    a.noticeableShare = double(noticeable) / (area.width * area.height);
    return a;
}

// How many pixels of the area show the background, and how many colours it shows, counted up to
// `enough`.
struct AreaColours {
    long background = 0;
    size_t distinct = 0;
};

AreaColours coloursIn(const Screenshot& shot, ScreenArea area, unsigned long background,
                      size_t enough = SIZE_MAX)
{
    AreaColours counted;
    std::set<unsigned long> colours;
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x) {
            const unsigned long colour = shot.colourAt(x, y);
            counted.background += colour == background;
            if (colours.size() < enough)
                colours.insert(colour);
        }
    counted.distinct = colours.size();
    return counted;
}

}  // namespace

void expectCoveredSymmetricPattern(const Screenshot& shot, unsigned long background)
{
    ASSERT_EQ(shot.width, 640);
    ASSERT_EQ(shot.height, 480);
    expectCoveredSymmetricPatternIn(shot, {0, 0, 640, 480}, background, false);
}

void expectCoveredSymmetricPatternIn(const Screenshot& shot, ScreenArea area,
                                     unsigned long background, bool scaled)
{
    ASSERT_LE(area.x + area.width, shot.width);
    ASSERT_LE(area.y + area.height, shot.height);
    const long pixels = long(area.width) * area.height;
    const AreaColours colours = coloursIn(shot, area, background);
    EXPECT_LT(colours.background, pixels / 100);
    EXPECT_GT(colours.distinct, 1000u);

    // Each strip along an edge of the area shows the pattern too, not a border.
    constexpr int strip = 8;
    const int right = area.x + area.width, bottom = area.y + area.height;
    const struct {
        const char* name;
        int x0, y0, x1, y1;
    } edges[] = {{"left", area.x, area.y, area.x + strip, bottom},
                 {"right", right - strip, area.y, right, bottom},
                 {"top", area.x, area.y, right, area.y + strip},
                 {"bottom", area.x, bottom - strip, right, bottom}};
    for (const auto& edge : edges) {
        std::set<unsigned long> edgeColours;
        for (int y = edge.y0; y < edge.y1; ++y)
            for (int x = edge.x0; x < edge.x1; ++x)
                edgeColours.insert(shot.colourAt(x, y));
        EXPECT_GT(edgeColours.size(), 50u) << edge.name;
    }

    for (bool acrossVertical : {true, false}) {
        const Asymmetry a = mirrorAsymmetry(shot, area, acrossVertical, scaled ? 1 : 0);
        const char* line = acrossVertical ? "left-right" : "top-bottom";
        if (!scaled) {
            EXPECT_LE(a.worst, 8) << line << ", at " << a.worstX << "," << a.worstY;
        }
        EXPECT_LT(a.noticeableShare, 0.001) << line << ", worst " << a.worst;
    }
}

bool pictureIn(const Screenshot& shot, ScreenArea area, unsigned long background)
{
    // Past the 1001st colour the rest need not be told apart: this runs on every poll.
    const AreaColours colours = coloursIn(shot, area, background, 1001);
    return colours.background < long(area.width) * area.height / 20 && colours.distinct > 1000;
}

std::optional<Screenshot> heldScreenshot(const std::function<Screenshot()>& take,
                                         RunningProgram& program,
                                         const std::function<bool(const Screenshot&)>& shows,
                                         double seconds)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    const auto inTime = [&] {
        return std::chrono::duration<double>(deadline - Clock::now()).count();
    };
    std::optional<Screenshot> shot;
    const auto shown = [&] {
        shot = take();
        return shows(*shot);
    };
    if (!waitUntil(inTime(), [&] { return shown() || !program.running(); },
                   std::chrono::milliseconds(100)) || !program.running())
        return std::nullopt;
    program.holdEvery(heldFrame);
    constexpr double whileHeld = 3;
    while (inTime() > 0) {
        if (!waitUntil(inTime(), [&] { return program.stopped() || !program.running(); }) ||
            !program.running())
            return std::nullopt;
        // A compositor may still be painting the held frame over the one before; what it shows
        // is taken once two screenshots in a row agree.
        std::optional<Screenshot> before;
        const auto settled = [&] {
            const bool same = shown() && before && before->rgb == shot->rgb;
            before = shot;
            return same;
        };
        if (waitUntil(std::min(whileHeld, inTime()), settled, std::chrono::milliseconds(100)))
            return shot;
        program.resume();
        waitUntil(inTime(), [&] { return !program.stopped(); });
    }
    return std::nullopt;
}

ScreenArea at4By3(const Screenshot& shot)
{
    const int height = std::min(shot.height, shot.width * 3 / 4);
    const int width = height * 4 / 3;
    return {(shot.width - width) / 2, (shot.height - height) / 2, width, height};
}

ScreenArea litArea(const Screenshot& shot)
{
    int left = shot.width, right = -1, top = shot.height, bottom = -1;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            if (shot.colourAt(x, y) != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0)
        return {0, 0, 0, 0};
    return {left, top, right - left + 1, bottom - top + 1};
}

long pixelsOtherThan(const Screenshot& shot, ScreenArea area, unsigned long colour,
                     ScreenArea hole)
{
    long other = 0;
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x) {
            const bool inHole = x >= hole.x && x < hole.x + hole.width && y >= hole.y &&
                                y < hole.y + hole.height;
            other += !inHole && shot.colourAt(x, y) != colour;
        }
    return other;
}
