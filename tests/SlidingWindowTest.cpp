// Sliding-window statistics against an oracle that gathers every window
// sample by sample: the extremes along one row, the N x N window's extremes
// and column sums as rows enter (with the rows above and below the picture
// repeated, as the operations enter them), the sums along a row and the
// exact quotient; with the SIMD kernels and the plain loops, at 8 and 16
// bits, odd and even windows, windows wider and taller than the picture,
// one to four samples a pixel; and every allocation failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FastPathTestSupport.h"
#include "harness/Harness.h"
#include "platform/SlidingWindow.h"

namespace px::test {
namespace {

// Clustered random samples: flat stretches, edges and noise, 0 to top.
template <class Sample>
std::vector<Sample> Samples(size_t count, uint32_t top, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<Sample> samples(count);
    uint32_t level = 0;
    for (size_t i = 0; i < count; ++i) {
        if (random() % 7 == 0) level = random() % (top + 1);
        const uint32_t noise = random() % 3 == 0 ? random() % (top / 16 + 1) : 0;
        samples[i] = static_cast<Sample>(std::min(level + noise, top));
    }
    if (count > 0) samples[random() % count] = static_cast<Sample>(top);
    return samples;
}

// The kernels a case runs with.
struct KernelChoice {
    const char* name;
    bool fast;
};

SlidingWindowKernels KernelsOf(const KernelChoice& choice) {
    fast::FastPaths paths(choice.fast);
    return ChooseSlidingWindowKernels();
}

// One picture: `height` rows of `width` pixels of `samplesPerPixel` samples.
template <class Sample>
struct Picture {
    int32_t width;
    int32_t height;
    int32_t samplesPerPixel;
    std::vector<Sample> samples;
    Sample At(int64_t x, int64_t y, int32_t c) const {
        x = std::clamp<int64_t>(x, 0, width - 1);
        y = std::clamp<int64_t>(y, 0, height - 1);
        return samples[(static_cast<size_t>(y) * width + static_cast<size_t>(x)) * samplesPerPixel + c];
    }
};

// ---- Along one row ---------------------------------------------------------------

struct RowCase {
    int32_t width;
    int32_t samplesPerPixel;
    int32_t size;
};

template <class Sample>
void CheckRowExtremes(const KernelChoice& choice, uint32_t top) {
    const SlidingWindowKernels kernels = KernelsOf(choice);
    std::vector<RowCase> cases;
    for (const int32_t width : {1, 2, 3, 5, 17, 40, 77}) {
        for (const int32_t spp : {1, 3, 4}) {
            for (const int32_t size : {1, 2, 3, 4, 5, 7, 8, 15, 16, 31, 33, 64, 100, 155, 300}) {
                cases.push_back({width, spp, size});
            }
        }
    }
    uint32_t seed = 1;
    for (const RowCase& c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.width) + ", " + std::to_string(c.samplesPerPixel) +
                     " samples, window " + std::to_string(c.size));
        const Picture<Sample> row{c.width, 1, c.samplesPerPixel,
                                  Samples<Sample>(static_cast<size_t>(c.width) * c.samplesPerPixel, top, seed++)};
        const size_t scratch = RowExtremesScratch(c.width, c.samplesPerPixel, c.size);
        std::vector<Sample> scratchLowest(scratch + 1), scratchHighest(scratch + 1);
        std::vector<Sample> lowest(row.samples.size()), highest(row.samples.size());
        SlideRowExtremes(kernels, row.samples.data(), c.width, c.samplesPerPixel, c.size, scratchLowest.data(),
                         scratchHighest.data(), lowest.data(), highest.data());
        const int32_t half = (c.size - 1) / 2;
        int failures = 0;
        for (int32_t x = 0; x < c.width && failures < 5; ++x) {
            for (int32_t ch = 0; ch < c.samplesPerPixel; ++ch) {
                Sample low = row.At(x - half, 0, ch), high = low;
                for (int32_t i = 0; i < c.size; ++i) {
                    low = std::min(low, row.At(x - half + i, 0, ch));
                    high = std::max(high, row.At(x - half + i, 0, ch));
                }
                const size_t at = static_cast<size_t>(x) * c.samplesPerPixel + ch;
                if (lowest[at] != low || highest[at] != high) {
                    ++failures;
                    ADD_FAILURE() << "column " << x << " sample " << ch << ": have " << +lowest[at] << " to "
                                  << +highest[at] << ", want " << +low << " to " << +high;
                }
            }
        }
    }
}

