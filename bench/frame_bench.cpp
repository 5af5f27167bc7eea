// frame_bench.cpp: one whole frame on a real Mesa context at 640 x 480 (offscreen), finished
// with glFinish so that rasterisation counts, against a bench-only reference that draws the
// same quads from client-side vertex arrays: what immediate mode costs on this driver.
#include "app/display.h"
#include "pattern/field.h"
#include "pattern/render.h"

#include <GL/glu.h>
#include <GL/osmesa.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int width = 640;
constexpr int height = 480;
constexpr int quadCount = lastIndex * lastIndex;

struct Corner {
    int dx, dy;
};
struct Pass {
    int firstRow, lastRow, firstColumn, lastColumn;
    Corner corners[4];
};
// Bounds are inclusive and the passes tile the grid without overlap: 64 * 64 + 63 * 63 + 2 * 64 *
// 63 = 16129 quads, exactly quadCount. Their order and starting corners follow renderFrame's
// drawPass calls, so GL splits the quads alike.
const Pass passes[] = {
    {0, 63, 0, 63, {{1, 0}, {1, 1}, {0, 1}, {0, 0}}},
    {64, 126, 64, 126, {{1, 0}, {1, 1}, {0, 1}, {0, 0}}},
    {0, 63, 64, 126, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
    {64, 126, 0, 63, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
};

// setUpContext hands the addresses of both arrays to GL, so they must not be resized afterwards.
std::vector<GLint> positions(quadCount * 4 * 2);
std::vector<GLfloat> colours(quadCount * 4 * 3);

// The same frame as renderFrame, its corners gathered into arrays and drawn in one call.
void renderFrameFromArrays()
{
    updateField();
    glLoadIdentity();
    gluLookAt(0, -96, 0, 0, 0, 0, 0, 0, 1);
    glPushMatrix();
    glRotatef(90, 1, 0, 0);
    glTranslatef(-63.5f, -63.5f, 0);
    GLint* position = positions.data();
    GLfloat* colour = colours.data();
    for (const Pass& pass : passes)
        for (int y = pass.firstRow; y <= pass.lastRow; ++y)
            for (int x = pass.firstColumn; x <= pass.lastColumn; ++x)
                for (const Corner& c : pass.corners) {
                    // Corners are not shared between quads: an inner sample is written four times,
                    // just as renderFrame sends it.
                    const RgbSample& s = field[x + c.dx][y + c.dy];
                    *position++ = x + c.dx;
                    *position++ = y + c.dy;
                    *colour++ = s.r;
                    *colour++ = s.g;
                    *colour++ = s.b;
                }
    glDrawArrays(GL_QUADS, 0, quadCount * 4);
    glPopMatrix();
    advanceFrequencies();
}

// Called on every entry to a drawing benchmark, which the library may repeat while it settles the
// iteration count. The statics create the context and its pixel buffer once and keep the buffer
// alive while the context draws into it; the remaining state is set again.
void setUpContext()
{
    static std::vector<unsigned char> pixels(width * height * 4);
    static OSMesaContext context = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
    if (!context || !OSMesaMakeCurrent(context, pixels.data(), GL_UNSIGNED_BYTE, width, height)) {
        std::fprintf(stderr, "cannot make an OSMesa context current\n");
        std::exit(1);
    }
    // Needs the context current, and renderFrame relies on the projection set here.
    reshape(width, height);
    initGL();
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(2, GL_INT, 0, positions.data());
    glColorPointer(3, GL_FLOAT, 0, colours.data());
}

void BM_ImmediateModeFrame(benchmark::State& state)
{
    setUpContext();
    for (auto _ : state) {
        renderFrame();
        glFinish();
    }
}

void BM_VertexArrayFrame(benchmark::State& state)
{
    setUpContext();
    for (auto _ : state) {
        renderFrameFromArrays();
        glFinish();
    }
}

// Touches no GL, so it needs no context; it shows how much of a frame's time goes into the field.
void BM_FieldUpdateOnly(benchmark::State& state)
{
    for (auto _ : state) {
        updateField();
        advanceFrequencies();
        benchmark::DoNotOptimize(field);
    }
}

// The driver may rasterise on its own threads, which the calling thread's CPU time would miss, so
// whole frames are timed by the wall clock.
BENCHMARK(BM_ImmediateModeFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VertexArrayFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FieldUpdateOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
