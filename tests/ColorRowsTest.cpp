// The color row kernels every color operation is formed from: the row kernel
// and what it leaves alone, the form each depth and gray rows get, the
// region's runs, the palette form, and the depth dispatch.
#include <cstring>
#include <vector>

#include "platform/ColorRows.h"
#include "tests/harness/Harness.h"

namespace px::test {
namespace {

// Blue takes green, green takes red, red takes blue, at either depth.
struct TurnChannels {
    // With no one-sample overload, this change has no gray form; the refusal test for gray rows
    // depends on that.
    template <class Sample>
    BgrSamples<Sample> operator()(Sample blue, Sample green, Sample red) const {
        // The result is listed blue, green, red, so a pixel 5, 6, 7 becomes 6, 7, 5. Three
        // different inputs give three different outputs, which exposes a swapped channel.
        return {green, red, blue};
    }
};

// A different change per depth, and a gray form: 8-bit blue + 1, 16-bit blue
// + 256; a gray sample is inverted on its own scale.
struct ByDepth {
    // The sum is computed as int and cast back, so blue 255 wraps to 0; the last entry of the
    // palette test relies on it.
    BgrSamples<uint8_t> operator()(uint8_t blue, uint8_t green, uint8_t red) const {
        return {static_cast<uint8_t>(blue + 1), green, red};
    }
    // A step of 256 cannot be mistaken for the 8-bit form's step of 1: 1000 becomes 1256 here and
    // would be 1001 there.
    BgrSamples<uint16_t> operator()(uint16_t blue, uint16_t green, uint16_t red) const {
        return {static_cast<uint16_t>(blue + 256), green, red};
    }
    // Taking one sample instead of three is what marks this overload as the gray form.
    template <class Sample>
    Sample operator()(Sample gray) const {
        // The complement is taken on an int, so the cast back to the sample type sets the scale:
        // 100 gives 155 in 8 bits, 1 gives 65534 in 16 bits.
        return static_cast<Sample>(~gray);
    }
};

struct Invert {
    template <class Sample>
    BgrSamples<Sample> operator()(Sample blue, Sample green, Sample red) const {
        return {static_cast<Sample>(~blue), static_cast<Sample>(~green), static_cast<Sample>(~red)};
    }
};

// ---- Row kernel --------------------------------------------------------------------

TEST(ColorRow, ChangesTheColumnsItIsGivenAndKeepsTheFourthSample) {
    // Three pixels of four samples. The column range 1 to 3 excludes its end, so pixel 0 stays
    // whole, and samples 8 and 12 stay as the fourth of their pixels.
    uint8_t row[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ColorRow(TurnChannels{}, row, 4, 1, 3);
    const uint8_t want[12] = {1, 2, 3, 4, 6, 7, 5, 8, 10, 11, 9, 12};
    EXPECT_EQ(std::memcmp(row, want, sizeof row), 0);

    uint16_t wide[6] = {100, 200, 300, 40000, 50000, 60000};
    ColorRow(TurnChannels{}, wide, 3, 0, 2);
    const uint16_t wantWide[6] = {200, 300, 100, 50000, 60000, 40000};
    EXPECT_EQ(std::memcmp(wide, wantWide, sizeof wide), 0);
}

// ---- Row loop ----------------------------------------------------------------------

TEST(RunColorRows, EachDepthTakesItsOwnFormChosenOnceForTheLoop) {
    struct Case {
        int32_t bitsPerPixel;
        Pixel before;
        Pixel after;
    };
    for (const Case& c :
         {Case{24, Bgr(10, 20, 30), Bgr(11, 20, 30)}, Case{32, Bgr(10, 20, 30, 99), Bgr(11, 20, 30, 99)},
          Case{48, Bgr(1000, 2000, 3000), Bgr(1256, 2000, 3000)},
          Case{64, Bgr(1000, 2000, 3000, 7), Bgr(1256, 2000, 3000, 7)}}) {
        // Three rows, so that a setup run once per row would count 3 instead of 1.
        TestBitmap bitmap(2, 3, c.bitsPerPixel, OrderBgr);
        bitmap.SetPixels(std::vector<Pixel>(6, c.before));
        int setups = 0;
        const auto setup = [&](const RowFormat&) {
            ++setups;
            return static_cast<int32_t>(StatusSuccess);
        };
        EXPECT_EQ(RunColorRows(bitmap.get(), RowLoopOptions{}, setup, ByDepth{}), StatusSuccess) << c.bitsPerPixel;
        EXPECT_EQ(setups, 1) << c.bitsPerPixel;
        EXPECT_EQ(bitmap.Pixels(), std::vector<Pixel>(6, c.after)) << c.bitsPerPixel;
    }
}

TEST(RunColorRows, ChangesOnlyTheRegionsRuns) {
    // A mask region with several runs in a row.
    const std::vector<std::vector<uint8_t>> inside = {{0, 0, 0, 0, 0, 0}, {1, 1, 0, 1, 0, 1}, {0, 0, 1, 1, 0, 0}};
    TestBitmap bitmap(6, 3, 24, OrderBgr);
    bitmap.SetPixels(std::vector<Pixel>(18, Bgr(10, 20, 30)));
    TestBitmap mask(6, 3, 8, OrderGray);
    // Rows are placed by bytesPerLine, since a stored row may be longer than its six mask bytes.
    for (size_t y = 0; y < inside.size(); ++y) {
        std::memcpy(static_cast<uint8_t*>(mask->imageData) + y * mask->bytesPerLine, inside[y].data(), 6);
    }
    ASSERT_EQ(SetBitmapRegionMask(bitmap.get(), mask.get()), StatusSuccess);
    RowLoopOptions options;
    // The middle row has three separate runs (columns 0-1, 3 and 5), the top row none and the
    // bottom row one (2-3).
    options.withRuns = true;
    ASSERT_EQ(RunColorRows(bitmap.get(), options, Invert{}), StatusSuccess);
    const std::vector<Pixel> pixels = bitmap.Pixels();
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 6; ++x) {
            // Inside the region each sample becomes 255 minus itself, so 10, 20, 30 turn into 245,
            // 235, 225.
            const Pixel want = inside[y][x] != 0 ? Bgr(245, 235, 225) : Bgr(10, 20, 30);
            EXPECT_EQ(pixels[y * 6 + x], want) << x << "," << y;
        }
    }
}

TEST(RunColorRows, GrayRowsTakeTheGrayFormOrAreRefused) {
    TestBitmap gray8(3, 1, 8, OrderGray);
    gray8.SetPixels({Gray(0), Gray(100), Gray(255)});
    ASSERT_EQ(RunColorRows(gray8.get(), RowLoopOptions{}, ByDepth{}), StatusSuccess);
    EXPECT_EQ(gray8.Pixels(), (std::vector<Pixel>{Gray(255), Gray(155), Gray(0)}));

    TestBitmap gray16(2, 1, 16, OrderGray);
    gray16.SetPixels({Gray(1), Gray(65000)});
    ASSERT_EQ(RunColorRows(gray16.get(), RowLoopOptions{}, ByDepth{}), StatusSuccess);
    EXPECT_EQ(gray16.Pixels(), (std::vector<Pixel>{Gray(65534), Gray(535)}));

    // Without a gray form: refused before the setup and before any row.
    TestBitmap refused(3, 1, 8, OrderGray);
    refused.SetPixels({Gray(1), Gray(2), Gray(3)});
    int setups = 0;
    const auto setup = [&](const RowFormat&) {
        ++setups;
        return static_cast<int32_t>(StatusSuccess);
    };
    // The setup would succeed if called, so the status can only come from the refusal, and the
    // zero count shows that it came first.
    EXPECT_EQ(RunColorRows(refused.get(), RowLoopOptions{}, setup, TurnChannels{}), StatusInvalidBitmapKind);
    EXPECT_EQ(setups, 0);
    EXPECT_EQ(refused.Pixels(), (std::vector<Pixel>{Gray(1), Gray(2), Gray(3)}));
    // The refusal comes once the rows are open: a failing open answers first.
    px::testing::FailRowAccessCall(px::testing::RowCall::Open, 1, -4242);
    // Same call as above but for the injected failure of the first open; getting -4242 instead of
    // the refusal's status proves the order.
    EXPECT_EQ(RunColorRows(refused.get(), RowLoopOptions{}, setup, TurnChannels{}), -4242);
    // Clears the injected failure so that it cannot reach later tests.
    px::testing::ClearFailures();
}

TEST(RunColorRows, ASetupFailureEndsTheLoopUnchanged) {
    TestBitmap bitmap(2, 2, 24, OrderBgr);
    bitmap.SetPixels(std::vector<Pixel>(4, Bgr(1, 2, 3)));
    const auto refuse = [](const RowFormat&) { return static_cast<int32_t>(StatusNoMemory); };
    EXPECT_EQ(RunColorRows(bitmap.get(), RowLoopOptions{}, refuse, Invert{}), StatusNoMemory);
    // Invert would have left 254, 253, 252, so the old values show that no row was processed.
    EXPECT_EQ(bitmap.Pixels(), std::vector<Pixel>(4, Bgr(1, 2, 3)));
}

// ---- Palette -----------------------------------------------------------------------

TEST(TransformPaletteColors, EntriesGoThroughTheEightBitFormWithProgress) {
    // Entries list blue, green, red and reserved. Blue 255 checks the wrap to 0, and the differing
    // reserved values show that each is kept.
    const PxPaletteEntry palette[4] = {{1, 2, 3, 40}, {4, 5, 6, 41}, {7, 8, 9, 42}, {255, 11, 12, 43}};
    TestBitmap bitmap(2, 2, 2, OrderBgr, ViewTopLeft, palette);
    {
        // The inner block ends the recorder's life before the second transform.
        CallbackRecorder recorder;
        EXPECT_EQ(TransformPaletteColors(bitmap.get(), ByDepth{}, StatusFailure, {0, 100}), StatusSuccess);
        EXPECT_EQ(recorder.percents(), (std::vector<int32_t>{0, 100}));
    }
    const PxPaletteEntry want[4] = {{2, 2, 3, 40}, {5, 5, 6, 41}, {8, 8, 9, 42}, {0, 11, 12, 43}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bitmap->palette[i].blue, want[i].blue) << i;
        EXPECT_EQ(bitmap->palette[i].green, want[i].green) << i;
        EXPECT_EQ(bitmap->palette[i].red, want[i].red) << i;
        EXPECT_EQ(bitmap->palette[i].reserved, want[i].reserved) << i;
    }
    // A short read answers the caller's failure status and writes nothing.
    bitmap->structSize = 167;
    // The caller's failure status is 0 here, unlike StatusFailure above, so the result shows that
    // the argument itself is returned.
    EXPECT_EQ(TransformPaletteColors(bitmap.get(), Invert{}, 0), 0);
    bitmap->structSize = 168;
    // Blue is still 2 from the first transform; Invert would have made it 253.
    EXPECT_EQ(bitmap->palette[0].blue, 2);
}

// ---- Depth dispatch ----------------------------------------------------------------

TEST(DispatchDepth, HandsTheSamplesTypedByTheirDepth) {
    uint16_t samples[2] = {0x0102, 0x0304};
    RowSpan span{samples, 16, 1, 0, 0, 2, nullptr, 0};
    // The lambda is instantiated for both sample types, and sizeof gives both the same return type
    // while telling them apart by value.
    const auto sampleBytes = [&](auto* typed) {
        EXPECT_EQ(static_cast<void*>(typed), static_cast<void*>(samples));
        return sizeof(*typed);
    };
    EXPECT_EQ(DispatchDepth(span, sampleBytes), 2u);
    // Only the depth changes; the same storage must now arrive as 8-bit samples at the same
    // address.
    span.bitsPerSample = 8;
    EXPECT_EQ(DispatchDepth(span, sampleBytes), 1u);
}

}  // namespace
}  // namespace px::test
