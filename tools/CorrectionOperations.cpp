// Subcommands of the correction family: red-eye removal and target
// sampling, with the sample and target colors of the latter as RRGGBB or a
// 16-bit gray level.
#include <charconv>
#include <limits>

#include "tools/Cli.h"

namespace pxcli {
namespace {

// Describes two picture corrections as entries of a command table, where an entry pairs option
// definitions with a lambda that hands the parsed values to one library call. The two colors of
// sample-target go through TargetColorOption, whose parser leaves a single uint32_t in
// Value::number, and the lambda fetches it again by option name. The names in the definitions, in
// the lambdas and in the example maps therefore have to agree.
constexpr const char* kGrayPrefix = "gray:";
// Keeps N within the low 16 bits, so a level combined with SampleGrayLevel cannot spill into
// higher bits.
constexpr uint32_t kGrayLevelTop = 65535;

// RRGGBB as PX_RGB, or gray:N as the 16-bit gray level N for all three
// channels.
bool ParseTargetColor(const std::string& text, uint32_t& color) {
    const std::string prefix = kGrayPrefix;
    // Searching backward from position 0 can match only at the start, so this is a prefix test. It
    // is case sensitive: "Gray:5" goes down the hexadecimal path and fails there at the G.
    const bool gray = text.rfind(prefix, 0) == 0;
    const std::string digits = gray ? text.substr(prefix.size()) : text;
    // A bare "gray:" stops here. Hexadecimal needs exactly six digits, so "fff" is refused instead
    // of being read as 000fff.
    if (digits.empty() || (!gray && digits.size() != 6)) return false;
    uint32_t value = 0;
    const char* end = digits.data() + digits.size();
    // from_chars skips no blanks and takes no sign or 0x prefix for an unsigned value. It stops at
    // the first character it cannot use, so "gray:12x" leaves at short of end, and a number too
    // large for 32 bits comes back as an error.
    const auto [at, error] = std::from_chars(digits.data(), end, value, gray ? 10 : 16);
    if (error != std::errc() || at != end) return false;
    if (gray) {
        // Only the decimal form needs a range check, as six hexadecimal digits cannot pass FFFFFF.
        // gray:65536 parses but is refused here.
        if (value > kGrayLevelTop) return false;
        // The flag travels in the same word as the level, which is how the one number tells a gray
        // level from a packed color: gray:32768 becomes SampleGrayLevel | 0x8000.
        color = uint32_t{SampleGrayLevel} | value;
    } else {
        // RRGGBB as typed; the library packs red in the low byte.
        color = PX_RGB((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
    }
    return true;
}

// The closure keeps the pointer, not a copy of the name, so the name must live as long as the
// option. The callers below pass string literals.
CustomParse TargetColorParser(const char* option) {
    return [option](const std::vector<std::string>& texts, Value& value) -> std::optional<Failure> {
        uint32_t color = 0;
        // A missing text is an error, not a default; the default is set apart from the parser, in
        // TargetColorOption. On failure value.number stays untouched.
        if (texts.empty() || !ParseTargetColor(texts.front(), color)) {
            const std::string typed = texts.empty() ? std::string() : texts.front();
            return Failure{kExitUsage, std::string("--") + option + ": '" + typed +
                                           "' is not a color like ff8000 or a gray level like gray:32768 (0 to "
                                           "65535)"};
        }
        value.number = color;
        return std::nullopt;
    };
}

OptionDef TargetColorOption(const char* name, const char* help, const char* defaultValue) {
    OptionDef def = CustomOption(name, help, "RRGGBB or gray:N", false, TargetColorParser(name), nullptr);
    // CustomOption is given no default here, so it is filled in on the finished definition.
    def.defaultValue = defaultValue;
    return def;
}

}  // namespace

std::vector<Operation> CorrectionOperations() {
    return {
        CCall(
            "Px_RemoveRedeyeBitmap(bitmap, newColor, threshold, lightness)",
            {"redeye",
             "Recolor red pixels (the pupils of flash photographs: select them with --region or --ellipse) in "
             "L*a*b*, keeping their lightness",
             {ColorOption("color", "Color whose a* and b* the red pixels take", "202020"),
              IntegerOption("threshold",
                            "Redness from which a pixel is recolored: its a* (-128 to 127) at least threshold - 128; "
                            "0 recolors every pixel, 128 those with a* of 0 or more, 256 none (every pixel still "
                            "passes through the 8-bit L*a*b* rounding)",
                            "a* + 128", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                            "170"),
              IntegerOption("lightness",
                            "Lightness the recolored pixels keep: 100 keeps L*, 0 makes them black, 200 doubles L* "
                            "(up to 100)",
                            "percent", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), "60")},
             nullptr,
             [](BitmapDescriptor* bitmap, const Args& a) {
                 // With the defaults, threshold 170 picks pixels whose a* is at least 170 - 128 =
                 // 42, and lightness 60 leaves them 60 percent of their L*.
                 return Px_RemoveRedeyeBitmap(bitmap, a.UInt("color"), a.Int("threshold"), a.Int("lightness"));
             },
             {{{"color", "202020"}, {"threshold", "170"}, {"lightness", "60"}}}}),

        CCall(
            "Px_SampleTargetBitmap(bitmap, sampleColor, targetColor, sampleFlags)",
            {"sample-target",
             "Make a sampled color the target color: each corrected channel through a tone curve through (sample, "
             "target)",
             {TargetColorOption("sample",
                                "The color as it is in the picture: RRGGBB in hexadecimal, or gray:N for the gray "
                                "level N on the 16-bit scale, 0 to 65535, for all three channels (8-bit pictures use N "
                                "/ 256). Default: 808080",
                                "808080"),
              TargetColorOption("target", "The color it becomes, in the same forms. Default: 808080", "808080"),
              ChoiceOption("mode",
                           "Channels corrected: red, green or blue alone, or all three each through its own curve "
                           "(gray pictures are corrected on their gray level (2 R + 5 G + B + 4) / 8 whatever the "
                           "mode)",
                           {{"red", SampleTargetRed},
                            {"green", SampleTargetGreen},
                            {"blue", SampleTargetBlue},
                            {"all", SampleTargetAll}},
                           "all"),
              ChoiceOption(
                  "curve",
                  "Shape of the curve: white keeps the top level (the line through the sample and the "
                  "top), black keeps 0 (the line through 0 and the sample), both keeps both ends (two "
                  "parabolas meeting at the sample)",
                  {{"white", SampleCurveWhiteKept}, {"both", SampleCurveBothKept}, {"black", SampleCurveBlackKept}},
                  "both")},
             nullptr,
             [](BitmapDescriptor* bitmap, const Args& a) {
                 // Mode and curve share one flags argument, so the two choices are joined with OR;
                 // the defaults give SampleTargetAll | SampleCurveBothKept.
                 return Px_SampleTargetBitmap(bitmap, a.UInt("sample"), a.UInt("target"),
                                              a.UInt("mode") | a.UInt("curve"));
             },
             {{{"sample", "a08070"}, {"target", "808080"}, {"mode", "all"}, {"curve", "both"}},
              {{"sample", "404040"}, {"target", "808080"}, {"mode", "all"}, {"curve", "black"}}}}),
    };
}

}  // namespace pxcli
