// render_trace_test.cpp: the exact GL call stream of a frame, recorded in place of GL.
#include "pattern/field.h"
#include "pattern/render.h"
#include "support/gl_recorder.h"
#include "support/pattern_reference.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Builds the exact list of GL calls a frame should make and compares it with what the recorder
// captured while renderFrame ran. The expected list comes from the pass table and the reference
// formula, so it shares no drawing code with the renderer. The recorded calls and the three colour
// frequencies are global state: the fixture resets both before each test, and a test that draws
// again clears the calls first. Further tests check properties of the stream on their own, such as
// pass sizes, coordinate range and colour limits.
struct Corner {
    int dx, dy;
};

// Row and column bounds are inclusive, so 0 to 63 is 64 quads and 64 to 126 is 63.
struct Pass {
    const char* name;
    int firstRow, lastRow, firstColumn, lastColumn;
    Corner corners[4];
};

// The four passes in drawing order, each a rectangle of quads and the order of a quad's corners.
const Pass passes[] = {
    {"A lower left", 0, 63, 0, 63, {{1, 0}, {1, 1}, {0, 1}, {0, 0}}},
    {"B upper right", 64, 126, 64, 126, {{1, 0}, {1, 1}, {0, 1}, {0, 0}}},
    {"C lower right", 0, 63, 64, 126, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
    {"D upper left", 64, 126, 0, 63, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
};

// Argument slots not given stay zero. expectStream compares every slot, so a recorded call must
// hold zeros there too.
GlCall call(GlFunction function, std::vector<double> args = {})
{
    GlCall c{function, {}};
    for (std::size_t n = 0; n < args.size(); ++n)
        c.args[n] = args[n];
    return c;
}

// The whole stream one frame must produce, with each corner's colour taken from the closed form
// at the given frequencies.
std::vector<GlCall> expectedFrame(float red, float green, float blue)
{
    // The grid runs from 0 to 127, so the shift by -63.5 centres it on the origin, and the turn
    // about x stands it upright before the eye on the negative y axis. Corner (127, 127) becomes
    // (63.5, 63.5, 0), then (63.5, 0, 63.5).
    std::vector<GlCall> frame = {
        call(GlFunction::LoadIdentity),
        call(GlFunction::LookAt, {0, -96, 0, 0, 0, 0, 0, 0, 1}),
        call(GlFunction::PushMatrix),
        call(GlFunction::Rotate, {90, 1, 0, 0}),
        call(GlFunction::Translate, {-63.5, -63.5, 0}),
    };
    for (const Pass& pass : passes) {
        frame.push_back(call(GlFunction::Begin, {GL_QUADS}));
        for (int y = pass.firstRow; y <= pass.lastRow; ++y) {
            for (int x = pass.firstColumn; x <= pass.lastColumn; ++x) {
                for (const Corner& corner : pass.corners) {
                    const int cx = x + corner.dx, cy = y + corner.dy;
                    const int product = reference::product(cx, cy);
                    // Colour precedes its vertex because GL gives a vertex the colour current when
                    // it is issued.
                    frame.push_back(call(GlFunction::Color,
                                         {reference::wave(product, red),
                                          reference::wave(product, green),
                                          reference::wave(product, blue)}));
                    frame.push_back(call(GlFunction::Vertex, {double(cx), double(cy)}));
                }
            }
        }
        frame.push_back(call(GlFunction::End));
    }
    frame.push_back(call(GlFunction::PopMatrix));
    return frame;
}

// Reports the first call that differs, so a fault shows as one readable line.
void expectStream(const std::vector<GlCall>& actual, const std::vector<GlCall>& expected)
{
    // The sizes must match before the loop indexes both lists. A failed assertion here returns
    // from this helper only; the calling test carries on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t n = 0; n < actual.size(); ++n) {
        ASSERT_EQ(actual[n].function, expected[n].function) << "call " << n;
        for (std::size_t a = 0; a < expected[n].args.size(); ++a)
            ASSERT_EQ(actual[n].args[a], expected[n].args[a]) << "call " << n << " argument " << a;
    }
}

class RenderFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        reference::restartFrequencies();
        clearGlCalls();
    }
};

TEST_F(RenderFrame, FirstTwoFramesAreTheExactStreamAndFrequenciesAdvanceAfterDrawing)
{
    renderFrame();
    expectStream(glCalls(), expectedFrame(0.66f, 0.33f, 0.0f));
    // The sums are done in float, as exact equality needs the same rounding as the renderer's own
    // step.
    EXPECT_EQ(redFrequency, 0.66f + 0.128f);
    EXPECT_EQ(greenFrequency, 0.33f + 0.128f);
    EXPECT_EQ(blueFrequency, 0.128f);

    clearGlCalls();
    renderFrame();
    expectStream(glCalls(), expectedFrame(0.66f + 0.128f, 0.33f + 0.128f, 0.128f));
}

