// field_instructions.cpp: runs one way of filling the field for a number of frames, for
// callgrind to count its instructions. Usage: field_instructions VARIANT FIRST_FRAME FRAMES
#include "bench/field_variants.h"
#include "pattern/field.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Only the calls inside this function are counted (callgrind --toggle-collect).
extern "C" __attribute__((noinline)) void measuredFrames(void (*update)(), int frames)
{
    for (int n = 0; n < frames; ++n) {
        update();
        advanceFrequencies();
    }
}

int main(int argc, char* argv[])
{
    const struct {
        const char* name;
        void (*update)();
    } variants[] = {{"field", updateField},
                    {"floor", updateQuadrantOnly},
                    {"naive", updateEverySample},
                    {"three-passes", updateWithThreeMirrorPasses}};
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s field|floor|naive|three-passes FIRST_FRAME FRAMES\n",
                     argv[0]);
        return 2;
    }
    for (const auto& variant : variants) {
        if (std::strcmp(argv[1], variant.name) != 0)
            continue;
        for (int n = std::atoi(argv[2]); n > 0; --n)
            advanceFrequencies();
        measuredFrames(variant.update, std::atoi(argv[3]));
        return 0;
    }
    std::fprintf(stderr, "unknown variant %s\n", argv[1]);
    return 2;
}
