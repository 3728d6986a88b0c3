// Subcommands of the color replacement family: color-replace changes hue,
// saturation and brightness near chosen colors, color-replace-weights writes
// the picture of how much each pixel would change; and the chosen colors,
// --color RRGGBB:FUZZINESS, given once for each color.
#include <algorithm>
#include <any>
#include <cctype>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "tools/Cli.h"

namespace pxcli {
namespace {

// Parses the chosen colors and offers the subcommands that hand them to the library. Each --color
// text goes through ParseReplaceColor, and ParseColorsOption keeps the finished entries as one
// vector in the option's custom value. When an operation runs, its lambda gets that vector back
// through EntriesOf and passes its data and length on, so the type stored and the type read must
// stay the same. Bad texts come back as a usage Failure while options are parsed, before a library
// call sees them.
constexpr const char* kTenths = "tenths of a percent";
constexpr const char* kColorForm = "RRGGBB:FUZZINESS";

// ---- Chosen colors ------------------------------------------------------------------

std::optional<Failure> ColorUsage(const std::string& text, const std::string& why) {
    return Failure{kExitUsage, "--color: '" + text + "' " + why};
}

// RRGGBB (a leading # allowed) and a whole fuzziness from 1 to 4294967295.
std::optional<Failure> ParseReplaceColor(const std::string& text, size_t index, ColorReplaceEntry& entry) {
    // The first colon splits the text, so a second one lands in the fuzziness and is refused
    // there: in 26994a:60:1 the number stops at the second colon.
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return ColorUsage(text, std::string("is not ") + kColorForm);
    std::string hex = text.substr(0, colon);
    if (!hex.empty() && hex[0] == '#') hex.erase(0, 1);
    // One # at most was removed above, so ##26994a still has seven characters here and is refused.
    if (hex.size() != 6 || !std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(c) != 0; })) {
        return ColorUsage(text, "does not start with a color RRGGBB in hexadecimal");
    }
    const std::string fuzziness = text.substr(colon + 1);
    uint32_t value = 0;
    const char* end = fuzziness.data() + fuzziness.size();
    // from_chars takes no leading space or sign for an unsigned value and reports 4294967296 as
    // out of range. Comparing `at` with the end refuses trailing text such as 60x.
    const auto [at, error] = std::from_chars(fuzziness.data(), end, value);
    if (fuzziness.empty() || error != std::errc() || at != end) {
        return ColorUsage(text, "has no fuzziness after the colon (a whole number, 1 or more)");
    }
    // Zero is a well-formed number, so it passes the check above and needs its own. This message
    // names the color by its place, counted from 1.
    if (value == 0) {
        return Failure{kExitUsage, "--color " + std::to_string(index + 1) + ": fuzziness must be 1 or more"};
    }
    // Six hexadecimal digits were checked above, so stoul can neither throw nor overflow. 26994a
    // splits into red 0x26, green 0x99 and blue 0x4a, that is 38, 153 and 74.
    const unsigned long rgb = std::stoul(hex, nullptr, 16);
    entry =
        ColorReplaceEntry{sizeof(ColorReplaceEntry), PX_RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF), value};
    return std::nullopt;
}

// Stops at the first bad color. The value is assigned after the loop, so a failure leaves it as it
// was.
std::optional<Failure> ParseColorsOption(const std::vector<std::string>& texts, Value& value) {
    if (texts.empty()) return Failure{kExitUsage, std::string("--color: give at least one color as ") + kColorForm};
    std::vector<ColorReplaceEntry> entries(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        if (auto failure = ParseReplaceColor(texts[i], i, entries[i])) return failure;
    }
    value.custom = std::move(entries);
    return std::nullopt;
}

// The cast throws std::bad_any_cast unless the value holds exactly the vector type that
// ParseColorsOption moved in. A change of the element or container type has to be made in both
// places.
const std::vector<ColorReplaceEntry>& EntriesOf(const Args& a) {
    return std::any_cast<const std::vector<ColorReplaceEntry>&>(a.Get("color").custom);
}

// Both subcommands take their colors from this one definition, so a --color text means the same to
// the weights picture and to the change it previews.
OptionDef ColorsOption() {
    return CustomOption("color",
                        "A color to change and how far around it: RRGGBB in hexadecimal, then the fuzziness, a whole "
                        "number of 1 or more: about 5 takes little more than the color itself, 40 to 60 its shades, "
                        "120 and more reach faintly over most of the picture (lightness counts 6.5 times as much as "
                        "hue). Each pixel takes the largest weight the colors give it",
                        kColorForm, true, ParseColorsOption, nullptr);
}

}  // namespace

// ---- The table of subcommands --------------------------------------------------------

std::vector<Operation> ReplaceOperations() {
    return {
        CCall(
            "Px_ColorReplaceBitmap(bitmap, colorEntries, count, hueChange, saturationChange, brightnessChange)",
            Pixelwise(
                {"color-replace",
                 "Change hue, saturation and brightness of the colors near chosen ones, fading out with the distance",
                 {ColorsOption(),
                  IntegerOption("hue", "Turn of the hue (HSV model, by whole degrees at 8 bits)",
                                "hundredths of a degree", -18000, 18000, "0"),
                  IntegerOption("saturation",
                                "Change of the saturation (HLS model) by a share of itself: -1000 makes it gray, 1000 "
                                "doubles it (by whole percent at 8 bits)",
                                kTenths, -1000, 1000, "0"),
                  IntegerOption("brightness", "Share of the top sample value added to every sample (negative darkens)",
                                kTenths, -1000, 1000, "0")},
                 nullptr,
                 [](BitmapDescriptor* bitmap, const Args& a) {
                     // Values go on in the units they were typed in. In the example below, hue
                     // -12000 is a turn of -120 degrees, which brings 26994a from about 139
                     // degrees to about 19, among the reds.
                     const auto& entries = EntriesOf(a);
                     return Px_ColorReplaceBitmap(bitmap, entries.data(), static_cast<int32_t>(entries.size()),
                                                  a.Int("hue"), a.Int("saturation"), a.Int("brightness"));
                 },
                 // The green ball turned red.
                 {{{"color", "26994a:60"}, {"hue", "-12000"}, {"saturation", "300"}}}})),

        CCall("Px_ColorReplaceWeightsBitmap(bitmap, colorEntries, count)",
              {"color-replace-weights",
               "Write the 8-bit gray picture of how much color-replace would change each pixel (white: fully)",
               {ColorsOption()},
               nullptr,
               [](BitmapDescriptor* bitmap, const Args& a) {
                   // Turning the picture into 8-bit gray changes its depth, which cannot be done
                   // one band of rows at a time; this entry is not wrapped in Pixelwise as
                   // color-replace is.
                   const auto& entries = EntriesOf(a);
                   return Px_ColorReplaceWeightsBitmap(bitmap, entries.data(), static_cast<int32_t>(entries.size()));
               },
               {{{"color", "26994a:60"}}}}),
    };
}

}  // namespace pxcli
