// The fast converters of the color-space engine against the plain ones:
// every 8-bit color of the cube (every byte triple for the inverse forms,
// every hue with every byte pair for those of the hue spaces)
// through each instruction set built in and run here, tails and offsets of
// short runs, tables of other contents, and the per-thread switch (the float
// quotients the SIMD forms stand on are checked in ColorLanesTest).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Common/ClrSpc_hwy.h"
#include "Common/ColorSpaceEngine.h"
#include "harness/Harness.h"
#include "platform/SimdKernels.h"
#include "pxcolor_colorspace.h"
#include "tests/ColorCubeStep.h"
#include "tests/FastPathTestSupport.h"

namespace px::test {
namespace {

using fast::FastPaths;

// Puts this thread's instruction set back to the best one.
class KeepColorKernelTarget {
  public:
    KeepColorKernelTarget() = default;
    KeepColorKernelTarget(const KeepColorKernelTarget&) = delete;
    KeepColorKernelTarget& operator=(const KeepColorKernelTarget&) = delete;
    ~KeepColorKernelTarget() { px::testing::ForceSimdTarget(-1); }
};

// The kernel sets to compare with the plain formulas: each instruction set
// built in and run here by index (the first is the best), or the one choice
// there is without SIMD.
struct Target {
    std::string name;
    int32_t index;  // -1 for the best
};

std::vector<Target> EveryTarget() {
    const std::vector<std::string> names = px::testing::SimdTargetNames();
    if (names.empty()) return {{"none built", -1}};
    std::vector<Target> targets;
    for (size_t i = 0; i < names.size(); ++i) targets.push_back({names[i], static_cast<int32_t>(i)});
    return targets;
}

// ---- Every color ------------------------------------------------------------------------

struct SpaceCase {
    const char* name;
    int32_t code;     // conversion code of ConvertPixels8
    int32_t inBytes;  // bytes a pixel read: 3 (BGR) forward, the space's size back
    int32_t outBytes;
};

class ClrSpcFastSpaceTest : public ::testing::TestWithParam<SpaceCase> {};

// Converts `count` pixels of `in` with the plain or this thread's fast forms.
std::vector<uint8_t> Convert(const SpaceCase& c, const LabTables* tables, const std::vector<uint8_t>& in, int32_t first,
                             int32_t end, bool fast) {
    FastPaths paths(fast);
    std::vector<uint8_t> work(in);
    std::vector<uint8_t> out(static_cast<size_t>(end + 1) * c.outBytes, 0xA5);  // one more: never empty
    const bool inverse = c.code >= ToBgrFlag;
    uint8_t* bgr = inverse ? out.data() : work.data();
    uint8_t* space = inverse ? work.data() : out.data();
    EXPECT_EQ(ConvertPixels8(c.code, first, end, bgr, space, tables), StatusSuccess);
    return out;
}

// The first pixel where two outputs differ, described, or empty.
std::string FirstDifference(const SpaceCase& c, const std::vector<uint8_t>& in, const std::vector<uint8_t>& have,
                            const std::vector<uint8_t>& want) {
    for (size_t i = 0; i < want.size(); i += c.outBytes) {
        if (std::memcmp(&have[i], &want[i], c.outBytes) == 0) continue;
        const size_t pixel = i / c.outBytes;
        std::string text = "pixel " + std::to_string(pixel) + " in (";
        for (int32_t k = 0; k < c.inBytes; ++k) text += (k ? " " : "") + std::to_string(in[pixel * c.inBytes + k]);
        text += ") have (";
        for (int32_t k = 0; k < c.outBytes; ++k) text += (k ? " " : "") + std::to_string(have[i + k]);
        text += ") want (";
        for (int32_t k = 0; k < c.outBytes; ++k) text += (k ? " " : "") + std::to_string(want[i + k]);
        return text + ")";
    }
    return "";
}

// One slice of the cube of byte triples: the third byte `slice`, the first
// two running over every value.
std::vector<uint8_t> Slice(int32_t slice) {
    std::vector<uint8_t> pixels(3 * 65536);
    for (int32_t i = 0; i < 65536; ++i) {
        pixels[3 * i] = static_cast<uint8_t>(i);
        pixels[3 * i + 1] = static_cast<uint8_t>(i >> 8);
        pixels[3 * i + 2] = static_cast<uint8_t>(slice);
    }
    return pixels;
}

TEST_P(ClrSpcFastSpaceTest, EveryColorMatchesThePlainForm) {
    const SpaceCase& c = GetParam();
    px::ScopedLabTables tables;
    ASSERT_EQ(tables.Create(), StatusSuccess);
    const std::vector<Target> targets = EveryTarget();
    for (int32_t slice = 0; slice < 256; slice += ColorCubeStep()) {
        const std::vector<uint8_t> in = Slice(slice);
        const std::vector<uint8_t> want = Convert(c, tables.get(), in, 0, 65536, false);
        for (const Target& target : targets) {
            KeepColorKernelTarget keep;
            px::testing::ForceSimdTarget(target.index);
            const std::vector<uint8_t> have = Convert(c, tables.get(), in, 0, 65536, true);
            ASSERT_EQ(FirstDifference(c, in, have, want), "") << target.name << ", slice " << slice;
        }
    }
}

// Runs of every length up to 300 from offsets 0 to 3: the vector loop and the
// plain tail convert exactly pixels first to end - 1 (the table-driven form
// takes its vectors from 256 pixels on).
TEST_P(ClrSpcFastSpaceTest, ShortRunsAndOffsetsMatchThePlainForm) {
    const SpaceCase& c = GetParam();
    px::ScopedLabTables tables;
    ASSERT_EQ(tables.Create(), StatusSuccess);
    std::mt19937 random(7);
    std::vector<uint8_t> in(static_cast<size_t>(310) * c.inBytes);
    for (uint8_t& byte : in) byte = static_cast<uint8_t>(random());
    for (const Target& target : EveryTarget()) {
        for (int32_t first = 0; first < 4; ++first) {
            for (int32_t end = first; end <= first + 300; ++end) {
                const std::vector<uint8_t> want = Convert(c, tables.get(), in, first, end, false);
                KeepColorKernelTarget keep;
                px::testing::ForceSimdTarget(target.index);
                const std::vector<uint8_t> have = Convert(c, tables.get(), in, first, end, true);
                ASSERT_EQ(have, want) << target.name << ", pixels " << first << " to " << end;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Spaces, ClrSpcFastSpaceTest,
                         ::testing::Values(SpaceCase{"Hsv", ColorSpaceHsv, 3, 4}, SpaceCase{"Hls", ColorSpaceHls, 3, 4},
                                           SpaceCase{"Ycrcb", ColorSpaceYcrcb, 3, 3},
                                           SpaceCase{"Xyz", ColorSpaceXyz, 3, 3}, SpaceCase{"Lab", ColorSpaceLab, 3, 3},
                                           SpaceCase{"LabTable", ColorSpaceLabTable, 3, 3},
                                           SpaceCase{"LabTableBack", ColorSpaceLabTable + ToBgrFlag, 3, 3}),
                         CaseName<SpaceCase>);

// ---- Back from the hue spaces -------------------------------------------------------------

// The hue spaces' pixels: hue in two bytes, then two byte fields.
struct HueBackCase {
    const char* name;
    int32_t code;
};

class ClrSpcFastHueBackTest : public ::testing::TestWithParam<HueBackCase> {};

// Hue `hue` with every pair of the other two bytes, 4 bytes a pixel.
std::vector<uint8_t> HueSlice(int32_t hue) {
    std::vector<uint8_t> pixels(4 * 65536);
    for (int32_t i = 0; i < 65536; ++i) {
        pixels[4 * i] = static_cast<uint8_t>(hue);
        pixels[4 * i + 1] = static_cast<uint8_t>(hue >> 8);
        pixels[4 * i + 2] = static_cast<uint8_t>(i);
        pixels[4 * i + 3] = static_cast<uint8_t>(i >> 8);
    }
    return pixels;
}

// Every hue the forward forms give (0 to 360) with every byte of the other
// two fields, saturations above 100 among them.
TEST_P(ClrSpcFastHueBackTest, EveryHueAndByteMatchesThePlainForm) {
    const SpaceCase c{GetParam().name, GetParam().code, 4, 3};
    const std::vector<Target> targets = EveryTarget();
    for (int32_t hue = 0; hue <= 360; hue += ColorCubeStep()) {
        const std::vector<uint8_t> in = HueSlice(hue);
        const std::vector<uint8_t> want = Convert(c, nullptr, in, 0, 65536, false);
        for (const Target& target : targets) {
            KeepColorKernelTarget keep;
            px::testing::ForceSimdTarget(target.index);
            const std::vector<uint8_t> have = Convert(c, nullptr, in, 0, 65536, true);
            ASSERT_EQ(FirstDifference(c, in, have, want), "") << target.name << ", hue " << hue;
        }
    }
}

// Hues above 360, alone among others in a vector or filling it, take the
// plain formula's bytes too: 361, 1023 and 65535 at every 7th pixel, then
// random hues of every size.
TEST_P(ClrSpcFastHueBackTest, HuesAboveTheCircleMatchThePlainForm) {
    const SpaceCase c{GetParam().name, GetParam().code, 4, 3};
    constexpr int32_t kPixels = 4096;
    std::mt19937 random(13);
    std::vector<uint8_t> in(4 * kPixels);
    for (int32_t i = 0; i < kPixels; ++i) {
        const uint32_t bits = random();
        int32_t hue = static_cast<int32_t>(bits % 361);
        if (i % 7 == 0) hue = i % 3 == 0 ? 361 : i % 3 == 1 ? 1023 : 65535;
        if (i >= kPixels / 2) hue = static_cast<int32_t>(bits & 0xFFFF);
        in[4 * i] = static_cast<uint8_t>(hue);
        in[4 * i + 1] = static_cast<uint8_t>(hue >> 8);
        in[4 * i + 2] = static_cast<uint8_t>(bits >> 16);
        in[4 * i + 3] = static_cast<uint8_t>(bits >> 24);
    }
    const std::vector<uint8_t> want = Convert(c, nullptr, in, 0, kPixels, false);
    for (const Target& target : EveryTarget()) {
        KeepColorKernelTarget keep;
        px::testing::ForceSimdTarget(target.index);
        const std::vector<uint8_t> have = Convert(c, nullptr, in, 0, kPixels, true);
        ASSERT_EQ(FirstDifference(c, in, have, want), "") << target.name;
    }
}

// Runs of every length up to 300 from offsets 0 to 3 over hues 0 to 360.
TEST_P(ClrSpcFastHueBackTest, ShortRunsAndOffsetsMatchThePlainForm) {
    const SpaceCase c{GetParam().name, GetParam().code, 4, 3};
    std::mt19937 random(17);
    std::vector<uint8_t> in(4 * 310);
    for (size_t i = 0; i < in.size(); i += 4) {
        const uint32_t bits = random();
        const uint32_t hue = bits % 361;
        in[i] = static_cast<uint8_t>(hue);
        in[i + 1] = static_cast<uint8_t>(hue >> 8);
        in[i + 2] = static_cast<uint8_t>(bits >> 16);
        in[i + 3] = static_cast<uint8_t>(bits >> 24);
    }
    for (const Target& target : EveryTarget()) {
        for (int32_t first = 0; first < 4; ++first) {
            for (int32_t end = first; end <= first + 300; ++end) {
                const std::vector<uint8_t> want = Convert(c, nullptr, in, first, end, false);
                KeepColorKernelTarget keep;
                px::testing::ForceSimdTarget(target.index);
                const std::vector<uint8_t> have = Convert(c, nullptr, in, first, end, true);
                ASSERT_EQ(have, want) << target.name << ", pixels " << first << " to " << end;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Spaces, ClrSpcFastHueBackTest,
                         ::testing::Values(HueBackCase{"Hsv", ColorSpaceHsv + ToBgrFlag}), CaseName<HueBackCase>);

// ---- Tables of other contents ------------------------------------------------------------

// The table-driven L*a*b* reads the record's tables: with an entry changed,
// in a matrix table (which sends the fast forms to the plain converters) or
// in any other, both forms still agree.
struct AlteredTableCase {
    const char* name;
    void (*alter)(LabTables& tables);
};

class ClrSpcFastAlteredTablesTest : public ::testing::TestWithParam<AlteredTableCase> {};

TEST_P(ClrSpcFastAlteredTablesTest, BothDirectionsKeepToTheTables) {
    px::ScopedLabTables owner;
    ASSERT_EQ(owner.Create(), StatusSuccess);
    LabTables tables = *owner.get();  // the same blocks, changed in place
    GetParam().alter(tables);
    std::mt19937 random(11);
    std::vector<uint8_t> in(3 * 5000);
    for (uint8_t& byte : in) byte = static_cast<uint8_t>(random());
    for (const int32_t code : {int32_t{ColorSpaceLabTable}, ColorSpaceLabTable + ToBgrFlag}) {
        const SpaceCase c{"", code, 3, 3};
        const std::vector<uint8_t> want = Convert(c, &tables, in, 0, 5000, false);
        const std::vector<uint8_t> have = Convert(c, &tables, in, 0, 5000, true);
        EXPECT_EQ(FirstDifference(c, in, have, want), "") << "code " << code;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ClrSpcFastAlteredTablesTest,
    ::testing::Values(AlteredTableCase{"ForwardMatrix", [](LabTables& t) { t.xFromGreen[7] += 1; }},
                      AlteredTableCase{"ForwardMatrixLast", [](LabTables& t) { t.zFromBlue[255] -= 3; }},
                      AlteredTableCase{"InverseMatrixFromZ", [](LabTables& t) { t.redFromZ[278] += 1; }},
                      AlteredTableCase{"InverseMatrixFromY", [](LabTables& t) { t.blueFromY[0] = 5; }},
                      AlteredTableCase{"Companding", [](LabTables& t) { t.FTable[5000] += 1; }},
                      AlteredTableCase{"Lightness", [](LabTables& t) { t.YToL[4000] += 2; }},
                      AlteredTableCase{"Differences", [](LabTables& t) { t.AFromDifference[-2] = 7; }},
                      AlteredTableCase{"InverseCompanding", [](LabTables& t) { t.FInverse[100] += 1; }},
                      AlteredTableCase{"LightnessToY", [](LabTables& t) { t.LToY[50] += 1; }}),
    CaseName<AlteredTableCase>);

// ---- The switch ---------------------------------------------------------------------------

bool AnyConverter(const FastSpaceConverters8& converters) {
    for (int32_t id = 0; id < FastSpaceConverters8::kSpaces; ++id) {
        if (converters.forward[id] != nullptr || converters.inverse[id] != nullptr) return true;
    }
    return false;
}

TEST(ClrSpcFastSwitch, SwitchOffGivesNoFastConvertersOnThisThreadOnly) {
    const bool built = !px::testing::SimdTargetNames().empty();
    {
        FastPaths on(true);
        EXPECT_EQ(AnyConverter(ChooseFastSpaceConverters8()), built);
    }
    {
        FastPaths off(false);
        EXPECT_FALSE(AnyConverter(ChooseFastSpaceConverters8()));
        bool otherThread = false;
        std::thread([&] { otherThread = AnyConverter(ChooseFastSpaceConverters8()) == built; }).join();
        EXPECT_TRUE(otherThread);
    }
}

}  // namespace
}  // namespace px::test
