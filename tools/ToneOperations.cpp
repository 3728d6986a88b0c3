// Subcommands of the tone family: contrast, posterize, solarize, multiply,
// gamma, histogram stretch and contrast, remapping through a table, the
// color count, contrast-brightness-intensity, luminance gamma, desaturation,
// color intensity balance, duotone and multitone.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include "tools/Cli.h"

namespace pxcli {
namespace {

// Set to the largest signed 32-bit value because WithUnsigned reads these options through Int, as
// int32_t, before converting them.
constexpr int64_t kNoUpperLimit = std::numeric_limits<int32_t>::max();

// The library takes these values unsigned, so a negative one would reach it
// as a huge number it may accept; the tool answers for it instead, as the
// library answers a value below its range.
template <typename Call>
int32_t WithUnsigned(const Args& a, const char* name, Call call) {
    // Read as signed so that the sign can still be tested; converted directly, -1 would turn into
    // 4294967295.
    const int32_t value = a.Int(name);
    if (value < 0) return StatusInvalidParameter;
    // The value is zero or more here, so the conversion keeps it. Zero is passed on, since some of
    // these calls give it a meaning: a factor of 0 makes the picture black.
    return call(static_cast<uint32_t>(value));
}

// How duotone and multitone use their ink palette.
OptionDef ToneModeOption() {
    // Shared by both subcommands so that their range and default stay the same. Each reads it back
    // under the name "mode".
    return IntegerOption("mode",
                         "0 multiplies the ink palette by the gray level (or the current palette), 1 uses it as it "
                         "is (four inks always use 1)",
                         "mode", 0, 1, "1");
}

// The three levels are in the order red, green, blue, so "40,0,-40" adds red and takes away blue.
// The option must hold three values, as all three are read without a check of the count.
BalanceRange BalanceOf(const Args& a, const char* name) {
    const auto& v = a.Get(name).levels;
    return BalanceRange{sizeof(BalanceRange), static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]),
                        static_cast<int32_t>(v[2])};
}

// The gallery's table for remap-intensity: an S-shaped curve over the
// picture's sample values, (1 - cos(pi t)) / 2, one entry a line.
std::string SCurveTable(const BitmapDescriptor& bitmap) {
    // The table's length follows the picture's depth: a top value of 255 gives 256 lines, one for
    // each sample value from 0 to 255.
    const uint32_t top = SampleTop(bitmap);
    std::string text;
    for (uint32_t v = 0; v <= top; ++v) {
        // The cast makes this a floating-point division; with integers, t would be 0 for every
        // entry but the last.
        const double t = static_cast<double>(v) / top;
        // Both ends stay in place, and the curve darkens the lower half and brightens the upper.
        // With a top of 255, 0 stays 0, 64 becomes 38, 191 becomes 217 and 255 stays 255. Rounding
        // before the conversion to text keeps every line a whole number.
        text += std::to_string(std::lround((1 - std::cos(std::numbers::pi * t)) / 2 * top)) + "\n";
    }
    return text;
}

}  // namespace

