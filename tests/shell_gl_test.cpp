// shell_gl_test.cpp: the projection and fixed GL state the shell sets, recorded in place of GL.
#include "app/display.h"
#include "support/gl_recorder.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <ostream>

namespace {

// Checks the GL calls that reshape and initGL make, in order and with exact arguments, using the
// call recorder. Each size in the table carries the viewport height and aspect ratio expected for
// it, so the zero-height case is plain data. The recorder is shared, so each test clears it before
// calling the shell, and checks the call count before indexing.
struct Size {
    int width, height;
    int viewportHeight;
    double aspect;
};

// GoogleTest finds this by argument type and uses it to show a parameter as, say, 640x480 instead
// of raw bytes.
void PrintTo(const Size& size, std::ostream* out) { *out << size.width << "x" << size.height; }

class Reshape : public ::testing::TestWithParam<Size> {};

TEST_P(Reshape, SetsViewportAndPerspectiveThenLeavesModelViewCurrent)
{
    const Size& size = GetParam();
    clearGlCalls();
    reshape(size.width, size.height);

    const auto& calls = glCalls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].function, GlFunction::Viewport);
    EXPECT_EQ(calls[0].args[0], 0);
    EXPECT_EQ(calls[0].args[1], 0);
    EXPECT_EQ(calls[0].args[2], size.width);
    EXPECT_EQ(calls[0].args[3], size.viewportHeight);
    EXPECT_EQ(calls[1].function, GlFunction::MatrixMode);
    EXPECT_EQ(calls[1].args[0], GL_PROJECTION);
    EXPECT_EQ(calls[2].function, GlFunction::LoadIdentity);
    EXPECT_EQ(calls[3].function, GlFunction::Perspective);
    EXPECT_EQ(calls[3].args[0], 45.0);
    EXPECT_EQ(calls[3].args[1], size.aspect);
    // This is 0.1f widened to double; a plain 0.1 would not compare equal.
    EXPECT_EQ(calls[3].args[2], 0.10000000149011612);
    EXPECT_EQ(calls[3].args[3], 512.0);
    // A frame begins with LoadIdentity and sets no matrix mode itself, so it relies on the
    // model-view matrix being left current here.
    EXPECT_EQ(calls[4].function, GlFunction::MatrixMode);
    EXPECT_EQ(calls[4].args[0], GL_MODELVIEW);
    EXPECT_EQ(calls[5].function, GlFunction::LoadIdentity);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Reshape,
                         ::testing::Values(Size{640, 480, 480, 640.0 / 480.0},
                                           Size{640, 0, 1, 640.0},  // zero height taken as one
                                           Size{300, 700, 700, 300.0 / 700.0}));

TEST(InitGL, SetsBlackClearColourAndSmoothShadingOnly)
{
    clearGlCalls();
    initGL();
    const auto& calls = glCalls();
    // An exact count also rules out extra recorded state changes.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].function, GlFunction::ClearColor);
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(calls[0].args[n], 0.0);
    EXPECT_EQ(calls[1].function, GlFunction::ShadeModel);
    EXPECT_EQ(calls[1].args[0], GL_SMOOTH);
}

}  // namespace
