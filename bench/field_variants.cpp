// field_variants.cpp: the yardsticks, with the field's own sine so that only the work differs.
#include "bench/field_variants.h"

#include "pattern/field.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double pi = 3.141592653589793;

// Follows updateField's arithmetic step for step: the argument is multiplied in double, then
// rounded to float for the sine. A product is at most 63 * 63 = 3969, so t is exact in float and
// stays below 1.
RgbSample sample(int product)
{
    const float t = static_cast<float>(product) * (1.0f / 4096);
    const auto wave = [t](float frequency) {
        return std::sin(static_cast<float>(pi * t * frequency));
    };
    return {wave(redFrequency), wave(greenFrequency), wave(blueFrequency)};
}

}  // namespace

void updateQuadrantOnly()
{
    for (int x = 0; x < quadrantSize; ++x)
        for (int y = quadrantSize; y < fieldSize; ++y)
            field[x][y] = sample(x * (lastIndex - y));
}

void updateEverySample()
{
    // Each index folds to its distance from the nearer edge: x = 100, y = 3 gives 27 * 3 = 81.
    for (int x = 0; x < fieldSize; ++x)
        for (int y = 0; y < fieldSize; ++y)
            field[x][y] = sample(std::min(x, lastIndex - x) * std::min(y, lastIndex - y));
}

void updateWithThreeMirrorPasses()
{
    for (int i = 0; i < quadrantSize; ++i)
        for (int j = 0; j < quadrantSize; ++j)
            field[j][lastIndex - i] = sample(i * j);
    // The three copies all read the quadrant computed above, so that loop must come first. For i =
    // 2, j = 5, sample(10) lands in field[5][125], then in field[122][125], field[122][2] and
    // field[5][2].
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
