// Sliding-window histograms: the extremes and their re-searches at 8 bits and
// over the 16-bit pages (page edges, empty pages skipped, page totals), the
// window counts with edge columns standing for the columns they replicate,
// and windows sliding over random rows against the brute-force minimum,
// maximum and sum of each window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/PagedHistogram.h"

namespace px {
namespace {

// ---- Extremes -------------------------------------------------------------------------

template <class Histogram>
class HistogramOf {
  public:
    HistogramOf() : counts_(Histogram::kEntries, 0xDEADBEEF), histogram_(counts_.data()) { histogram_.Clear(); }
    Histogram& operator*() { return histogram_; }
    Histogram* operator->() { return &histogram_; }

  private:
    std::vector<uint32_t> counts_;
    Histogram histogram_;
};

TEST(PagedHistogramExtremes, EmptyHistogramsHaveNone) {
    HistogramOf<ByteHistogram> bytes;
    HistogramOf<PagedHistogram> words;
    EXPECT_EQ(bytes->Highest(), -1);
    EXPECT_EQ(bytes->Lowest(), -1);
    EXPECT_EQ(words->Highest(), -1);
    EXPECT_EQ(words->Lowest(), -1);
    // Counted, then taken out again.
    words->Add(300, 4);
    words->Remove(300, 4);
    EXPECT_EQ(words->Highest(), -1);
    EXPECT_EQ(words->PageTotal(1), 0u);
}

TEST(PagedHistogramExtremes, ValuesAtPageEdges) {
    // 255 and 256 lie in pages 0 and 1, 65535 ends page 255.
    for (const std::vector<uint32_t>& values : std::vector<std::vector<uint32_t>>{
             {0}, {255}, {256}, {65535}, {255, 256}, {0, 65535}, {511, 512, 40000}, {65280, 65279}}) {
        HistogramOf<PagedHistogram> words;
        for (const uint32_t v : values) words->Add(v);
        EXPECT_EQ(words->Lowest(), int32_t(*std::min_element(values.begin(), values.end())));
        EXPECT_EQ(words->Highest(), int32_t(*std::max_element(values.begin(), values.end())));
    }
}

TEST(PagedHistogramExtremes, PageTotalsFollowTheCounts) {
    HistogramOf<PagedHistogram> words;
    std::mt19937 random(5);
    std::vector<uint32_t> counted;
    for (int i = 0; i < 3000; ++i) {
        const uint32_t v = random() % 65536;
        words->Add(v);
        counted.push_back(v);
    }
    for (int i = 0; i < 1000; ++i) {
        words->Remove(counted[i]);
    }
    std::vector<uint32_t> totals(256, 0);
    for (size_t i = 1000; i < counted.size(); ++i) ++totals[counted[i] >> 8];
    for (uint32_t page = 0; page < 256; ++page) {
        uint32_t sum = 0;
        for (uint32_t v = 0; v < 256; ++v) sum += words->Count(page * 256 + v);
        EXPECT_EQ(words->PageTotal(page), totals[page]) << page;
        EXPECT_EQ(sum, totals[page]) << page;
    }
}

// ---- Re-searches ------------------------------------------------------------------------

// The histogram after a slide, and what the slide reports.
struct ResearchCase {
    const char* name;
    bool highest;                   // ResearchHighest, else ResearchLowest
    std::vector<uint32_t> counted;  // the window after the slide
    int32_t oldExtreme;             // before the slide
    int32_t entering;               // the best entering sample
    bool oldLeft;                   // a sample equal to the old extreme left
    int32_t want;
};
void PrintTo(const ResearchCase& c, std::ostream* out) { *out << c.name; }

class PagedHistogramResearch : public ::testing::TestWithParam<ResearchCase> {};

template <class Histogram>
void ExpectResearch(const ResearchCase& c, uint32_t scale) {
    HistogramOf<Histogram> histogram;
    for (const uint32_t v : c.counted) histogram->Add(v * scale);
    const auto scaled = [scale](int32_t v) { return v < 0 ? v : int32_t(v * scale); };
    const int32_t have = c.highest ? histogram->ResearchHighest(scaled(c.oldExtreme), scaled(c.entering), c.oldLeft)
                                   : histogram->ResearchLowest(scaled(c.oldExtreme), scaled(c.entering), c.oldLeft);
    EXPECT_EQ(have, scaled(c.want));
}

TEST_P(PagedHistogramResearch, Bytes) { ExpectResearch<ByteHistogram>(GetParam(), 1); }
// The same values 257 times as large lie in the pages 0 to 255, one a value:
// a search crosses the empty pages between them.
TEST_P(PagedHistogramResearch, Pages) { ExpectResearch<PagedHistogram>(GetParam(), 257); }

INSTANTIATE_TEST_SUITE_P(PagedHistogram, PagedHistogramResearch,
                         ::testing::Values(
                             // One 90 left, another is still counted.
                             ResearchCase{"HighestStaysWhileCounted", true, {10, 50, 90, 90}, 90, 50, true, 90},
                             ResearchCase{"HighestNotLeft", true, {10, 50, 90}, 90, 10, false, 90},
                             // A 70 left and a 70 entered.
                             ResearchCase{"HighestReached", true, {20, 70}, 70, 70, true, 70},
                             ResearchCase{"HighestBeyond", true, {20, 80, 200}, 80, 200, false, 200},
                             // 80 left and is gone; 40 entered: the search from 79 down finds 70.
                             ResearchCase{"HighestSearched", true, {10, 40, 70}, 80, 40, true, 70},
                             ResearchCase{"HighestSearchedToZero", true, {0}, 255, kNothingEntered, true, 0},
                             ResearchCase{"HighestFirstSample", true, {33}, -1, 33, false, 33},
                             ResearchCase{"HighestNothingLeft", true, {}, 128, kNothingEntered, true, -1},
                             ResearchCase{"LowestStaysWhileCounted", false, {10, 10, 50}, 10, 50, true, 10},
                             ResearchCase{"LowestNotLeft", false, {10, 50}, 10, 50, false, 10},
                             ResearchCase{"LowestReached", false, {20, 70}, 20, 20, true, 20},
                             ResearchCase{"LowestBelow", false, {5, 20, 80}, 20, 5, false, 5},
                             // 20 left and is gone; 200 entered: the search from 21 up finds 40.
                             ResearchCase{"LowestSearched", false, {40, 41, 200}, 20, 200, true, 40},
                             ResearchCase{"LowestSearchedToTheTop", false, {255}, 0, kNothingEntered, true, 255},
                             ResearchCase{"LowestNothingLeft", false, {}, 3, kNothingEntered, true, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Windows --------------------------------------------------------------------------------

TEST(PagedHistogramWindow, EdgeColumnsCountForTheColumnsTheyReplicate) {
    // Two rows of one channel out of two samples a pixel: 5 7 9 and 1 2 3.
    const std::vector<uint8_t> top = {5, 0, 7, 0, 9, 0};
    const std::vector<uint8_t> bottom = {1, 0, 2, 0, 3, 0};
    const uint8_t* rows[] = {top.data(), bottom.data()};
    const WindowRows<uint8_t> window{rows, 2, 2, 0, 3};
    HistogramOf<ByteHistogram> bytes;
    // Columns -2 to 2: column 0 three times, then 1 and 2; 5 columns in all.
    EXPECT_EQ(AddWindow(*bytes, window, -2, 5), uint64_t(3 * 5 + 7 + 9 + 3 * 1 + 2 + 3));
    EXPECT_EQ(bytes->Count(5), 3u);
    EXPECT_EQ(bytes->Count(1), 3u);
    EXPECT_EQ(bytes->Count(9), 1u);
    // Columns 1 to 6 of a 3-wide row: 1 once, the last column five times.
    EXPECT_EQ(AddWindow(*bytes, window, 1, 6), uint64_t(7 + 5 * 9 + 2 + 5 * 3));
    EXPECT_EQ(bytes->Count(9), 6u);
    RemoveWindow(*bytes, window, 1, 6);
    RemoveWindow(*bytes, window, -2, 5);
    EXPECT_EQ(bytes->Highest(), -1);
    // Wholly beside the row: each column stands for an edge column.
    EXPECT_EQ(AddWindow(*bytes, window, 5, 2), uint64_t(2 * 9 + 2 * 3));
    EXPECT_EQ(AddWindow(*bytes, window, -4, 2), uint64_t(2 * 5 + 2 * 1));
    EXPECT_EQ(bytes->Count(9), 2u);
    EXPECT_EQ(bytes->Count(1), 2u);
    RemoveWindow(*bytes, window, 5, 2);
    RemoveWindow(*bytes, window, -4, 2);
    EXPECT_EQ(bytes->Highest(), -1);
    // Wider than the row on both sides: every column of a one-pixel row.
    const uint8_t single[] = {42, 0};
    const uint8_t* one[] = {single};
    EXPECT_EQ(AddWindow(*bytes, WindowRows<uint8_t>{one, 1, 2, 0, 1}, -3, 7), uint64_t(7 * 42));
    EXPECT_EQ(bytes->Count(42), 7u);
}

// Slides windows of several sizes over random rows (values drawn from a few
// clusters, so that extremes leave often and pages stay empty) and compares
// each window with its samples gathered directly.
template <class Histogram, class Sample>
void ExpectSlidingMatchesBruteForce(uint32_t top, uint32_t seed) {
    constexpr int32_t kWidth = 23;
    constexpr int32_t kSamples = 3;
    std::mt19937 random(seed);
    for (const int32_t size : {1, 2, 3, 5, 8, 30}) {
        std::vector<std::vector<Sample>> data(size, std::vector<Sample>(kWidth * kSamples));
        const uint32_t centres[] = {0, top / 3, top / 2 + 7, top};
        for (auto& row : data) {
            for (Sample& s : row) {
                const int64_t v = int64_t(centres[random() % 4]) + int64_t(random() % 9) - 4;
                s = Sample(std::clamp<int64_t>(v, 0, top));
            }
        }
        std::vector<const Sample*> rows;
        for (const auto& row : data) rows.push_back(row.data());
        for (int32_t channel = 0; channel < kSamples; ++channel) {
            const WindowRows<Sample> window{rows.data(), size, kSamples, channel, kWidth};
            HistogramOf<Histogram> histogram;
            const int64_t start = -size / 2 - 1;
            WindowStatistics statistics = StartWindow(*histogram, window, start, size);
            for (int64_t first = start;; ++first) {
                int64_t low = top, high = 0;
                uint64_t sum = 0;
                for (const auto& row : data) {
                    for (int64_t x = first; x < first + size; ++x) {
                        const int64_t v = row[std::clamp<int64_t>(x, 0, kWidth - 1) * kSamples + channel];
                        low = std::min(low, v), high = std::max(high, v), sum += uint64_t(v);
                    }
                }
                ASSERT_EQ(statistics.lowest, low) << "size " << size << " first " << first;
                ASSERT_EQ(statistics.highest, high) << "size " << size << " first " << first;
                ASSERT_EQ(statistics.sum, sum) << "size " << size << " first " << first;
                if (first == kWidth + 1) break;
                SlideWindowRight(*histogram, statistics, window, first, size);
            }
            RemoveWindow(*histogram, window, kWidth + 1, size);
            EXPECT_EQ(histogram->Highest(), -1);
        }
    }
}

TEST(PagedHistogramWindow, SlidingBytesMatchBruteForce) {
    ExpectSlidingMatchesBruteForce<ByteHistogram, uint8_t>(255, 1);
}
TEST(PagedHistogramWindow, SlidingPagesMatchBruteForce) {
    ExpectSlidingMatchesBruteForce<PagedHistogram, uint16_t>(65535, 2);
}

}  // namespace
}  // namespace px
