// emscripten_fixes.cpp: where emscripten's SDL and GLU emulation differ from the real libraries
// in a way the demo would show, the browser build links these in their place.
#include <SDL.h>
#include <emscripten.h>
#include <emscripten/html5.h>
#include <GL/gl.h>

#include <cmath>

extern "C" {

SDL_Surface* __real_SDL_SetVideoMode(int width, int height, int depth, Uint32 flags);

}  // extern "C"

namespace {

// emscripten's GL_QUADS emulation cuts every quad into two triangles along the diagonal from its
// first corner; Mesa, whose frames the browser's must equal, cuts along the diagonal from its
// second corner to its fourth. The pattern's bands follow the cut, so the browser cuts the same
// way: these indices replace the emulation's own list of quad triangles.
EM_JS(void, cutQuadsLikeMesa, (), {
    var indices = new Uint16Array(GL.MAX_TEMP_BUFFER_SIZE >> 1);
    var cut = [0, 1, 3, 1, 2, 3];
    for (var i = 0; i < indices.length; ++i)
        indices[i] = 4 * Math.floor(i / 6) + cut[i % 6];
    GLctx.bindBuffer(GLctx.ELEMENT_ARRAY_BUFFER, GL.currentContext.tempQuadIndexBuffer);
    GLctx.bufferData(GLctx.ELEMENT_ARRAY_BUFFER, indices, GLctx.STATIC_DRAW);
    GLctx.bindBuffer(GLctx.ELEMENT_ARRAY_BUFFER, null);
});

}  // namespace

extern "C" {

// emscripten's SDL_SetVideoMode hands back a surface even when the browser gives it no WebGL
// context; the real one fails. This one fails too, so that the shell reports it.
SDL_Surface* __wrap_SDL_SetVideoMode(int width, int height, int depth, Uint32 flags)
{
    SDL_Surface* surface = __real_SDL_SetVideoMode(width, height, depth, flags);
    if (surface == nullptr || !(flags & SDL_OPENGL))
        return surface;
    if (emscripten_webgl_get_current_context() == 0) {
        SDL_FreeSurface(surface);
        // SDL_GetError hands back this pointer; the text lives as long as the program.
        static const char noWebGl[] = "this browser gives the page no WebGL";
        EM_ASM({ SDL.errorMessage = $0; }, noWebGl);
        return nullptr;
    }
    cutQuadsLikeMesa();
    return surface;
}

// emscripten's SDL_Quit has nothing to release for this program and only prints a note of its
// own to standard output, which the page shows as the program's.
void __wrap_SDL_Quit() {}

// emscripten's gluLookAt hands its arguments to its matrix library in the wrong order and leaves
// the current matrix as it was. This is GLU's own construction, in GLU's own single precision:
// the unit vectors of the view's side, up and backward directions as the rows of a rotation,
// then the eye moved to the origin.
void gluLookAt(double eyeX, double eyeY, double eyeZ, double centreX, double centreY,
               double centreZ, double upX, double upY, double upZ)
{
    struct Vector {
        float x, y, z;
    };
    const auto normalised = [](Vector v) {
        const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        if (length == 0.0f)
            return v;
        return Vector{v.x / length, v.y / length, v.z / length};
    };
    const auto cross = [](Vector a, Vector b) {
        return Vector{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };

    const Vector forward = normalised({static_cast<float>(centreX - eyeX),
                                       static_cast<float>(centreY - eyeY),
                                       static_cast<float>(centreZ - eyeZ)});
    const Vector up = {static_cast<float>(upX), static_cast<float>(upY), static_cast<float>(upZ)};
    const Vector side = normalised(cross(forward, up));
    const Vector trueUp = cross(side, forward);

    // Column-major, as GL takes it: the three directions are the matrix's first three rows.
    const GLfloat rotation[16] = {
        side.x, trueUp.x, -forward.x, 0,
        side.y, trueUp.y, -forward.y, 0,
        side.z, trueUp.z, -forward.z, 0,
        0,      0,        0,          1,
    };
    glMultMatrixf(rotation);
    glTranslated(-eyeX, -eyeY, -eyeZ);
}

}  // extern "C"
