// The SIMD kernels of hue rotation and saturation change against the plain
// pixel functions: every color of the 8-bit cube (24 and 32 bits) and a
// stepped 16-bit sweep with 0 and 65535 (48 and 64 bits), on each
// instruction set built in and run here, at several angles and changes; odd
// widths, both row orders, masked regions and packed formats; and the
// per-thread switches.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Common/HUESAT_hwy.h"
#include "harness/Harness.h"
#include "platform/SimdKernels.h"
#include "pxcolor_hue.h"
#include "tests/ColorCubeStep.h"
#include "tests/FastPathTestSupport.h"

namespace px::test {
namespace {

using fast::EveryTarget;
using fast::FastPaths;

// One call of an export, named.
struct HueCall {
    std::string name;
    std::function<int32_t(BitmapDescriptor*)> call;
};

HueCall Hue(int32_t angle) {
    return {"hue " + std::to_string(angle), [angle](BitmapDescriptor* b) { return Px_ChangeBitmapHue(b, angle); }};
}

HueCall Saturation(int32_t change) {
    return {"saturation " + std::to_string(change),
            [change](BitmapDescriptor* b) { return Px_ChangeBitmapSaturation(b, change); }};
}

// A bitmap of the same size and format holding the same stored bytes.
TestBitmap CopyOf(const TestBitmap& source) {
    TestBitmap copy((*source).width, (*source).height, (*source).bitsPerPixel, OrderBgr);
    std::memcpy(copy->imageData, (*source).imageData, static_cast<size_t>((*source).bytesPerLine) * (*source).height);
    return copy;
}

// `call` on a copy of `source` on the plain paths, then on further copies
// with the fast kernels of each instruction set in `targets`: the same status
// and stored bytes.
void ExpectEveryTargetAgrees(const TestBitmap& source, const HueCall& c, const std::vector<int32_t>& targets) {
    TestBitmap plain = CopyOf(source);
    int32_t plainStatus = 0;
    {
        FastPaths off(false);
        plainStatus = c.call(plain.get());
    }
    for (const int32_t target : targets) {
        TestBitmap fast = CopyOf(source);
        FastPaths on(true);
        fast::ForcedTarget forced(target);
        const int32_t status = c.call(fast.get());
        EXPECT_EQ(status, plainStatus) << c.name << ", target " << target;
        ASSERT_EQ(fast::FirstDifference(fast, plain), "") << c.name << ", target " << target;
    }
}

// Colors of the cube (blue levels ColorCubeStep() apart, or sparser) at 24
// or 32 bits (the fourth byte kept), calls on every instruction set or on the
// best one.
struct CubeCase {
    const char* name;
    int32_t bitsPerPixel;
    int32_t blueStep;  // 0 for ColorCubeStep()
    bool everyTarget;
    std::vector<HueCall> (*calls)();
};

class HueSatFastCubeTest : public ::testing::TestWithParam<CubeCase> {};

TEST_P(HueSatFastCubeTest, EveryColorMatchesThePixelFunctions) {
    const CubeCase& c = GetParam();
    const TestBitmap cube = fast::CubeBitmap(c.bitsPerPixel, c.blueStep != 0 ? c.blueStep : ColorCubeStep());
    const std::vector<int32_t> targets = c.everyTarget ? EveryTarget() : std::vector<int32_t>{-1};
    for (const HueCall& call : c.calls()) ExpectEveryTargetAgrees(cube, call, targets);
}

INSTANTIATE_TEST_SUITE_P(Colors, HueSatFastCubeTest,
                         ::testing::Values(CubeCase{"HueEveryTarget", 24, 0, true,
                                                    [] { return std::vector<HueCall>{Hue(30)}; }},
                                           CubeCase{"SaturationEveryTarget", 24, 0, true,
                                                    [] { return std::vector<HueCall>{Saturation(300)}; }},
                                           CubeCase{"Extremes", 24, 0, false,
                                                    [] {
                                                        return std::vector<HueCall>{Hue(-1000000), Saturation(-1000)};
                                                    }},
                                           CubeCase{"MoreAnglesAndChanges", 24, 17, true,
                                                    [] {
                                                        return std::vector<HueCall>{Hue(-30),         Hue(1),
                                                                                    Hue(180),         Hue(359),
                                                                                    Hue(1000),        Saturation(-300),
                                                                                    Saturation(1000), Saturation(1),
                                                                                    Saturation(-999), Saturation(0)};
                                                    }},
                                           CubeCase{"FourBytes", 32, 0, false,
                                                    [] {
                                                        return std::vector<HueCall>{Hue(30), Saturation(300)};
                                                    }}),
                         CaseName<CubeCase>);

class HueSatFastSweepTest : public ::testing::TestWithParam<int32_t> {};

// 16 bits: the hue's word kernel at several angles; saturation has none and
// stays the pixel function's.
TEST_P(HueSatFastSweepTest, SweepMatchesThePixelFunctions) {
    const TestBitmap sweep = fast::SweepBitmap(GetParam(), fast::SweepLevels(1021), 1001);
    for (const HueCall& c : {Hue(30), Hue(-30), Hue(1), Hue(200), Hue(359), Hue(100000), Saturation(300)}) {
        ExpectEveryTargetAgrees(sweep, c, EveryTarget());
    }
}

INSTANTIATE_TEST_SUITE_P(Bits, HueSatFastSweepTest, ::testing::Values(48, 64),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return "Bits" + std::to_string(info.param);
                         });

class HueSatFastGeometryTest : public ::testing::TestWithParam<fast::GeometryCase> {};

TEST_P(HueSatFastGeometryTest, TailsRunsAndFormatsMatchThePixelFunctions) {
    const fast::GeometryCase& c = GetParam();
    for (const HueCall& call : {Hue(30), Hue(-200), Saturation(300), Saturation(-700)}) {
        fast::ExpectSameBothWays([&] { return fast::GeometryBitmap(c); }, call.call);
    }
}

INSTANTIATE_TEST_SUITE_P(Geometry, HueSatFastGeometryTest, ::testing::ValuesIn(fast::ColorGeometryCases()),
                         [](const ::testing::TestParamInfo<fast::GeometryCase>& info) { return info.param.name; });

bool AnyKernel(const HueKernels& k) {
    return k.rotateHue8 != nullptr || k.rotateHue16 != nullptr || k.changeSaturation8 != nullptr;
}

TEST(HueSatFastSwitch, SwitchOffGivesNoKernelsOnThisThreadOnly) {
    const bool built = !px::testing::SimdTargetNames().empty();
    {
        FastPaths on(true);
        EXPECT_EQ(AnyKernel(ChooseHueKernels()), built);
    }
    {
        FastPaths off(false);
        EXPECT_FALSE(AnyKernel(ChooseHueKernels()));
        bool otherThread = false;
        std::thread([&] { otherThread = AnyKernel(ChooseHueKernels()) == built; }).join();
        EXPECT_TRUE(otherThread);
    }
}

}  // namespace
}  // namespace px::test
