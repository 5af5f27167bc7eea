// field.cpp: computes the mirror-symmetric colour field once per frame.
#include "pattern/field.h"

#include <algorithm>
#include <cmath>

RgbSample field[fieldSize][fieldSize];

float redFrequency = 0.66f;
float greenFrequency = 0.33f;
float blueFrequency = 0.0f;

namespace {

constexpr float productScale = 1.0f / 4096;
constexpr double pi = 3.141592653589793;
constexpr float frequencyStep = 0.128f;

// The argument is formed in double precision, left to right, and only then rounded to float for
// the single-precision sine: another order or precision changes samples in their last bit.
float wave(float t, float frequency)
{
    return std::sin(static_cast<float>(pi * t * frequency));
}

}  // namespace

void updateField()
{
    // Each sample depends only on the product of its distances to the nearest edges, so one
    // quadrant of sines is enough; the other three are exact copies of it. The work goes column
    // by column, as the field lies in memory: the upper half of a left column is computed, its
    // lower half mirrors it, and the whole column is copied to its mirror image on the right.
    for (int x = 0; x < quadrantSize; ++x) {
        RgbSample* column = field[x];
        for (int y = quadrantSize; y < fieldSize; ++y) {
            const float t = static_cast<float>(x * (lastIndex - y)) * productScale;
            column[y] = {wave(t, redFrequency), wave(t, greenFrequency), wave(t, blueFrequency)};
        }
        std::reverse_copy(column + quadrantSize, column + fieldSize, column);
        std::copy(column, column + fieldSize, field[lastIndex - x]);
    }
}

void advanceFrequencies()
{
    redFrequency += frequencyStep;
    greenFrequency += frequencyStep;
    blueFrequency += frequencyStep;
}
