// Color-space engine: throughput of ConvertPixels8 / ConvertPixels16 per
// space and direction on a 4001-pixel row (megapixels per second), and the
// round-trip measurements over every 8-bit color (run once each):
//   RoundTrip8/<space>    largest channel error of BGR -> space -> BGR
//   RoundTrip16/<space>   the same at 16 bits over every 8-bit color x 257
//                         and as many random 16-bit colors
//   LabTableVsLab8, LabTableVsLab16   largest L, a, b difference between the
//                         table-driven and the floating-point L*a*b*
// Filter with --benchmark_filter=RoundTrip or =Convert.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "pxcolor_colorspace.h"

namespace {

// An odd length, so a row is not a whole number of vectors of any even width, and the timing
// includes the pixels left over at the end.
constexpr int32_t kRowPixels = 4001;
// Space buffers get this many bytes a pixel for every code and both sample sizes; a space with
// larger pixels would overrun them.
constexpr int32_t kMaxPixelBytes = 8;

// Indexed by the space id, the conversion code without ToBgrFlag, so the order must follow the
// codes and the length must match kSpaceCount.
const char* const kSpaceNames[] = {"Rgb", "Hsv", "Hls",  "Xyz",      "Ycrcb",    "Yuv",
                                   "Lab", "Cmy", "Cmyk", "LabTable", "Spherical"};
constexpr int32_t kSpaceCount = 11;

// Tables for the ColorSpaceLabTable codes, freed on every way out.
struct BenchTables {
    // Pass this by pointer: a copy of the struct would run FreeLabTables a second time on the same
    // contents.
    LabTables tables{};
    BenchTables() {
        if (CreateLabTables(&tables) != StatusSuccess) std::abort();
    }
    ~BenchTables() { FreeLabTables(&tables); }
};

// The fixed seed gives every space and direction the same pixels, which keeps their timings
// comparable. Samples are drawn as uint32_t because the standard distribution does not support
// 8-bit types.
template <class Sample>
std::vector<Sample> RandomRow(int32_t pixels, uint32_t maxSample) {
    std::mt19937 random(4001);
    std::uniform_int_distribution<uint32_t> sample(0, maxSample);
    std::vector<Sample> row(3 * static_cast<size_t>(pixels));
    for (Sample& value : row) value = static_cast<Sample>(sample(random));
    return row;
}

// The overloads let the templates below pick the engine's entry by sample type. Conversion starts
// at pixel 0, so `end` is also the pixel count.
int32_t Convert(int32_t code, int32_t end, uint8_t* bgr, void* space, const LabTables* tables) {
    return ConvertPixels8(code, 0, end, bgr, space, tables);
}
int32_t Convert(int32_t code, int32_t end, uint16_t* bgr, void* space, const LabTables* tables) {
    return ConvertPixels16(code, 0, end, bgr, space, tables);
}

// range(0): the conversion code.
template <class Sample>
void BM_Convert(benchmark::State& state) {
    const auto code = static_cast<int32_t>(state.range(0));
    const int32_t id = code & ~ToBgrFlag;
    BenchTables tables;
    std::vector<Sample> bgr = RandomRow<Sample>(kRowPixels, sizeof(Sample) == 1 ? 255 : 65535);
    std::vector<uint8_t> space(static_cast<size_t>(kMaxPixelBytes) * kRowPixels);
    // This always converts from BGR first, whatever direction is timed, so a ToBgr run reads real
    // values of the space instead of zeros. It is also where a failing status stops the run; the
    // timed loop does not look at it.
    if (Convert(id, kRowPixels, bgr.data(), space.data(), &tables.tables) != StatusSuccess) std::abort();
    for (auto _ : state) {
        Convert(code, kRowPixels, bgr.data(), space.data(), &tables.tables);
        // Together with ClobberMemory this makes the compiler treat both buffers as used, so no
        // conversion can be dropped as dead work.
        benchmark::DoNotOptimize(bgr.data());
        benchmark::DoNotOptimize(space.data());
        benchmark::ClobberMemory();
    }
    // kIsRate divides by the measured time: 1000 iterations in one second are 4.001 MP/s.
    state.counters["MP/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kRowPixels / 1e6, benchmark::Counter::kIsRate);
    state.SetLabel(std::string(code >= ToBgrFlag ? "ToBgr " : "FromBgr ") + kSpaceNames[id]);
}

void ConversionCodes(benchmark::internal::Benchmark* bench) {
    // Adding the flag is undone by the mask in BM_Convert only while every id stays below
    // ToBgrFlag.
    for (int32_t id = 0; id < kSpaceCount; ++id) bench->Arg(id)->Arg(id + ToBgrFlag);
}

BENCHMARK_TEMPLATE(BM_Convert, uint8_t)->Name("Convert8")->Apply(ConversionCodes);
BENCHMARK_TEMPLATE(BM_Convert, uint16_t)->Name("Convert16")->Apply(ConversionCodes);

// Largest channel difference over a batch of colors through space `id` and
// back; the worst color is kept in `worst`.
template <class Sample>
struct RoundTripMeter {
    int32_t id;
    const LabTables* tables;
    std::vector<uint8_t> space;
    std::vector<Sample> back;
    int64_t maxError = 0;
    Sample worst[3] = {0, 0, 0};

    // Can be called for batch after batch: maxError and worst carry over, and the buffers are
    // reused while the batch size stays the same.
    void Measure(std::vector<Sample>& bgr) {
        const auto pixels = static_cast<int32_t>(bgr.size() / 3);
        space.resize(static_cast<size_t>(kMaxPixelBytes) * pixels);
        back.resize(bgr.size());
        Convert(id, pixels, bgr.data(), space.data(), tables);
        Convert(id + ToBgrFlag, pixels, back.data(), space.data(), tables);
        for (size_t i = 0; i < bgr.size(); ++i) {
            // Widened to signed 64 bits before subtracting, so 3 against 5 gives 2 and does not
            // wrap.
            const int64_t error = std::abs(int64_t{bgr[i]} - int64_t{back[i]});
            // Strictly greater, so the first color with the largest error is kept; with no error
            // at all, worst stays 0,0,0.
            if (error > maxError) {
                maxError = error;
                // Steps back to the blue sample of the pixel: i = 7 gives 6, the start of pixel 2.
                // The input color is kept, not the one that came back.
                std::copy_n(bgr.begin() + static_cast<std::ptrdiff_t>(i - i % 3), 3, worst);
            }
        }
    }
};

// Every 8-bit color, one row per red value, samples times `scale`.
template <class Sample, class Visit>
void ForEachCubeRow(uint32_t scale, Visit&& visit) {
    // One buffer serves all 256 rows, and every sample is rewritten before each visit, so a
    // visitor may change it but must not hold on to it.
    std::vector<Sample> row(3 * 65536);
    for (uint32_t red = 0; red < 256; ++red) {
        for (uint32_t i = 0; i < 65536; ++i) {
            // Blue is the low byte of i and green the high byte: i = 0x1234 gives blue 52 and
            // green 18. A scale of 257 repeats the byte, taking 255 to 65535.
            row[3 * i] = static_cast<Sample>((i & 255) * scale);
            row[3 * i + 1] = static_cast<Sample>((i >> 8) * scale);
            row[3 * i + 2] = static_cast<Sample>(red * scale);
        }
        visit(row);
    }
}

template <class Sample>
void ReportRoundTrip(benchmark::State& state, const RoundTripMeter<Sample>& meter) {
    state.counters["max_error"] = static_cast<double>(meter.maxError);
    state.SetLabel(std::string(kSpaceNames[meter.id]) + " worst BGR " + std::to_string(meter.worst[0]) + "," +
                   std::to_string(meter.worst[1]) + "," + std::to_string(meter.worst[2]));
}

void BM_RoundTrip8(benchmark::State& state) {
    BenchTables tables;
    // The empty vectors are sized by the first Measure; maxError and worst start from their
    // defaults.
    RoundTripMeter<uint8_t> meter{static_cast<int32_t>(state.range(0)), &tables.tables, {}, {}};
    for (auto _ : state) ForEachCubeRow<uint8_t>(1, [&meter](std::vector<uint8_t>& row) { meter.Measure(row); });
    ReportRoundTrip(state, meter);
}

void BM_RoundTrip16(benchmark::State& state) {
    BenchTables tables;
    RoundTripMeter<uint16_t> meter{static_cast<int32_t>(state.range(0)), &tables.tables, {}, {}};
    for (auto _ : state) {
        ForEachCubeRow<uint16_t>(257, [&meter](std::vector<uint16_t>& row) { meter.Measure(row); });
        // Seeded inside the loop, so each pass sees the same colors: 256 batches of 65536, as many
        // as the cube has.
        std::mt19937 random(65535);
        std::uniform_int_distribution<uint32_t> sample(0, 65535);
        std::vector<uint16_t> row(3 * 65536);
        for (int32_t batch = 0; batch < 256; ++batch) {
            for (uint16_t& value : row) value = static_cast<uint16_t>(sample(random));
            meter.Measure(row);
        }
    }
    ReportRoundTrip(state, meter);
}

void AllSpaces(benchmark::internal::Benchmark* bench) {
    for (int32_t id = 0; id < kSpaceCount; ++id) bench->Arg(id);
}

// The input is fixed, so a single pass already gives the final maximum; without Iterations(1) the
// library might repeat it to fill its minimum time.
BENCHMARK(BM_RoundTrip8)->Name("RoundTrip8")->Apply(AllSpaces)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundTrip16)->Name("RoundTrip16")->Apply(AllSpaces)->Iterations(1)->Unit(benchmark::kMillisecond);

// Largest difference of L, a and b between the two L*a*b* forms.
template <class Sample>
void BM_LabTableVsLab(benchmark::State& state) {
    BenchTables tables;
    constexpr bool kDeep = sizeof(Sample) == 2;
    int64_t maxError[3] = {0, 0, 0};
    // Sized for 16-bit samples, three of two bytes a pixel; the 8-bit run fills only the first
    // half.
    std::vector<uint8_t> table(3 * 2 * 65536), floating(3 * 2 * 65536);
    // Reads sample k of a pixel as a number: L is unsigned, a and b are signed. Without the sign,
    // a values of -1 and 1 would differ by 254 instead of 2.
    const auto field = [](const std::vector<uint8_t>& space, size_t pixel, int32_t k) -> int64_t {
        if (!kDeep) {
            const uint8_t byte = space[3 * pixel + static_cast<size_t>(k)];
            return k == 0 ? int64_t{byte} : int64_t{static_cast<int8_t>(byte)};
        }
        // Joins the two bytes low byte first: 0x00, 0xFF becomes 0xFF00, which is 65280 as L and
        // -256 as a or b.
        const auto bits = static_cast<uint16_t>(space[6 * pixel + 2 * static_cast<size_t>(k)] |
                                                space[6 * pixel + 2 * static_cast<size_t>(k) + 1] << 8);
        return k == 0 ? int64_t{bits} : int64_t{static_cast<int16_t>(bits)};
    };
    for (auto _ : state) {
        ForEachCubeRow<Sample>(kDeep ? 257 : 1, [&](std::vector<Sample>& row) {
            Convert(ColorSpaceLabTable, 65536, row.data(), table.data(), &tables.tables);
            // Only the table form is handed the tables.
            Convert(ColorSpaceLab, 65536, row.data(), floating.data(), nullptr);
            for (size_t pixel = 0; pixel < 65536; ++pixel) {
                for (int32_t k = 0; k < 3; ++k) {
                    maxError[k] = std::max(maxError[k], std::abs(field(table, pixel, k) - field(floating, pixel, k)));
                }
            }
        });
    }
    // Counted in steps of the stored samples, so the 8-bit and 16-bit results are on different
    // scales.
    state.counters["max_L"] = static_cast<double>(maxError[0]);
    state.counters["max_a"] = static_cast<double>(maxError[1]);
    state.counters["max_b"] = static_cast<double>(maxError[2]);
}

BENCHMARK_TEMPLATE(BM_LabTableVsLab, uint8_t)->Name("LabTableVsLab8")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_LabTableVsLab, uint16_t)->Name("LabTableVsLab16")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
