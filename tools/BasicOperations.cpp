// Subcommands of the basic operations: intensity detection, levels,
// automatic levels, light control, weighted gray, brightness, inversion.
#include "tools/Cli.h"

namespace pxcli {

// Builds the table rows for the basic tone and color subcommands, from intensity-detect to invert.
// Each row pairs option descriptions with a lambda that fetches the parsed values from Args by
// option name and passes them to one library function, returning its status unchanged. The lambdas
// do no checking of their own: single-value limits sit in the options, and rules that span several
// options appear as a text in the row. The order of arguments in a lambda must follow the
// library's signature, which the string given to CCall also spells out.
std::vector<Operation> BasicOperations() {
    // The unit label shared by the three light-control options. In this unit 1000 is 100 percent,
    // so their range of -1000 to 1000 reaches a full share in either direction.
    constexpr const char* kTenths = "tenths of a percent";
    return {
        CCall("Px_IntensityDetectBitmap(bitmap, low, high, inColor, outColor, channels)",
              Pixelwise({"intensity-detect",
                         "Paint pixels inside an intensity band with one color and the rest with another",
                         {SampleOption("low", "Lowest intensity inside the band", "50%"),
                          SampleOption("high", "Highest intensity inside the band", "100%"),
                          ColorOption("in-color", "Color of the pixels inside the band", "ffffff"),
                          ColorOption("out-color", "Color of the pixels outside the band", "000000"),
                          ChannelsOption("channels", "Channels that take the colors (gray pictures have one)", "rgb")},
                         "--low must not be above --high",
                         [](BitmapDescriptor* bitmap, const Args& a) {
                             // The lambda does not compare low with high; both go to the library
                             // as they are, and the row's text states the rule that binds them.
                             // The colors and the channel choice are read as unsigned words.
                             return Px_IntensityDetectBitmap(bitmap, a.UInt("low"), a.UInt("high"), a.UInt("in-color"),
                                                             a.UInt("out-color"), a.UInt("channels"));
                         },
                         {{{"low", "40%"}, {"high", "75%"}, {"in-color", "ffd040"}, {"out-color", "203060"}}}})),

        CCall(
            "Px_ColorLevelBitmap(bitmap, levels)",
            Pixelwise({"color-level",
                       "Levels: input black and white points, gamma and output range, for all channels and each",
                       {LevelsOption("master", "Levels applied to every channel, after the channel's own"),
                        LevelsOption("red", "Levels of the red channel"),
                        LevelsOption("green", "Levels of the green channel"),
                        LevelsOption("blue", "Levels of the blue channel")},
                       nullptr,
                       [](BitmapDescriptor* bitmap, const Args& a) {
                           // The braces fill the structure by position: its own size first, then
                           // master, red, green and blue. Swapping two of the level sets would
                           // still compile and would apply them to the wrong channels.
                           const PxColorLevels levels{sizeof(PxColorLevels), a.Levels("master"), a.Levels("red"),
                                                      a.Levels("green"), a.Levels("blue")};
                           // The structure is a local passed by address, so it lasts just for this
                           // call. In the first sample setting, 30,225,140,0,255 moves the black
                           // point up to 30 and the white point down to 225 for all channels, with
                           // the full output range kept.
                           return Px_ColorLevelBitmap(bitmap, &levels);
                       },
                       {{{"master", "30,225,140,0,255"}}, {{"red", "0,255,80,0,255"}, {"blue", "0,255,130,0,255"}}}})),

        CCall("Px_AutoColorLevelBitmap(bitmap, blackClip, whiteClip, mode)",
              {"auto-color-level",
               "Stretch the occupied range of the samples to the full range",
               {IntegerOption("black-clip", "Share of the pixels clipped at the dark end",
                              "tenths of a percent of the pixels", 0, 500, "5"),
                IntegerOption("white-clip", "Share of the pixels clipped at the light end",
                              "tenths of a percent of the pixels", 0, 500, "5"),
                ChoiceOption("mode", "per-channel stretches each channel alone; master uses one range and keeps hues",
                             {{"per-channel", AutoLevelsPerChannel}, {"master", AutoLevelsMaster}}, "per-channel")},
               nullptr,
               [](BitmapDescriptor* bitmap, const Args& a) {
                   // Both clips count tenths of a percent of the pixels, not of the sample range:
                   // 80 is 8 percent, or 800 pixels of a 100 x 100 picture. The limit of 500 at
                   // each end means the two shares together cannot pass the whole picture.
                   return Px_AutoColorLevelBitmap(bitmap, a.UInt("black-clip"), a.UInt("white-clip"), a.UInt("mode"));
               },
               {{{"black-clip", "80"}, {"white-clip", "80"}}}}),

        CCall("Px_LightControlBitmap(bitmap, shadows, midtones, highlights)",
              Pixelwise(
                  {"light-control",
                   "Lighten or darken shadows, midtones and highlights",
                   {IntegerOption("shadows", "Change of the shadows (negative darkens)", kTenths, -1000, 1000, "0"),
                    IntegerOption("midtones", "Change of the midtones (negative darkens)", kTenths, -1000, 1000, "0"),
                    IntegerOption("highlights", "Change of the highlights (negative darkens)", kTenths, -1000, 1000,
                                  "0")},
                   nullptr,
                   [](BitmapDescriptor* bitmap, const Args& a) {
                       // Read as signed because negative values darken. The sample setting asks
                       // for 60 percent on the shadows and -30 percent on the highlights, and
                       // leaves the midtones at their default of 0.
                       return Px_LightControlBitmap(bitmap, a.Int("shadows"), a.Int("midtones"), a.Int("highlights"));
                   },
                   {{{"shadows", "600"}, {"highlights", "-300"}}}})),

        CCall("Px_GrayScaleBitmapExt(bitmap, redWeight, greenWeight, blueWeight)",
              Pixelwise({"gray-scale-ext",
                         "Make every pixel gray from weighted red, green and blue, keeping the format",
                         {IntegerOption("red", "Weight of red", "thousandths", 0, 1000, "299"),
                          IntegerOption("green", "Weight of green", "thousandths", 0, 1000, "587"),
                          IntegerOption("blue", "Weight of blue", "thousandths", 0, 1000, "114")},
                         "the weights --red, --green and --blue must add up to at most 1000",
                         [](BitmapDescriptor* bitmap, const Args& a) {
                             // Each weight alone may reach 1000, so the option ranges would let a
                             // sum of 3000 through; the limit on the sum is stated in the row's
                             // text. The defaults 299, 587 and 114 add up to exactly 1000. The
                             // empty first sample setting runs with those defaults.
                             return Px_GrayScaleBitmapExt(bitmap, a.Int("red"), a.Int("green"), a.Int("blue"));
                         },
                         {{}, {{"red", "1000"}, {"green", "0"}, {"blue", "0"}}}})),

        CCall("Px_ChangeBitmapIntensity(bitmap, change)",
              Pixelwise({"change-intensity",
                         "Lighten or darken every sample by a share of the full range",
                         {IntegerOption("change", "Share of the full range added to every sample (negative darkens)",
                                        "tenths of a percent", -1000, 1000, "0")},
                         nullptr,
                         [](BitmapDescriptor* bitmap, const Args& a) {
                             // The share is of the full range, not of the sample's own value: 250
                             // is a quarter, about 64 levels on an 8-bit picture, for dark and
                             // light samples alike.
                             return Px_ChangeBitmapIntensity(bitmap, a.Int("change"));
                         },
                         {{{"change", "250"}}, {{"change", "-250"}}}})),

        CCall("Px_InvertBitmap(bitmap)",
              Pixelwise({"invert",
                         "Replace every sample by its opposite (a negative); alpha is kept",
                         {},
                         nullptr,
                         [](BitmapDescriptor* bitmap, const Args&) { return Px_InvertBitmap(bitmap); },
                         {{}}})),
    };
}

}  // namespace pxcli
