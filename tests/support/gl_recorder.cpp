// gl_recorder.cpp: defines the GL and GLU functions and records each call with its arguments.
#include "support/gl_recorder.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <initializer_list>

namespace {

// Replaces the GL and GLU entry points with functions that draw nothing and keep no GL state: each
// passes its tag and arguments to record(), which appends them to one list shared by the whole
// process. Tests read that list through glCalls() and empty it with clearGlCalls() between runs.
std::vector<GlCall>& calls()
{
    static std::vector<GlCall> recorded;
    return recorded;
}

void record(GlFunction function, std::initializer_list<double> args = {})
{
    // The empty braces zero all nine slots, so glVertex2i(3, 4) leaves 3, 4 and seven zeros.
    GlCall call{function, {}};
    std::size_t n = 0;
    // Nothing checks n against the array's size: an entry point may pass at most nine values.
    for (double arg : args)
        call.args[n++] = arg;
    calls().push_back(call);
}

}  // namespace

// The reference is to the live list, so later calls show up in it and clearGlCalls() empties it.
const std::vector<GlCall>& glCalls() { return calls(); }
void clearGlCalls() { calls().clear(); }

extern "C" {

void glViewport(GLint x, GLint y, GLsizei width, GLsizei height)
{
    // Integers need the casts, as braces reject narrowing to double.
    record(GlFunction::Viewport, {double(x), double(y), double(width), double(height)});
}
void glMatrixMode(GLenum mode) { record(GlFunction::MatrixMode, {double(mode)}); }
void glLoadIdentity() { record(GlFunction::LoadIdentity); }
void gluPerspective(GLdouble fovy, GLdouble aspect, GLdouble zNear, GLdouble zFar)
{
    record(GlFunction::Perspective, {fovy, aspect, zNear, zFar});
}
void gluLookAt(GLdouble eyeX, GLdouble eyeY, GLdouble eyeZ, GLdouble centerX, GLdouble centerY,
               GLdouble centerZ, GLdouble upX, GLdouble upY, GLdouble upZ)
{
    record(GlFunction::LookAt, {eyeX, eyeY, eyeZ, centerX, centerY, centerZ, upX, upY, upZ});
}
void glPushMatrix() { record(GlFunction::PushMatrix); }
void glPopMatrix() { record(GlFunction::PopMatrix); }
void glRotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z)
{
    // Floats widen exactly: 0.1f is recorded as about 0.1000000015, not 0.1.
    record(GlFunction::Rotate, {angle, x, y, z});
}
void glTranslatef(GLfloat x, GLfloat y, GLfloat z) { record(GlFunction::Translate, {x, y, z}); }
void glClearColor(GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha)
{
    record(GlFunction::ClearColor, {red, green, blue, alpha});
}
void glShadeModel(GLenum mode) { record(GlFunction::ShadeModel, {double(mode)}); }
void glBegin(GLenum mode) { record(GlFunction::Begin, {double(mode)}); }
void glEnd() { record(GlFunction::End); }
void glColor3f(GLfloat red, GLfloat green, GLfloat blue)
{
    record(GlFunction::Color, {red, green, blue});
}
void glVertex2i(GLint x, GLint y) { record(GlFunction::Vertex, {double(x), double(y)}); }

}  // extern "C"
