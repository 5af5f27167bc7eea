// screen_checks.cpp: coverage, variety and symmetry of a screenshot, as gtest expectations.
#include <gtest/gtest.h>

#include "support/screen_checks.h"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace {

// The largest channel difference between a pixel and its image across a centre line, over the
// whole screen, and the share of pixels that differ at all noticeably.
struct Asymmetry {
    int worst = 0;
    double noticeableShare = 0;
};

Asymmetry mirrorAsymmetry(const Screenshot& shot, bool acrossVertical)
{
    Asymmetry a;
    long noticeable = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const unsigned char* p = shot.at(x, y);
            const unsigned char* q = acrossVertical ? shot.at(shot.width - 1 - x, y)
                                                    : shot.at(x, shot.height - 1 - y);
            int distance = 0;
            for (int c = 0; c < 3; ++c)
                distance = std::max(distance, std::abs(p[c] - q[c]));
            a.worst = std::max(a.worst, distance);
            noticeable += distance > 2;
        }
    a.noticeableShare = double(noticeable) / (shot.width * shot.height);
    return a;
}

}  // namespace

void expectCoveredSymmetricPattern(const Screenshot& shot, unsigned long background)
{
    ASSERT_EQ(shot.width, 640);
    ASSERT_EQ(shot.height, 480);
    long uncovered = 0;
    std::set<unsigned> colours;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const unsigned char* p = shot.at(x, y);
            uncovered += static_cast<unsigned long>(p[0] << 16 | p[1] << 8 | p[2]) == background;
            colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
        }
    EXPECT_LT(uncovered, 640 * 480 / 100);
    EXPECT_GT(colours.size(), 1000u);

    // Each strip along an edge of the screen shows the pattern too, not a border.
    const struct {
        const char* name;
        int x0, y0, x1, y1;
    } edges[] = {{"left", 0, 0, 8, 480},
                 {"right", 632, 0, 640, 480},
                 {"top", 0, 0, 640, 8},
                 {"bottom", 0, 472, 640, 480}};
    for (const auto& edge : edges) {
        std::set<unsigned> edgeColours;
        for (int y = edge.y0; y < edge.y1; ++y)
            for (int x = edge.x0; x < edge.x1; ++x) {
                const unsigned char* p = shot.at(x, y);
                edgeColours.insert(p[0] << 16 | p[1] << 8 | p[2]);
            }
        EXPECT_GT(edgeColours.size(), 50u) << edge.name;
    }

    for (bool acrossVertical : {true, false}) {
        const Asymmetry a = mirrorAsymmetry(shot, acrossVertical);
        EXPECT_LE(a.worst, 8) << (acrossVertical ? "left-right" : "top-bottom");
        EXPECT_LT(a.noticeableShare, 0.001) << (acrossVertical ? "left-right" : "top-bottom");
    }

}
