// field_bench.cpp: the cost of a field update against its floor (the same sines, nothing
// copied) and against a naive field that takes a sine for every sample, early and late in a
// run (a sine costs more as its argument grows).
#include "bench/field_variants.h"
#include "pattern/field.h"

#include <benchmark/benchmark.h>

namespace {

void runAtFrame(benchmark::State& state, void (*update)())
{
    redFrequency = 0.66f;
    greenFrequency = 0.33f;
    blueFrequency = 0.0f;
    for (int n = 0; n < state.range(0); ++n)
        advanceFrequencies();
    for (auto _ : state) {
        update();
        benchmark::DoNotOptimize(field);
        benchmark::ClobberMemory();
    }
    state.counters["samples/s"] = benchmark::Counter(
        double(state.iterations()) * fieldSize * fieldSize, benchmark::Counter::kIsRate);
}

void BM_Field(benchmark::State& state) { runAtFrame(state, updateField); }
void BM_Floor(benchmark::State& state) { runAtFrame(state, updateQuadrantOnly); }
void BM_Naive(benchmark::State& state) { runAtFrame(state, updateEverySample); }
void BM_ThreeMirrorPasses(benchmark::State& state)
{
    runAtFrame(state, updateWithThreeMirrorPasses);
}

// Frames 0 and 5,000, and one late in a run where the frequencies are near their stop.
#define AT_FRAMES ->Arg(0)->Arg(5000)->Arg(20000000)
BENCHMARK(BM_Floor) AT_FRAMES;
BENCHMARK(BM_Field) AT_FRAMES;
BENCHMARK(BM_ThreeMirrorPasses) AT_FRAMES;
BENCHMARK(BM_Naive) AT_FRAMES;

}  // namespace

BENCHMARK_MAIN();
