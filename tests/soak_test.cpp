// soak_test.cpp: a minute of the real program on a private X server: frames keep coming all the
// way, the heap memory in use stays flat after start-up, and so does the resident memory beyond
// what the heap allocator holds.
#include "support/program_fixture.h"

#include <algorithm>
#include <iostream>

namespace {

using namespace std::chrono_literals;

constexpr auto soakTime = 60s;
constexpr auto samplePeriod = 250ms;
constexpr auto framePeriod = 3s;  // at least one new frame in each such stretch
constexpr auto windowTime = 12s;  // the stretches whose memory floors are compared
// The warm-up, measured over 240 s runs on Debian 12 and 13 with both SDLs: the heap in use and
// the resident memory beyond the heap are at their final floors 3 s after the first frames
// (the latter within 128 KiB, the allocator's rounding as it grows its heap).
constexpr auto settleTime = 9s;
constexpr long allowedHeapGrowthKiB = 64;  // heap in use
constexpr long allowedGrowthKiB = 256;     // resident beyond the heap
// The whole resident size is printed but not bounded: it includes the free space the allocator
// keeps (app/allocator.cpp), and that grows for minutes without a byte more in use. The drivers
// free and take again buffers of several MB every frame; now and then no free hole among the
// longer-lived blocks fits, and the heap grows by 512 KiB for good. Measured over 900 s: 0.8 to
// 2 MB in all, the last step 90 to 280 s in, then flat.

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

// What is watched: the heap bytes in use (a leak anywhere, in the program or a library, raises
// them), and the resident memory outside what the heap allocator holds (mapped buffers, stacks,
// library pages).
struct Memory {
    Stretch heapInUse, residentBeyondHeap, resident, heapHeld;
    void add(long residentKiB, const RunningProgram& program)
    {
        const long heldKiB = program.heapHeldKiB();
        heapInUse.add(program.heapInUseKiB());
        residentBeyondHeap.add(residentKiB - heldKiB);
        resident.add(residentKiB);
        heapHeld.add(heldKiB);
    }
};

std::ostream& operator<<(std::ostream& out, const Stretch& stretch)
{
    return out << stretch.floorKiB << "-" << stretch.ceilingKiB << " KiB";
}

using Soak = OnDisplay;

TEST_P(Soak, MemoryStaysFlatAndFramesKeepComing)
{
    auto program = start();
    waitUntilDrawing(*program);

    Memory early, late;
    auto elapsed = 0ms;
    long swapsAtLastCheck = program->swaps();
    while (elapsed < soakTime) {
        std::this_thread::sleep_for(samplePeriod);
        elapsed += samplePeriod;
        const std::optional<long> resident = program->residentKiB();
        ASSERT_TRUE(resident && program->running())
            << "the program ended after " << elapsed.count() << " ms";
        if (elapsed > settleTime && elapsed <= settleTime + windowTime)
            early.add(*resident, *program);
        if (elapsed > soakTime - windowTime)
            late.add(*resident, *program);
        if (elapsed % framePeriod == 0ms) {
            const long swaps = program->swaps();
            ASSERT_GT(swaps, swapsAtLastCheck) << "no new frame by " << elapsed.count() << " ms";
            swapsAtLastCheck = swaps;
            std::cout << "[ soak ] " << elapsed.count() / 1000 << " s: " << swaps << " frames, "
                      << *resident << " KiB resident, heap "
                      << program->heapInUseKiB() << " KiB in use, " << program->heapHeldKiB()
                      << " KiB held" << std::endl;
        }
    }
    std::cout << "[ soak ] early -> late: heap in use " << early.heapInUse << " -> "
              << late.heapInUse << ", resident beyond the heap " << early.residentBeyondHeap
              << " -> " << late.residentBeyondHeap << "; resident " << early.resident << " -> "
              << late.resident << ", heap held " << early.heapHeld << " -> " << late.heapHeld
              << std::endl;
    EXPECT_LE(late.heapInUse.floorKiB - early.heapInUse.floorKiB, allowedHeapGrowthKiB);
    EXPECT_LE(late.residentBeyondHeap.floorKiB - early.residentBeyondHeap.floorKiB,
              allowedGrowthKiB);

    pressKey(x.display(), "a");
    EXPECT_EQ(program->waitForExit(exitTimeout), 0);
}

INSTANTIATE_TEST_SUITE_P(Sdl, Soak, ::testing::ValuesIn(implementations), implementationName);

}  // namespace
