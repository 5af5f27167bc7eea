// field_test.cpp: the colour field is bit-exact, mirror-symmetric, and its frequencies advance by
// rounded single-precision steps.
#include "pattern/field.h"
#include "support/pattern_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>

namespace {


// Read before any test runs: the state the program starts with.
const float startRed = redFrequency;
const float startGreen = greenFrequency;
const float startBlue = blueFrequency;
// Captured during static initialization because later tests overwrite `field`. The byte comparison
// is stricter than `==`: a sample holding -0.0f would count as nonzero here.
const bool startsAllZero = [] {
    static const RgbSample zeros[fieldSize][fieldSize] = {};
    return std::memcmp(field, zeros, sizeof field) == 0;
}();

using reference::pi;

// Unlike `==`, this tells 0.0f from -0.0f and accepts two NaNs with the same bits.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Advances the frequencies `frames` times but computes the field only once, from the final values.
// With 0 frames the field comes from the starting frequencies.
void runFrames(int frames)
{
    for (int n = 0; n < frames; ++n)
        advanceFrequencies();
    updateField();
}

// Counts the samples that differ in any bit from a reference computed by `channel`.
template <typename Channel>
int samplesDifferingFrom(Channel channel)
{
    // The reference uses the current global frequencies, so nothing may advance them between
    // `updateField()` and this call. A sample with several wrong channels still counts once.
    int differing = 0;
    for (int x = 0; x < fieldSize; ++x) {
        for (int y = 0; y < fieldSize; ++y) {
            const int product = reference::product(x, y);
            const RgbSample& s = field[x][y];
            if (!sameBits(s.r, channel(product, redFrequency)) ||
                !sameBits(s.g, channel(product, greenFrequency)) ||
                !sameBits(s.b, channel(product, blueFrequency)))
                ++differing;
        }
    }
    return differing;
}

// The frequencies are globals shared by the tests, so each test starts by restoring them. `field`
// is not reset, so a test must call `updateField()` before reading it.
class Field : public ::testing::Test {
protected:
    void SetUp() override
    {
        redFrequency = startRed;
        greenFrequency = startGreen;
        blueFrequency = startBlue;
    }
};

TEST_F(Field, StartsAllZeroWithTheInitialFrequencies)
{
    EXPECT_TRUE(startsAllZero);
    EXPECT_EQ(startRed, 0.66f);
    EXPECT_EQ(startGreen, 0.33f);
    EXPECT_EQ(startBlue, 0.0f);
}

class FieldAtFrame : public Field, public ::testing::WithParamInterface<int> {};

TEST_P(FieldAtFrame, EverySampleIsTheClosedFormBitForBit)
{
    runFrames(GetParam());
    EXPECT_EQ(samplesDifferingFrom(reference::wave), 0);
}

TEST_P(FieldAtFrame, MirrorImagesAreExactCopies)
{
    runFrames(GetParam());
    for (int x = 0; x < fieldSize; ++x) {
        for (int y = 0; y < fieldSize; ++y) {
            const RgbSample& s = field[x][y];
            // The index 127 is the last one, so x=0, y=5 is compared with (127,5), (0,122) and
            // (127,122).
            for (const RgbSample* image :
                 {&field[127 - x][y], &field[x][127 - y], &field[127 - x][127 - y]}) {
                ASSERT_EQ(std::memcmp(&s, image, sizeof s), 0) << "x=" << x << " y=" << y;
            }
        }
    }
}

TEST_P(FieldAtFrame, OutermostRingIsZero)
{
    runFrames(GetParam());
    for (int k = 0; k < fieldSize; ++k) {
        // As k runs along an edge, the four pointers cover both first and last rows and columns;
        // corners are visited twice.
        for (const RgbSample* s : {&field[0][k], &field[127][k], &field[k][0], &field[k][127]}) {
            ASSERT_EQ(s->r, 0.0f) << k;
            ASSERT_EQ(s->g, 0.0f) << k;
            ASSERT_EQ(s->b, 0.0f) << k;
        }
    }
}

// 0 checks the starting frequencies, while 5000 steps of 0.128 bring them to roughly 640, where
// the sine arguments are large and rounding matters more.
INSTANTIATE_TEST_SUITE_P(Frames, FieldAtFrame, ::testing::Values(0, 1, 2, 300, 5000));

TEST_F(Field, ReferenceSamplesMatchTheirFormulas)
{
    runFrames(7);
    for (float RgbSample::*channel : {&RgbSample::r, &RgbSample::g, &RgbSample::b}) {
        const float frequency = channel == &RgbSample::r   ? redFrequency
                                : channel == &RgbSample::g ? greenFrequency
                                                           : blueFrequency;
        // Spells out the formula by hand for products 1 and 63 * 63 = 3969, independently of
        // `reference::wave`. Dividing by 4096, a power of two, adds no rounding here.
        EXPECT_EQ(field[1][1].*channel, std::sin(static_cast<float>(pi * frequency / 4096)));
        EXPECT_EQ(field[63][63].*channel,
                  std::sin(static_cast<float>(pi * (63.0f * 63.0f / 4096) * frequency)));
    }
}

TEST_F(Field, FirstFrameHasNoBlue)
{
    // No advance comes first, so blue is still at frequency 0 and its sine is zero everywhere.
    updateField();
    for (int x = 0; x < fieldSize; ++x)
        for (int y = 0; y < fieldSize; ++y)
            ASSERT_EQ(field[x][y].b, 0.0f);
    EXPECT_NE(field[63][63].r, 0.0f);
    EXPECT_NE(field[63][63].g, 0.0f);
}

// The exactness test above has teeth: each of these near misses of the evaluation order or
// precision moves many samples by at least one bit.
TEST_F(Field, OtherEvaluationOrdersGiveOtherBits)
{
    // After 300 steps red is near 39, so its largest sine argument is near 119, where adjacent
    // floats are about 0.0000076 apart. Small differences in rounding then show up in the sine.
    runFrames(300);
    // Rounds `t * frequency` to float before pi is applied.
    const auto floatProductFirst = [](int product, float frequency) {
        const float t = static_cast<float>(product) / 4096;
        return std::sin(static_cast<float>(pi * (t * frequency)));
    };
    // Rounds pi itself and each intermediate product to float.
    const auto allFloat = [](int product, float frequency) {
        const float t = static_cast<float>(product) / 4096;
        return std::sin(static_cast<float>(pi) * t * frequency);
    };
    // Keeps the argument unrounded and narrows only the sine's result.
    const auto doubleSine = [](int product, float frequency) {
        const float t = static_cast<float>(product) / 4096;
        return static_cast<float>(std::sin(pi * t * frequency));
    };
    EXPECT_GT(samplesDifferingFrom(floatProductFirst), 1000);
    EXPECT_GT(samplesDifferingFrom(allFloat), 1000);
    EXPECT_GT(samplesDifferingFrom(doubleSine), 1000);
}

struct Advance {
    float start;
    int frames;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// `Advance`; it makes failure messages show the parameter readably.
void PrintTo(const Advance& a, std::ostream* out) { *out << a.frames << " from " << a.start; }

class FrequencyAdvance : public Field, public ::testing::WithParamInterface<Advance> {};

TEST_P(FrequencyAdvance, IsRepeatedRoundedAddition)
{
    const Advance& a = GetParam();
    redFrequency = greenFrequency = blueFrequency = a.start;
    float expected = a.start;
    for (int n = 0; n < a.frames; ++n) {
        advanceFrequencies();
        // Must stay a loop of single additions: each one rounds, and the accumulated error is part
        // of the expected value.
        expected += 0.128f;
    }
    EXPECT_EQ(redFrequency, expected);
    EXPECT_EQ(greenFrequency, expected);
    EXPECT_EQ(blueFrequency, expected);
}

// The last case starts at 2^21, where floats are 0.25 apart: 0.128 is just over half of that, so
// each step rounds up to 0.25.
INSTANTIATE_TEST_SUITE_P(Starts, FrequencyAdvance,
                         ::testing::Values(Advance{0.66f, 1}, Advance{0.66f, 10},
                                           Advance{0.33f, 100000}, Advance{0.0f, 1000},
                                           Advance{2097152.0f, 3}));

TEST_F(Field, FrequenciesAdvanceOneStepEachAfterTheInitialValues)
{
    for (int n = 0; n < 10; ++n)
        advanceFrequencies();
    float red = 0.66f, green = 0.33f, blue = 0.0f;
    for (int n = 0; n < 10; ++n) {
        red += 0.128f;
        green += 0.128f;
        blue += 0.128f;
    }
    EXPECT_EQ(redFrequency, red);
    EXPECT_EQ(greenFrequency, green);
    EXPECT_EQ(blueFrequency, blue);
    EXPECT_NE(redFrequency, 0.66f + 10 * 0.128f);  // repeated rounding, not one product
}

TEST_F(Field, FrequenciesStopAtTwoToTheTwentySecond)
{
    // At 2^22 adjacent floats are 0.5 apart, and 0.128 is less than half of that, so each addition
    // rounds back to the same value.
    redFrequency = greenFrequency = blueFrequency = 4194304.0f;
    for (int n = 0; n < 100; ++n)
        advanceFrequencies();
    EXPECT_EQ(redFrequency, 4194304.0f);
    EXPECT_EQ(greenFrequency, 4194304.0f);
    EXPECT_EQ(blueFrequency, 4194304.0f);

    redFrequency = 2097152.0f;
    advanceFrequencies();
    EXPECT_EQ(redFrequency, 2097152.25f);
}

}  // namespace
