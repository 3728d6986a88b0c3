// Subcommands of the arithmetic family: math functions of every sample, and
// math/logic of every sample with a constant.
#include "tools/Cli.h"

namespace pxcli {

std::vector<Operation> ArithmeticOperations() {
    return {
        {"math-function",
         "Every sample through a function of it: square, logarithm, square root, sine or cosine, scaled",
         {ChoiceOption("function",
                       "square: x*x*F/10000; log: ln(x)*F/10; sqrt: sqrt(x)*F/16; sin, cos: (sin or cos of x*F/100 "
                       "degrees + 1) * 128 (16-bit pictures: x*x*F/2560000, ln(x)*F*12.8, sqrt(x)*F, x*F/25600 "
                       "degrees, * 32768); results cut at the top value",
                       {{"square", MathSquare},
                        {"log", MathLogarithm},
                        {"sqrt", MathSquareRoot},
                        {"sin", MathSine},
                        {"cos", MathCosine}},
                       "sqrt"),
          IntegerOption("factor", "The scale F of the function", "whole number", 1, 4294967295, "16")},
         nullptr,
         [](BitmapDescriptor* bitmap, const Args& a) {
             return Px_MathFunctionBitmap(bitmap, a.UInt("function"), a.UInt("factor"));
         },
         {{{"function", "sqrt"}, {"factor", "16"}}, {{"function", "sin"}, {"factor", "300"}}}},

        {"math-logic",
         "Every sample combined with a value: bit operations, sums, differences, products, quotients, "
         "averages, minimum or maximum, cut to the sample range",
         {ChoiceOption("operation",
                       "r from the source s and --value v: and, or, xor (bits); add s+v; value-minus v-s; subtract "
                       "s-v; difference |s-v|; multiply s*v/100; divide-by s*100/v; divide-value v/s (s = 0 gives "
                       "the top value); average (s+v)/2; min; max",
                       {{"and", MathLogicAnd},
                        {"or", MathLogicOr},
                        {"xor", MathLogicXor},
                        {"add", MathLogicAdd},
                        {"value-minus", MathLogicValueMinusSample},
                        {"subtract", MathLogicSubtract},
                        {"difference", MathLogicDifference},
                        {"multiply", MathLogicMultiply},
                        {"divide-by", MathLogicDivideBy},
                        {"divide-value", MathLogicDivideValue},
                        {"average", MathLogicAverage},
                        {"min", MathLogicMinimum},
                        {"max", MathLogicMaximum}},
                       "add"),
          IntegerOption("value",
                        "The constant v, on the picture's sample scale (T = 255, 4095 or 65535): and, or, xor, "
                        "subtract, divide-value, min, max take 0 to T; add 0 to T; value-minus, difference, average "
                        "0 to 2T; multiply 0 to 100T; divide-by 1 to 100T",
                        "sample units", -2147483648LL, 2147483647LL, "0"),
          ChoiceOption("channel", "The samples changed",
                       {{"all", MathLogicAllChannels},
                        {"red", MathLogicRed},
                        {"green", MathLogicGreen},
                        {"blue", MathLogicBlue}},
                       "all"),
          ChoiceOption("source", "The s taken for a sample x: x itself, T-x, 0 or T",
                       {{"sample", MathLogicSourceSample},
                        {"inverted", MathLogicSourceInverted},
                        {"zero", MathLogicSourceZero},
                        {"top", MathLogicSourceTop}},
                       "sample"),
          ChoiceOption("result", "What is stored: r, T-r, 0 or T",
                       {{"value", MathLogicResult},
                        {"inverted", MathLogicResultInverted},
                        {"zero", MathLogicResultZero},
                        {"top", MathLogicResultTop}},
                       "value")},
         "--value must lie in the range of --operation for this picture (see --help)",
         [](BitmapDescriptor* bitmap, const Args& a) {
             const uint32_t flags = a.UInt("channel") | a.UInt("source") | a.UInt("operation") | a.UInt("result");
             return Px_ApplyMathLogicBitmap(bitmap, a.Int("value"), flags);
         },
         {{{"operation", "add"}, {"value", "60"}},
          {{"operation", "xor"}, {"value", "170"}},
          {{"operation", "difference"}, {"value", "128"}, {"channel", "red"}}}},
    };
}

}  // namespace pxcli