class SlidingWindowKernelsTest : public ::testing::TestWithParam<KernelChoice> {};

TEST_P(SlidingWindowKernelsTest, RowExtremesAgreeWithTheOracle) {
    CheckRowExtremes<uint8_t>(GetParam(), 255);
    CheckRowExtremes<uint16_t>(GetParam(), 65535);
}

// ---- The window of rows ------------------------------------------------------------

struct WindowCase {
    const char* name;
    int32_t width;
    int32_t height;
    int32_t samplesPerPixel;
    int32_t size;
    bool sums;
};
void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.name; }

// Enters the rows of the picture from row -h on, repeated at the edges, and
// after each full window compares the extremes, column sums and the sums
// along the row with the window gathered sample by sample.
template <class Sample>
void CheckWindow(const KernelChoice& choice, const WindowCase& c, uint32_t top) {
    const Picture<Sample> picture{c.width, c.height, c.samplesPerPixel,
                                  Samples<Sample>(static_cast<size_t>(c.width) * c.height * c.samplesPerPixel, top, 7)};
    SquareWindow<Sample> window;
    ASSERT_EQ(window.Allocate(KernelsOf(choice), c.size, c.width, c.samplesPerPixel, c.sums), StatusSuccess);
    const int32_t half = (c.size - 1) / 2;
    const size_t rowSamples = static_cast<size_t>(c.width) * c.samplesPerPixel;
    // The rows entered so far, as the caller's ring would hold them.
    std::vector<std::vector<Sample>> entered;
    int failures = 0;
    for (int32_t v = -half; v < c.height + c.size && failures < 5; ++v) {
        const int32_t y = std::clamp(v, 0, c.height - 1);
        std::vector<Sample> row(picture.samples.begin() + static_cast<ptrdiff_t>(y * rowSamples),
                                picture.samples.begin() + static_cast<ptrdiff_t>((y + 1) * rowSamples));
        if (window.Full()) window.Leave(entered[entered.size() - static_cast<size_t>(c.size)].data());
        entered.push_back(row);
        window.Enter(entered.back().data());
        if (!window.Full()) continue;
        const int32_t top_row = v - c.size + 1;  // the window's first row
        for (int32_t ch = 0; ch < c.samplesPerPixel; ++ch) {
            std::unique_ptr<RowWindowSum> along;
            if (c.sums) {
                along = std::make_unique<RowWindowSum>(window.ColumnSums(), c.width, c.samplesPerPixel, ch, c.size, 0);
            }
            for (int32_t x = 0; x < c.width; ++x) {
                Sample low = picture.At(x - half, top_row, ch), high = low;
                uint64_t sum = 0, column = 0;
                for (int32_t j = 0; j < c.size; ++j) {
                    const Sample s = picture.At(x, top_row + j, ch);
                    column += s;
                    for (int32_t i = 0; i < c.size; ++i) {
                        const Sample t = picture.At(x - half + i, top_row + j, ch);
                        low = std::min(low, t), high = std::max(high, t), sum += t;
                    }
                }
                const size_t at = static_cast<size_t>(x) * c.samplesPerPixel + ch;
                bool wrong = window.Lowest()[at] != low || window.Highest()[at] != high;
                if (c.sums) {
                    wrong = wrong || window.ColumnSums()[at] != column || along->Value() != sum;
                    along->Advance();
                }
                if (wrong) {
                    ++failures;
                    ADD_FAILURE() << "window from row " << top_row << ", column " << x << " sample " << ch << ": have "
                                  << +window.Lowest()[at] << " to " << +window.Highest()[at] << ", want " << +low
                                  << " to " << +high << (c.sums ? " (or a sum differs)" : "");
                }
            }
        }
    }
}

