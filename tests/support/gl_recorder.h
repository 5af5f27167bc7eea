// gl_recorder.h: a recording stand-in for the GL and GLU entry points the program calls.
// A test binary links it instead of a GL library, so a call it does not record cannot link.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

enum class GlFunction {
    Viewport, MatrixMode, LoadIdentity, Perspective, LookAt, PushMatrix, PopMatrix, Rotate,
    Translate, ClearColor, ShadeModel, Begin, End, Color, Vertex,
};

struct GlCall {
    GlFunction function;
    std::array<double, 9> args;  // every argument type the program passes is exact as a double
};

// Every call since the last clearGlCalls(), in order.
const std::vector<GlCall>& glCalls();
void clearGlCalls();
