// Subcommands of the adaptive contrast family.
#include <limits>

#include "tools/Cli.h"

namespace pxcli {

// Builds the single table row for adaptive-contrast and ties its option descriptions to the
// library call that does the work. The row is data plus a lambda: the options carry names, ranges
// and defaults, and the lambda reads the parsed values back from Args by those names. Renaming an
// option therefore means changing the lambda and the sample settings at the end of the row with
// it.
std::vector<Operation> AdaptiveOperations() {
    return {
        CCall(
            "Px_AdaptiveContrastBitmap(bitmap, windowSize, contrastPercent, aceMode)",
            {"adaptive-contrast",
             "Raise local contrast: push every sample away from the middle of its square neighbourhood",
             {IntegerOption("window",
                            "Side of the square neighbourhood each sample is compared with, in its own channel (edges "
                            "repeated; 1 changes nothing; the time taken grows with it)",
                            "pixels", 1, 65535, "15"),
              IntegerOption("contrast",
                            "Strength: linear stretches the neighbourhood's range to this share of itself (100 changes "
                            "nothing); exponential raises the distance from the mean to the power 100 / contrast (200 "
                            "is a square root)",
                            "percent", 100, std::numeric_limits<int32_t>::max(), "200"),
              ChoiceOption("mode",
                           "linear widens the range from the neighbourhood's minimum to its maximum around its centre; "
                           "exponential pushes samples away from the neighbourhood's mean",
                           {{"linear", AceLinear}, {"exponential", AceExponential}}, "linear")},
             nullptr,
             [](BitmapDescriptor* bitmap, const Args& a) {
                 // The library takes the percentage unsigned: a negative one is
                 // answered here, as the library answers one below 100.
                 if (a.Int("contrast") < 0) return static_cast<int32_t>(StatusInvalidParameter);
                 // The contrast is not negative here, so its signed and unsigned readings are the
                 // same number. By the formula in the help text, the exponential sample setting of
                 // 250 raises distances to the power 100 / 250 = 0.4.
                 return Px_AdaptiveContrastBitmap(bitmap, a.Int("window"), a.UInt("contrast"), a.UInt("mode"));
             },
             {{{"window", "15"}, {"contrast", "300"}, {"mode", "linear"}},
              {{"window", "9"}, {"contrast", "250"}, {"mode", "exponential"}}}}),
    };
}

}  // namespace pxcli