class SlidingWindowRows : public ::testing::TestWithParam<std::tuple<KernelChoice, WindowCase>> {};

TEST_P(SlidingWindowRows, AgreeWithTheOracle) {
    const auto& [choice, c] = GetParam();
    {
        SCOPED_TRACE("8 bits");
        CheckWindow<uint8_t>(choice, c, 255);
    }
    {
        SCOPED_TRACE("16 bits");
        CheckWindow<uint16_t>(choice, c, 65535);
    }
}

const KernelChoice kChoices[] = {{"Fast", true}, {"Plain", false}};

INSTANTIATE_TEST_SUITE_P(SlidingWindow, SlidingWindowKernelsTest, ::testing::ValuesIn(kChoices),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    SlidingWindow, SlidingWindowRows,
    ::testing::Combine(::testing::ValuesIn(kChoices),
                       ::testing::Values(WindowCase{"One", 7, 5, 1, 1, true}, WindowCase{"Three", 13, 11, 1, 3, true},
                                         WindowCase{"FourColor", 13, 11, 3, 4, true},
                                         WindowCase{"FiveFourSamples", 37, 9, 4, 5, false},
                                         WindowCase{"EightGray", 70, 20, 1, 8, true},
                                         WindowCase{"SevenOneColumn", 1, 12, 3, 7, true},
                                         WindowCase{"SixOneRow", 9, 1, 1, 6, true},
                                         WindowCase{"WiderThanThePicture", 5, 6, 3, 12, true},
                                         WindowCase{"FarLargerThanThePicture", 2, 3, 1, 41, true},
                                         WindowCase{"Sixteen", 45, 40, 1, 16, false},
                                         WindowCase{"ThirtyThree", 50, 41, 1, 33, true})),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name; });

// ---- Quotients -----------------------------------------------------------------------

// Every divisor of a window's area, with numerators up to area x top: the
// exact quotient at both ends of every remainder near the limits and at
// random, where the multiplication is used and where the division is.
TEST(SlidingWindowQuotient, ExactForEveryNumeratorUpToTheLargest) {
    std::mt19937_64 random(5);
    for (const uint64_t size :
         {1ull, 2ull, 3ull, 4ull, 15ull, 16ull, 63ull, 255ull, 256ull, 257ull, 4095ull, 65535ull}) {
        for (const uint64_t top : {255ull, 65535ull}) {
            const uint64_t divisor = size * size, largest = divisor * top;
            const WindowQuotient quotient(divisor, largest);
            std::vector<uint64_t> numerators{0, 1, largest, largest - 1, divisor - 1, divisor, divisor + 1};
            for (uint64_t q = top; q > top - 3 && q > 0; --q) {
                numerators.push_back(q * divisor - 1), numerators.push_back(q * divisor);
            }
            for (int i = 0; i < 20000; ++i) numerators.push_back(random() % (largest + 1));
            for (const uint64_t n : numerators) {
                ASSERT_EQ(quotient(n), n / divisor) << n << " / " << divisor;
            }
        }
    }
    // A 15 x 15 window of bytes: the sums stay below 2^16, well inside what
    // a multiplication and shift divide exactly.
    EXPECT_TRUE(WindowQuotient(225, 225 * 255).Multiplies());
}

// ---- Memory -------------------------------------------------------------------------------

TEST(SlidingWindowMemory, EveryAllocationFailureGivesNoMemory) {
    for (const bool sums : {false, true}) {
        ExpectAllocationFailures([&](const std::function<void()>& arm) {
            SquareWindow<uint16_t> window;
            arm();
            return window.Allocate(ChooseSlidingWindowKernels(), 5, 9, 3, sums);
        });
    }
}

TEST(SlidingWindowMemory, RefusesEmptyShapes) {
    SquareWindow<uint8_t> window;
    EXPECT_EQ(window.Allocate(ChooseSlidingWindowKernels(), 0, 9, 1, false), StatusInvalidParameter);
    EXPECT_EQ(window.Allocate(ChooseSlidingWindowKernels(), 3, 0, 1, false), StatusInvalidParameter);
}

}  // namespace
}  // namespace px::test