TEST_F(RenderFrame, FirstFrameSendsNoBlue)
{
    renderFrame();
    int colours = 0;
    for (const GlCall& c : glCalls()) {
        if (c.function == GlFunction::Color) {
            ++colours;
            ASSERT_EQ(c.args[2], 0.0);
        }
    }
    // Guards against an empty stream, for which the loop above would pass without checking a
    // colour.
    EXPECT_EQ(colours, 127 * 127 * 4);
}

TEST_F(RenderFrame, FourPassesOfQuadsWithinTheGrid)
{
    renderFrame();
    std::vector<int> quadsPerPass;
    int vertices = 0;
    // Tracks whether a Begin is open, so nested or unmatched pairs and vertices outside a pair
    // fail. A last pass left open is never pushed, and the final count then shows it missing.
    bool inside = false;
    for (const GlCall& c : glCalls()) {
        switch (c.function) {
        case GlFunction::Begin:
            ASSERT_FALSE(inside);
            ASSERT_EQ(c.args[0], GL_QUADS);
            inside = true;
            vertices = 0;
            break;
        case GlFunction::End:
            ASSERT_TRUE(inside);
            ASSERT_EQ(vertices % 4, 0);
            quadsPerPass.push_back(vertices / 4);
            inside = false;
            break;
        case GlFunction::Vertex:
            ASSERT_TRUE(inside);
            ASSERT_GE(c.args[0], 0);
            // The last quad starts at 126 and its far corner adds one, so 127 is the highest
            // coordinate.
            ASSERT_LE(c.args[0], 127);
            ASSERT_GE(c.args[1], 0);
            ASSERT_LE(c.args[1], 127);
            ++vertices;
            break;
        default:
            break;
        }
    }
    // Rows times columns in drawing order; together they make 127 * 127 quads, so the passes tile
    // the grid without overlap.
    EXPECT_EQ(quadsPerPass, (std::vector<int>{64 * 64, 63 * 63, 64 * 63, 63 * 64}));
}

// Late in a run the samples swing through negative values; they reach GL unclamped.
TEST_F(RenderFrame, NegativeSamplesReachGlAsTheyAre)
{
    redFrequency = greenFrequency = blueFrequency = 50.0f;
    renderFrame();
    bool sawNegative = false;
    for (const GlCall& c : glCalls()) {
        if (c.function == GlFunction::Color) {
            for (int n = 0; n < 3; ++n) {
                ASSERT_GE(c.args[n], -1.0);
                ASSERT_LE(c.args[n], 1.0);
                sawNegative = sawNegative || c.args[n] < 0;
            }
        }
    }
    EXPECT_TRUE(sawNegative);
    // The frequencies have already advanced past 50 by now, so the expected frame is built from
    // the literal values.
    expectStream(glCalls(), expectedFrame(50.0f, 50.0f, 50.0f));
}

}  // namespace

namespace {

// Near 2^22 each step rounds to a whole ulp until the frequencies stop; the colours stay finite
// and within [-1, 1] all the way.
TEST_F(RenderFrame, FrequenciesNearTwoToTheTwentySecondStopWithFiniteColours)
{
    // Below 2^22 floats lie 0.25 apart, and a step of 0.128 is just over half of that, so it
    // rounds up to 0.25. From 2^22 on they lie 0.5 apart and the step rounds away to nothing. Red
    // thus needs 8 frames to arrive and green 2, well within the 20 drawn.
    const float stop = 4194304.0f;
    redFrequency = stop - 2.0f;
    greenFrequency = stop - 0.5f;
    blueFrequency = stop;
    for (int frame = 0; frame < 20; ++frame) {
        clearGlCalls();
        renderFrame();
        for (const GlCall& c : glCalls()) {
            if (c.function != GlFunction::Color)
                continue;
            for (int n = 0; n < 3; ++n) {
                ASSERT_TRUE(std::isfinite(c.args[n]));
                ASSERT_GE(c.args[n], -1.0);
                ASSERT_LE(c.args[n], 1.0);
            }
        }
    }
    EXPECT_EQ(redFrequency, stop);
    EXPECT_EQ(greenFrequency, stop);
    EXPECT_EQ(blueFrequency, stop);
}

}  // namespace