// Builds the table of tone subcommands, one entry for each library function. Every lambda fetches
// its options by name, converts them to the argument types of its call and returns the library's
// status as its own result. An option's name therefore has to agree in three places: its
// definition, the lambda and the sample sets.
std::vector<Operation> ToneOperations() {
    // On this scale 1000 is 100 percent, so a change of 500 means 50 percent.
    constexpr const char* kTenths = "tenths of a percent";
    // On this scale a factor of 150 means 1.5 and a gamma of 50 means 0.5.
    constexpr const char* kHundredths = "hundredths (100 is 1.0)";
    return {
        CCall("Px_ChangeBitmapContrast(bitmap, change)",
              Pixelwise(
                  {"contrast",
                   "Raise the contrast (cut the darkest and lightest levels, stretch the rest) or lower it",
                   {IntegerOption("change", "Change of the contrast (negative lowers it)", kTenths, -1000, 1000, "0")},
                   nullptr,
                   [](BitmapDescriptor* bitmap, const Args& a) {
                       // Passed as a signed number, without WithUnsigned, because negative changes
                       // are valid here and lower the contrast.
                       return Px_ChangeBitmapContrast(bitmap, a.Int("change"));
                   },
                   {{{"change", "500"}}, {{"change", "-500"}}}})),

        CCall("Px_PosterizeBitmap(bitmap, levels)",
              Pixelwise({"posterize",
                         "Reduce every sample to a few evenly spaced levels",
                         {IntegerOption(
                             "levels",
                             "Number of output levels; one less than the number of sample values (255 on 8 bits) keeps "
                             "every value",
                             "levels", 2, kNoUpperLimit, "4")},
                         nullptr,
                         [](BitmapDescriptor* bitmap, const Args& a) {
                             // The inner lambda captures the bitmap pointer by reference. That
                             // holds because WithUnsigned calls it before returning and does not
                             // keep it.
                             return WithUnsigned(a, "levels",
                                                 [&](uint32_t levels) { return Px_PosterizeBitmap(bitmap, levels); });
                         },
                         {{{"levels", "4"}}}})),

        CCall("Px_SolarizeBitmap(bitmap, threshold)",
              Pixelwise(
                  {"solarize",
                   "Invert every sample at or above a threshold",
                   {IntegerOption(
                       "threshold",
                       "Samples at or above it are inverted; 0 inverts all, one above the top value changes nothing; "
                       "at most 4095 on 12-bit gray pictures",
                       "sample value", 0, 65535, "128")},
                   "--threshold must be at most 4095 on 12-bit gray pictures, and gray pictures need 8, 12 or 16 "
                   "significant bits",
                   [](BitmapDescriptor* bitmap, const Args& a) {
                       // Zero must get through, as it is the setting that inverts every sample.
                       // With 128 on 8-bit samples, 127 stays as it is and 128 becomes 127.
                       return WithUnsigned(a, "threshold",
                                           [&](uint32_t threshold) { return Px_SolarizeBitmap(bitmap, threshold); });
                   },
                   {{{"threshold", "128"}}}})),

        CCall("Px_MultiplyBitmap(bitmap, factor)",
              Pixelwise({"multiply",
                         "Multiply every sample by a factor, limited to the top value",
                         {IntegerOption(
                             "factor", "Factor every sample is multiplied by (100 keeps the picture, 0 makes it black)",
                             kHundredths, 0, kNoUpperLimit, "100")},
                         nullptr,
                         [](BitmapDescriptor* bitmap, const Args& a) {
                             // With a factor of 150, an 8-bit sample of 100 becomes 150, while 200
                             // would become 300 and is held at 255.
                             return WithUnsigned(a, "factor",
                                                 [&](uint32_t factor) { return Px_MultiplyBitmap(bitmap, factor); });
                         },
                         {{{"factor", "150"}}}})),

        CCall("Px_GammaCorrectBitmap(bitmap, gamma)",
              Pixelwise({"gamma",
                         "Gamma correction of every channel",
                         {IntegerOption("gamma", "Gamma (100 keeps the picture; above 100 brightens)", kHundredths, 1,
                                        kNoUpperLimit, "100")},
                         nullptr,
                         [](BitmapDescriptor* bitmap, const Args& a) {
                             // WithUnsigned stops only negative numbers; the lower bound of 1 that
                             // keeps out a gamma of zero is in the option's definition.
                             return WithUnsigned(a, "gamma",
                                                 [&](uint32_t gamma) { return Px_GammaCorrectBitmap(bitmap, gamma); });
                         },
                         {{{"gamma", "200"}}, {{"gamma", "50"}}}})),

        CCall(
            "Px_RemapBitmapIntensity(bitmap, table, entryCount, channel)",
            WithGalleryFile(
                Pixelwise({"remap-intensity",
                           "Map the samples through a table read from a file",
                           {TableFileOption("table", "New value of every sample value"),
                            IntegerOption(
                                "channel",
                                "Channels the table maps: 0 every channel (or the picture's own lookup table), 1 red, "
                                "2 green, 3 blue, 256 every channel and never the own table",
                                "channel", 0, 256, "0")},
                           "--channel must be 0, 1, 2, 3 or 256",
                           [](BitmapDescriptor* bitmap, const Args& a) {
                               // Bound by reference because a table can have 65536 entries, and a
                               // copy would serve no purpose for a single call.
                               const std::vector<uint32_t>& table = a.List("table");
                               // The entry count travels with the pointer, since the library
                               // cannot tell the length from the pointer alone. The channel is a
                               // plain number rather than a set of flags: 3 means blue, not red
                               // and green together.
                               return Px_RemapBitmapIntensity(bitmap, table.data(), static_cast<uint32_t>(table.size()),
                                                              a.UInt("channel"));
                           },
                           {{{"table", kGalleryFile}}}}),
                SCurveTable)),

        CCall("Px_GetBitmapColorCount(bitmap, count)",
              {"count-colors",
               "Print the number of distinct colors of INPUT (of its region, with one)",
               {},
               nullptr,
               [](BitmapDescriptor* bitmap, const Args&) {
                   // Starts at zero so that the variable has a defined value even if the call
                   // fails before writing to it.
                   uint32_t count = 0;
                   const int32_t status = Px_GetBitmapColorCount(bitmap, &count);
                   // Prints only after success, so a failed call does not leave a count on
                   // standard output that a script could take for a result. The status is returned
                   // in both cases.
                   if (status == StatusSuccess) std::printf("%u\n", count);
                   return status;
               },
               {},
               true}),

        CCall("Px_StretchBitmapIntensity(bitmap)",
              {"stretch-intensity",
               "Stretch the occupied range of sample values over the full range",
               {},
               nullptr,
               [](BitmapDescriptor* bitmap, const Args&) { return Px_StretchBitmapIntensity(bitmap); },
               // The built-in picture already spans the full range in every channel,
               // so its tile matches the original; a dull photo's does not.
               {{}}}),

        CCall("Px_HistoContrastBitmap(bitmap, change)",
              {"histo-contrast",
               "Raise or lower the contrast measured against the occupied range of sample values",
               {IntegerOption("change", "Change of the contrast (negative lowers it)", kTenths, -1000, 1000, "0")},
               nullptr,
               [](BitmapDescriptor* bitmap, const Args& a) { return Px_HistoContrastBitmap(bitmap, a.Int("change")); },
               {{{"change", "600"}}}}),

        CCall("Px_ContBrightIntBitmap(bitmap, contrast, brightness, intensity)",
              Pixelwise(
                  {"contrast-brightness-intensity",
                   "Change contrast, brightness and intensity in one pass",
                   {IntegerOption("contrast", "Change of the contrast (negative lowers it)", kTenths, -1000, 1000, "0"),
                    IntegerOption("brightness", "Offset of every sample, up to the whole range (negative darkens)",
                                  kTenths, -1000, 1000, "0"),
                    IntegerOption("intensity", "Scale of every sample: -1000 makes it black, 1000 about doubles it",
                                  kTenths, -1000, 1000, "0")},
                   nullptr,
                   [](BitmapDescriptor* bitmap, const Args& a) {
                       // All three are signed numbers on the same scale, so the compiler would not
                       // notice a swap. Their order has to match the signature given in the
                       // entry's first line.
                       return Px_ContBrightIntBitmap(bitmap, a.Int("contrast"), a.Int("brightness"),
                                                     a.Int("intensity"));
                   },
                   {{{"contrast", "300"}, {"brightness", "-100"}, {"intensity", "150"}}}})),

        CCall("Px_GammaCorrectBitmapExt(bitmap, gamma, mode)",
              Pixelwise({"gamma-ext",
                         "Gamma correction of every channel, or of the luminance only (keeps the hue)",
                         {IntegerOption("gamma", "Gamma (100 = 1.0; above 100 brightens)", kHundredths, 1,
                                        kNoUpperLimit, "100"),
                          ChoiceOption(
                              "mode",
                              "per-channel corrects every channel as gamma does; luminance corrects the luminance only "
                              "(a color pixel may move by a few steps even at 100)",
                              {{"per-channel", GammaModePerChannel}, {"luminance", GammaModeLuminance}}, "luminance")},
                         nullptr,
                         [](BitmapDescriptor* bitmap, const Args& a) {
                             // The mode is read inside the inner lambda, so a negative gamma
                             // returns before the mode is looked up or the library is called.
                             return WithUnsigned(a, "gamma", [&](uint32_t gamma) {
                                 // The mode is already the library's constant, because the choice
                                 // list pairs each typed name with its GammaMode value.
                                 return Px_GammaCorrectBitmapExt(bitmap, gamma, a.UInt("mode"));
                             });
                         },
                         {{{"gamma", "200"}}, {{"gamma", "50"}, {"mode", "per-channel"}}}})),

        CCall("Px_DesaturateBitmap(bitmap)",
              Pixelwise({"desaturate",
                         "Remove the color: every pixel takes its lightness (largest plus smallest channel, halved)",
                         {},
                         nullptr,
                         [](BitmapDescriptor* bitmap, const Args&) { return Px_DesaturateBitmap(bitmap); },
                         {{}}})),

        CCall(
            "Px_ColorIntensityBalance(bitmap, shadows, midtones, highlights, preserveLuminosity)",
            Pixelwise(
                {"color-balance",
                 "Shift the balance of red, green and blue in the shadows, midtones and highlights",
                 {RgbValuesOption("shadows", "Shifts in the shadows (positive adds the color)", "", -100, 100, "0,0,0"),
                  RgbValuesOption("midtones", "Shifts in the midtones (positive adds the color)", "", -100, 100,
                                  "0,0,0"),
                  RgbValuesOption("highlights", "Shifts in the highlights (positive adds the color)", "", -100, 100,
                                  "0,0,0"),
                  FlagOption(
                      "preserve-luminosity",
                      "Move the black points, midtones and white points of the channels against each other, which "
                      "keeps the luminosity, instead of moving each range's levels")},
                 nullptr,
                 [](BitmapDescriptor* bitmap, const Args& a) {
                     // Named variables are needed because the call takes the address of each
                     // range. An option left out keeps its default of 0,0,0, which shifts nothing.
                     const BalanceRange shadows = BalanceOf(a, "shadows");
                     const BalanceRange midtones = BalanceOf(a, "midtones");
                     const BalanceRange highlights = BalanceOf(a, "highlights");
                     // The three ranges have the same type, so exchanging two of them would still
                     // compile. They must stay in the order shadows, midtones, highlights.
                     return Px_ColorIntensityBalance(bitmap, &shadows, &midtones, &highlights,
                                                     a.Int("preserve-luminosity"));
                 },
                 {{{"midtones", "40,0,-40"}}, {{"shadows", "-30,0,40"}, {"preserve-luminosity", "1"}}}})),

        CCall("Px_GrayScaleToDuotone(bitmap, palette, color, mode)",
              GalleryOnGray(
                  Pixelwise({"duotone",
                             "Color the gray content with one ink; on color pictures only the gray pixels change",
                             {ColorValuesOption("color", "Color of the ink", 1, "204080"), ToneModeOption()},
                             nullptr,
                             [](BitmapDescriptor* bitmap, const Args& a) {
                                 // The null palette leaves the ink to be described by its color
                                 // alone. The option accepts at most one color and has a default,
                                 // so the first list entry is the ink.
                                 return Px_GrayScaleToDuotone(bitmap, nullptr, a.List("color")[0], a.UInt("mode"));
                             },
                             {{{"color", "1060c0"}}}}))),

        CCall("Px_GrayScaleToMultitone(bitmap, toneIndex, usePalettes, colors, palettes, mode)",
              GalleryOnGray(Pixelwise(
                  {"multitone",
                   "Color the gray content with one to four inks; on color pictures only the gray pixels change",
                   {ColorValuesOption("colors", "Colors of the inks", 4, "c08040,4060a0"), ToneModeOption()},
                   nullptr,
                   [](BitmapDescriptor* bitmap, const Args& a) {
                       // Holds one to four colors: the option sets the upper limit, and its
                       // default supplies two when none are typed.
                       const std::vector<uint32_t>& inks = a.List("colors");
                       // A 1-bit picture takes the first two colors even with one ink:
                       // white stands in for a missing second one.
                       std::array<uint32_t, 4> colors;
                       // Has to run before the copy, which then overwrites the front entries. A
                       // single ink c08040 leaves that color followed by three whites.
                       colors.fill(PX_RGB(255, 255, 255));
                       // The copy does not check the room in the array; the option's limit of four
                       // colors is what keeps it within bounds. Raising that limit means enlarging
                       // the array as well.
                       std::copy(inks.begin(), inks.end(), colors.begin());
                       // The library takes the index of the last tone rather than a count: one ink
                       // gives 0, two give 1 and four give 3. The list must not be empty, because
                       // the unsigned subtraction would wrap to a huge number. The 0 for
                       // usePalettes goes with the null palettes argument, so the inks come from
                       // the colors alone.
                       return Px_GrayScaleToMultitone(bitmap, static_cast<uint32_t>(inks.size() - 1), 0, colors.data(),
                                                      nullptr, a.UInt("mode"));
                   },
                   {{{"colors", "c08040,ffe0a0"}}}}))),
    };
}

}  // namespace pxcli
