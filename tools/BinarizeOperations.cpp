// Subcommands of the binarization family: automatic (one threshold from the
// histogram) and dynamic (a threshold from each pixel's neighbourhood).
#include "tools/Cli.h"

namespace pxcli {

// Builds the table rows for the two commands that turn a picture black and white. auto-binary
// takes no options and leaves the threshold to the library, while dynamic-binary passes on a
// window size and a contrast limit that decide each pixel from its surroundings.
std::vector<Operation> BinarizeOperations() {
    return {
        CCall("Px_AutoBinaryBitmap(bitmap)",
              {"auto-binary",
               "Black and white by one threshold: the lowest valley between the histogram's two main peaks",
               {},
               nullptr,
               [](BitmapDescriptor* bitmap, const Args&) { return Px_AutoBinaryBitmap(bitmap); },
               {{}}}),

        CCall("Px_DynamicBinaryBitmap(bitmap, windowSize, localContrast)",
              {"dynamic-binary",
               "Black and white by each pixel's neighbourhood: white from the midpoint of its darkest and brightest "
               "gray level on",
               {IntegerOption("window",
                              "Side of the square neighbourhood around each pixel (edges repeated; 1 makes the whole "
                              "picture white)",
                              "pixels", 1, DynamicBinaryLargestWindow, "15"),
                SampleOption("contrast",
                             "Neighbourhoods whose darkest and brightest levels differ by this much or less count as "
                             "flat: white when their brightest level is at least the middle of the range, else black",
                             "6%")},
               nullptr,
               [](BitmapDescriptor* bitmap, const Args& a) {
                   // Following the help text with a contrast of 15 on 8-bit gray: levels 100 to
                   // 110 count as flat and turn black, since 110 is below the middle; levels 100
                   // to 200 have their midpoint at 150, so a pixel of 160 turns white.
                   return Px_DynamicBinaryBitmap(bitmap, a.Int("window"), a.Int("contrast"));
               },
               {{{"window", "15"}, {"contrast", "6%"}}, {{"window", "41"}, {"contrast", "2%"}}}}),
    };
}

}  // namespace pxcli
