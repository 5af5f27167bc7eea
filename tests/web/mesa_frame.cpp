// mesa_frame.cpp: draws frames 1 to N of the demo with Mesa's offscreen renderer, after the
// shell's own projection and GL state, and writes frame N as a binary PPM, top row first: the
// picture the browser build must show after the same N frames.
// Usage: mesa_frame N OUTPUT.ppm
#include "app/display.h"
#include "pattern/render.h"

#include <GL/osmesa.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int width = 640;
constexpr int height = 480;
constexpr int bytesPerPixel = 4;

}  // namespace

int main(int argc, char* argv[])
{
    const long frames = argc == 3 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (frames < 1) {
        std::fprintf(stderr, "usage: %s FRAMES OUTPUT.ppm\n", argv[0]);
        return 2;
    }

    OSMesaContext context = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
    std::vector<std::uint8_t> pixels(width * height * bytesPerPixel);
    if (context == nullptr ||
        !OSMesaMakeCurrent(context, pixels.data(), GL_UNSIGNED_BYTE, width, height)) {
        std::fprintf(stderr, "no offscreen Mesa context\n");
        return 1;
    }
    reshape(width, height);
    initGL();
    for (long n = 0; n < frames; ++n)
        renderFrame();
    glFinish();

    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    std::fprintf(out, "P6\n%d %d\n255\n", width, height);
    // GL's row 0 is the bottom of the picture.
    for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < width; ++x)
            std::fwrite(&pixels[(y * width + x) * bytesPerPixel], 1, 3, out);
    const bool written = std::fclose(out) == 0;
    OSMesaDestroyContext(context);
    return written ? 0 : 1;
}
