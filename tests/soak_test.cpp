// soak_test.cpp: a minute of the real program on a private X server: its resident memory stays
// flat after start-up and frames keep coming all the way.
#include "support/program_fixture.h"

#include <algorithm>
#include <iostream>

namespace {

using namespace std::chrono_literals;

constexpr auto soakTime = 60s;
constexpr auto samplePeriod = 250ms;
constexpr auto framePeriod = 3s;     // at least one new frame in each such stretch
constexpr auto settleTime = 9s;      // drivers finish their own start-up allocations by then
constexpr auto windowTime = 12s;     // the stretches whose memory floors are compared
constexpr long allowedGrowthKiB = 256;

// Resident memory swings within a frame as drivers take and free large buffers; what a leak
// raises is the floor, the least resident size over a stretch of frames.
struct Stretch {
    long floorKiB = 0, ceilingKiB = 0;
    void add(long kib)
    {
        floorKiB = floorKiB ? std::min(floorKiB, kib) : kib;
        ceilingKiB = std::max(ceilingKiB, kib);
    }
};

using Soak = OnDisplay;

TEST_P(Soak, MemoryStaysFlatAndFramesKeepComing)
{
    auto program = start();
    waitUntilDrawing(*program);

    Stretch early, late;
    auto elapsed = 0ms;
    long swapsAtLastCheck = program->swaps();
    while (elapsed < soakTime) {
        std::this_thread::sleep_for(samplePeriod);
        elapsed += samplePeriod;
        const std::optional<long> resident = program->residentKiB();
        ASSERT_TRUE(resident && program->running())
            << "the program ended after " << elapsed.count() << " ms";
        const long kib = *resident;
        if (elapsed > settleTime && elapsed <= settleTime + windowTime)
            early.add(kib);
        if (elapsed > soakTime - windowTime)
            late.add(kib);
        if (elapsed % framePeriod == 0ms) {
            const long swaps = program->swaps();
            ASSERT_GT(swaps, swapsAtLastCheck) << "no new frame by " << elapsed.count() << " ms";
            swapsAtLastCheck = swaps;
            std::cout << "[ soak ] " << elapsed.count() / 1000 << " s: " << kib
                      << " KiB resident, " << swaps << " frames" << std::endl;
        }
    }
    std::cout << "[ soak ] resident floor " << early.floorKiB << " -> " << late.floorKiB
              << " KiB, ceiling " << early.ceilingKiB << " -> " << late.ceilingKiB << " KiB"
              << std::endl;
    EXPECT_LE(late.floorKiB - early.floorKiB, allowedGrowthKiB);

    pressKey(x.display(), "a");
    EXPECT_EQ(program->waitForExit(exitTimeout), 0);
}

INSTANTIATE_TEST_SUITE_P(Sdl, Soak, ::testing::ValuesIn(implementations), implementationName);

}  // namespace
