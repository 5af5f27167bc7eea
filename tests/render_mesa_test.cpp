// render_mesa_test.cpp: frames drawn by Mesa's software renderer into a 640 x 480 offscreen
// buffer, after the shell's own projection and GL state.
#include "app/display.h"
#include "pattern/field.h"
#include "pattern/render.h"
#include "support/pattern_reference.h"

#include <GL/osmesa.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr int width = 640;
constexpr int height = 480;

struct Pixel {
    std::uint8_t r, g, b, a;
};

int channelDistance(const Pixel& p, const Pixel& q)
{
    return std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
}

class MesaFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        reference::restartFrequencies();
        context = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
        ASSERT_NE(context, nullptr);
        pixels.assign(width * height, sentinel);
        ASSERT_TRUE(OSMesaMakeCurrent(context, pixels.data(), GL_UNSIGNED_BYTE, width, height));
        reshape(width, height);
        initGL();
    }
    void TearDown() override { OSMesaDestroyContext(context); }

    void render(int frames)
    {
        for (int n = 0; n < frames; ++n)
            renderFrame();
        glFinish();
    }

    // Row 0 is the bottom of the picture.
    const Pixel& at(int x, int y) const { return pixels[y * width + x]; }

    // The largest channel difference between a pixel and its image across a centre line.
    int worstMirrorDistance(bool acrossVertical) const
    {
        int worst = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const Pixel& image = acrossVertical ? at(width - 1 - x, y) : at(x, height - 1 - y);
                worst = std::max(worst, channelDistance(at(x, y), image));
            }
        return worst;
    }

    // Nothing draws this colour; a pixel still holding it was not covered by the frame.
    static constexpr Pixel sentinel{255, 0, 255, 255};
    OSMesaContext context = nullptr;
    std::vector<Pixel> pixels;
};

TEST_F(MesaFrame, FirstFrameCoversTheWholeView)
{
    render(1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(at(x, y).b, 0) << "uncovered pixel at " << x << "," << y;
}

TEST_F(MesaFrame, CentreShowsTheClampedCentralSample)
{
    // The pixels around the centre lie inside the quad that spans both centre lines, whose four
    // corners all hold the central sample.
    const auto expected = [](float value) { return std::clamp(value, 0.0f, 1.0f) * 255.0f; };
    int rendered = 0;
    for (int frame : {0, 1, 40}) {
        SCOPED_TRACE(frame);
        render(frame - rendered);
        const float red = redFrequency, green = greenFrequency, blue = blueFrequency;
        render(1);
        rendered = frame + 1;
        const int product = 63 * 63;
        for (int y : {height / 2 - 1, height / 2})
            for (int x : {width / 2 - 1, width / 2}) {
                const Pixel& p = at(x, y);
                EXPECT_NEAR(p.r, expected(reference::wave(product, red)), 1.0);
                EXPECT_NEAR(p.g, expected(reference::wave(product, green)), 1.0);
                EXPECT_NEAR(p.b, expected(reference::wave(product, blue)), 1.0);
            }
    }
}

TEST_F(MesaFrame, PictureIsMirrorSymmetricAboutBothCentreLines)
{
    for (int frames : {1, 50, 200}) {
        SCOPED_TRACE(frames);
        render(frames);
        EXPECT_LE(worstMirrorDistance(true), 2);
        EXPECT_LE(worstMirrorDistance(false), 2);
    }
}

TEST_F(MesaFrame, PatternChangesFromFrameToFrame)
{
    render(1);
    const std::vector<Pixel> first = pixels;
    render(10);
    int changed = 0;
    for (std::size_t n = 0; n < pixels.size(); ++n)
        changed += channelDistance(pixels[n], first[n]) > 8;
    EXPECT_GT(changed, width * height / 4);
}

}  // namespace
