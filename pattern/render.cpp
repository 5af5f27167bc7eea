// render.cpp: places the camera and draws the field as smooth-shaded quads.
#include "pattern/render.h"

#include "pattern/field.h"

#include <GL/gl.h>
#include <GL/glu.h>

namespace {

struct Corner {
    int dx, dy;
};

// Corner orders of a quad, both counter-clockwise as seen from the eye. The two halves of the
// grid start their quads at different corners so that GL's split of each quad into triangles
// mirrors across the centre lines, keeping the picture symmetric.
constexpr Corner fromLowerRight[4] = {{1, 0}, {1, 1}, {0, 1}, {0, 0}};
constexpr Corner fromLowerLeft[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

constexpr int lastQuad = lastIndex - 1;
constexpr int lastQuadOfLowerHalf = quadrantSize - 1;

constexpr double eyeDistance = 96;
constexpr float gridCentre = lastIndex / 2.0f;

void drawPass(int firstRow, int lastRow, int firstColumn, int lastColumn,
              const Corner (&corners)[4])
{
    glBegin(GL_QUADS);
    for (int y = firstRow; y <= lastRow; ++y) {
        for (int x = firstColumn; x <= lastColumn; ++x) {
            for (const Corner& corner : corners) {
                const int cx = x + corner.dx;
                const int cy = y + corner.dy;
                const RgbSample& sample = field[cx][cy];
                glColor3f(sample.r, sample.g, sample.b);
                glVertex2i(cx, cy);
            }
        }
    }
    glEnd();
}

}  // namespace

void renderFrame()
{
    updateField();

    // The grid stands upright in front of the eye and is larger than the view, so it covers the
    // whole display and no clear is needed.
    glLoadIdentity();
    gluLookAt(0, -eyeDistance, 0, 0, 0, 0, 0, 0, 1);
    glPushMatrix();
    glRotatef(90, 1, 0, 0);
    glTranslatef(-gridCentre, -gridCentre, 0);

    const int upper = quadrantSize;
    drawPass(0, lastQuadOfLowerHalf, 0, lastQuadOfLowerHalf, fromLowerRight);  // lower left
    drawPass(upper, lastQuad, upper, lastQuad, fromLowerRight);                // upper right
    drawPass(0, lastQuadOfLowerHalf, upper, lastQuad, fromLowerLeft);          // lower right
    drawPass(upper, lastQuad, 0, lastQuadOfLowerHalf, fromLowerLeft);          // upper left

    glPopMatrix();

    advanceFrequencies();
}
