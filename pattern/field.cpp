// field.cpp: computes the mirror-symmetric colour field once per frame.
#include "pattern/field.h"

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
    // quadrant of sines is enough; the other three are exact mirror copies of it.
    for (int i = 0; i < quadrantSize; ++i) {
        for (int j = 0; j < quadrantSize; ++j) {
            const float t = static_cast<float>(i * j) * productScale;
            field[j][lastIndex - i] = {wave(t, redFrequency), wave(t, greenFrequency),
                                       wave(t, blueFrequency)};
        }
    }
    for (int i = 0; i < quadrantSize; ++i)
        for (int j = 0; j < quadrantSize; ++j)
            field[lastIndex - j][lastIndex - i] = field[j][lastIndex - i];
    for (int i = 0; i < quadrantSize; ++i)
        for (int j = 0; j < quadrantSize; ++j)
            field[lastIndex - j][i] = field[j][lastIndex - i];
    for (int i = 0; i < quadrantSize; ++i)
        for (int j = 0; j < quadrantSize; ++j)
            field[j][i] = field[j][lastIndex - i];
}

void advanceFrequencies()
{
    redFrequency += frequencyStep;
    greenFrequency += frequencyStep;
    blueFrequency += frequencyStep;
}
