// Subcommands of the segmentation family.
#include "tools/Cli.h"

namespace pxcli {

// Builds a table with a single entry: the C signature shown as text, the options with their
// defaults, the lambda that runs the call, and sample option sets. The lambda looks its values up
// by option name, so renaming an option means changing the lambda and the sample sets too.
std::vector<Operation> SegmentOperations() {
    return {
        CCall(
            "Px_SegmentBitmap(bitmap, threshold, segmentFlags)",
            {"segment",
             "Flatten the picture into segments of similar color in one scan; y, u, v and uv then show that component "
             "as gray",
             {SampleOption("threshold",
                           "How far a color may lie from a segment's color and still join it (0 segments nothing: "
                           "rgb changes nothing, the others only show their component)",
                           "8%"),
              ChoiceOption("mode",
                           "What colors are compared on: rgb their red, green and blue (gray pictures their level; "
                           "the threshold is then taken times the square root of 3), y the luminance, u and v the "
                           "color differences from blue and from red, uv both together",
                           {{"rgb", SegmentModeRgb},
                            {"y", SegmentModeLuma},
                            {"u", SegmentModeChromaU},
                            {"v", SegmentModeChromaV},
                            {"uv", SegmentModeChromaUV}},
                           "rgb"),
              FlagOption("signed",
                         "Show u and v from their lowest value up (middle gray for none) instead of black for none and "
                         "below")},
             nullptr,
             [](BitmapDescriptor* bitmap, const Args& a) {
                 // The library takes the mode and the signed display in one flag word, so the two
                 // options are joined here. The third sample set, mode v with signed 1, becomes
                 // SegmentModeChromaV | SegmentSignedChroma. With signed at 0 the mode value goes
                 // through alone.
                 const uint32_t flags = a.UInt("mode") | (a.Int("signed") != 0 ? uint32_t{SegmentSignedChroma} : 0u);
                 return Px_SegmentBitmap(bitmap, a.UInt("threshold"), flags);
             },
             {{{"threshold", "24"}, {"mode", "rgb"}},
              {{"threshold", "10"}, {"mode", "y"}},
              {{"threshold", "6"}, {"mode", "v"}, {"signed", "1"}}}}),
    };
}

}  // namespace pxcli
