// Throughput of the lookup-table row kernels on the samples of a 4001 x 3001
// picture (36 MB at 24 bits, out of the caches): the plain loops, the SIMD
// forms of the best instruction set and of each one this processor runs, and
// memcpy of the same bytes as the ceiling. MB/s counts bytes read (10^6).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/SimdKernels.h"

namespace {

constexpr size_t kPixels = size_t{4001} * 3001;

std::vector<uint8_t> PatternBytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    return bytes;
}

std::vector<uint8_t> InvertTable() {
    std::vector<uint8_t> table(256);
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(255 - i);
    return table;
}

void Report(benchmark::State& state, size_t bytes) {
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(bytes) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
    state.counters["MP/s"] =
        benchmark::Counter(static_cast<double>(kPixels) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

// The kernels of a choice: "plain", "best", or an instruction set's name.
px::TableKernels KernelsNamed(const std::string& name) {
    const bool enabled = px::FastPathsEnabled();
    px::testing::SetFastPathsEnabled(name != "plain");
    const std::vector<std::string> names = px::testing::SimdTargetNames();
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) px::testing::ForceSimdTarget(static_cast<int32_t>(i));
    }
    const px::TableKernels kernels = px::ChooseTableKernels();
    px::testing::ForceSimdTarget(-1);
    px::testing::SetFastPathsEnabled(enabled);
    return kernels;
}

void Memcpy(benchmark::State& state) {
    const std::vector<uint8_t> in = PatternBytes(3 * kPixels);
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::ClobberMemory();
    }
    Report(state, in.size());
}
BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond);

// One table over the whole picture in one call, out of place.
void MapBytes(benchmark::State& state, const std::string& name) {
    const px::TableKernels kernels = KernelsNamed(name);
    const std::vector<uint8_t> table = InvertTable();
    const std::vector<uint8_t> in = PatternBytes(3 * kPixels);
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        kernels.mapBytes(table.data(), in.data(), out.data(), in.size());
        benchmark::ClobberMemory();
    }
    Report(state, in.size());
}

// The same, row by row in place, as an operation calls it.
void MapBytesRows(benchmark::State& state, const std::string& name) {
    const px::TableKernels kernels = KernelsNamed(name);
    const std::vector<uint8_t> table = InvertTable();
    std::vector<uint8_t> picture = PatternBytes(3 * kPixels);
    const size_t rowBytes = 3 * 4001;
    for (auto _ : state) {
        for (size_t row = 0; row < picture.size(); row += rowBytes) {
            kernels.mapBytes(table.data(), picture.data() + row, picture.data() + row, rowBytes);
        }
        benchmark::ClobberMemory();
    }
    Report(state, picture.size());
}

void MapBytesThreeTables(benchmark::State& state, const std::string& name, int32_t samples) {
    const px::TableKernels kernels = KernelsNamed(name);
    const std::vector<uint8_t> blue = InvertTable();
    std::vector<uint8_t> green(256), red(256);
    for (int i = 0; i < 256; ++i) {
        green[i] = static_cast<uint8_t>(i / 2);
        red[i] = static_cast<uint8_t>(i * i / 255);
    }
    const std::vector<uint8_t> in = PatternBytes(samples * kPixels);
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        kernels.mapBytesThreeTables(blue.data(), green.data(), red.data(), in.data(), out.data(), kPixels, samples);
        benchmark::ClobberMemory();
    }
    Report(state, in.size());
}

// A 16-bit gray picture of the same size (24 MB) through a 65536-entry table.
void MapWords(benchmark::State& state, const std::string& name) {
    const px::TableKernels kernels = KernelsNamed(name);
    std::vector<uint16_t> table(65536), in(kPixels), out(kPixels);
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint16_t>(65535 - i);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
    for (auto _ : state) {
        kernels.mapWords(table.data(), in.data(), out.data(), in.size());
        benchmark::ClobberMemory();
    }
    Report(state, 2 * in.size());
}

[[maybe_unused]] const bool registered = [] {
    std::vector<std::string> choices = {"plain", "best"};
    for (const std::string& name : px::testing::SimdTargetNames()) choices.push_back(name);
    for (const std::string& name : choices) {
        benchmark::RegisterBenchmark(("MapBytes/" + name).c_str(), MapBytes, name)->Unit(benchmark::kMillisecond);
        for (const int32_t samples : {3, 4}) {
            benchmark::RegisterBenchmark(("MapBytesThreeTables/" + std::to_string(samples) + "/" + name).c_str(),
                                         MapBytesThreeTables, name, samples)
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (const std::string name : {"plain", "best"}) {
        benchmark::RegisterBenchmark(("MapBytesRows/" + name).c_str(), MapBytesRows, name)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("MapWords/" + name).c_str(), MapWords, name)->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
