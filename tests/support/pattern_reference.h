// pattern_reference.h: the pattern's closed form, computed sample by sample for comparison.
#pragma once

#include "pattern/field.h"

#include <algorithm>
#include <cmath>

namespace reference {

// Puts the frequencies back where a run starts, for tests that render from the first frame.
inline void restartFrequencies()
{
    redFrequency = 0.66f;
    greenFrequency = 0.33f;
    blueFrequency = 0.0f;
}

constexpr double pi = 3.141592653589793;

// A sample whose edge distances multiply to `product` holds, in each channel,
// sin(pi * (product / 4096) * frequency): the argument formed left to right in double, then
// rounded to float for the single-precision sine.
inline float wave(int product, float frequency)
{
    const float t = static_cast<float>(product) / 4096;
    return std::sin(static_cast<float>(pi * t * frequency));
}

// Distance of a grid index to the nearer edge of the 128-wide grid.
inline int edgeDistance(int index) { return std::min(index, 127 - index); }

inline int product(int x, int y) { return edgeDistance(x) * edgeDistance(y); }

}  // namespace reference
