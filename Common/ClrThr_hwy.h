// The color threshold's 8-bit HSV rows in SIMD (Common/ClrThr_hwy.cpp): each
// pixel to HSV, the three channels' rules, and back in one pass, giving
// exactly the bytes of the engine's plain converters (BgrToHsv8, HsvToBgr8)
// with the rule applied between them. Chosen once a call on the calling
// thread (its best instruction set, or the one a test forces).
#pragma once

#include <cstdint>

namespace px {

// What a rule does with the values it selects.
enum class HsvRuleKind : uint8_t {
    None,     // selects no value the channel can take
    Outside,  // selects values below lower or above upper
    Inside,   // selects values from lower to upper
    Clamp,    // values below lower become `value`, above upper `aboveValue`
};

// The rule on one HSV channel (hue 0 to 360, saturation 0 to 100, value 0 to
// 255). A channel of its own puts `value` in place of a selected value; a
// whole-pixel channel (never Clamp: its two sides select alike, as Outside)
// that selects a pixel puts every channel's `value` instead. The channels
// apply in order (hue, saturation, value), each seeing what the ones before
// it set; `value` and `aboveValue` lie within the channel's limits.
struct HsvChannelRule {
    int32_t lower;
    int32_t upper;
    HsvRuleKind kind;
    bool wholePixel;
    int32_t value;
    int32_t aboveValue;
};

// Pixels first to end - 1 of a row in place; answers the first pixel it left
// (end).
using HsvThresholdRow8 = int32_t (*)(int32_t first, int32_t end, uint8_t* samples, const HsvChannelRule* rules);

// The rows of packed blue, green, red and of four samples a pixel (blue,
// green, red and one kept as it is).
struct HsvThresholdRows8 {
    HsvThresholdRow8 three;
    HsvThresholdRow8 four;
};

// Null members while this thread has the fast paths off, without SIMD, or
// on an instruction set without the SIMD form.
HsvThresholdRows8 ChooseHsvThresholdRows8();

}  // namespace px
