// Option values: parsing what was typed, resolving it against the picture,
// and explaining an invalid-parameter answer in terms of the options.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "tools/Cli.h"

namespace pxcli {
namespace {

// Elements of a levels value: name and range.
struct LevelPart {
    // Opens the message about a bad part, both when it is not a number and when it is out of
    // range.
    const char* name;
    // Both limits are inclusive: OutOfRange refuses only values below low or above high.
    int64_t low;
    int64_t high;
};
// The order is that of the typed value and of Value::levels, because ParseValue and OutOfRange use
// one index for both. Gamma is in hundredths, so 10 to 1000 stands for 0.10 to 10.00.
constexpr LevelPart kLevelParts[5] = {{"input black", 0, 255},
                                      {"input white", 0, 255},
                                      {"gamma", 10, 1000},
                                      {"output black", 0, 255},
                                      {"output white", 0, 255}};

// Option names are stored without dashes, so they are put back here to show the option as it was
// typed.
Failure UsageError(const OptionDef& def, const std::string& why) {
    return Failure{kExitUsage, std::string("--") + def.name + ": " + why};
}

// A whole number that fits the library's 32-bit arguments.
bool ParseWhole(const std::string& text, int64_t& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // otherwise look like a failure of this number.
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // strtoll stops at the first character it cannot use, so the whole text counts only if end
    // reached the terminator: "12x" is refused here, and so is "abc", where end never moves.
    if (errno != 0 || end == text.c_str() || *end != '\0') return false;
    if (parsed < std::numeric_limits<int32_t>::min() || parsed > std::numeric_limits<int32_t>::max()) return false;
    // Written only on success. After a false return the caller's number is unchanged.
    value = parsed;
    return true;
}

// The result has at least one part: empty text gives one empty part, "1,,2" gives three with an
// empty middle, and a trailing separator adds an empty last part. Callers count the parts and let
// the number or color parser refuse the empty ones.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(separator, start);
        // On the last part at is npos, so the length is far too large and substr cuts it at the
        // end of the text.
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}

// An upper limit at the largest whole number the tool takes, above a lower
// one, means none.
std::string Range(int64_t low, int64_t high) {
    // Range(1, 2147483647) gives "1 or more". When low is the smallest 32-bit number as well, both
    // limits are printed.
    if (high == std::numeric_limits<int32_t>::max() && low != std::numeric_limits<int32_t>::min()) {
        return std::to_string(low) + " or more";
    }
    return std::to_string(low) + " to " + std::to_string(high);
}

// In the order of the typed R,G,B and of Value::levels, which OutOfRange reads with the same
// index.
constexpr const char* kRgbParts[3] = {"red", "green", "blue"};

// RRGGBB in hexadecimal (a leading # allowed), packed as PX_RGB.
bool ParseHexColor(const std::string& text, uint32_t& color) {
    const std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    // Length and digits are checked before strtoul, which by itself would also take leading
    // blanks, a sign or a 0x prefix.
    if (hex.size() != 6 || !std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(c) != 0; })) {
        return false;
    }
    // For ff8000, rgb is 0xFF8000 and the shifts give red 255, green 128 and blue 0.
    const unsigned long rgb = std::strtoul(hex.c_str(), nullptr, 16);
    color = PX_RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    return true;
}

// RRGGBB, or gray:N for the gray level N (0 to 255) as an extended value.
bool ParseColorValue(const std::string& text, uint32_t& color) {
    constexpr const char* kGray = "gray:";
    // Searching backward from position 0 can match only at the start, so this is a test for the
    // prefix; all other text must be a plain color.
    if (text.rfind(kGray, 0) != 0) return ParseHexColor(text, color);
    int64_t level = 0;
    if (!ParseWhole(text.substr(std::strlen(kGray)), level) || level < 0 || level > 255) return false;
    // The level goes into bits 8 to 15 beside the flag: gray:128 gives the flag plus 0x8000.
    color = ExtendedValueFlag | (static_cast<uint32_t>(level) << 8);
    return true;
}

// The carriage return counts as a blank, so table files with CRLF line ends read the same as those
// with LF alone. Text made only of blanks becomes empty.
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The entries of a table file, one unsigned whole number a line. Problems
// with the file are file errors that name it and the line.
std::optional<Failure> ReadTableFile(const std::string& path, std::vector<uint32_t>& entries) {
    auto fileError = [&](const std::string& why) { return Failure{kExitFile, path + ": " + why}; };
    // The overload with an error code does not throw. A path that cannot be examined counts as no
    // folder, and opening it below then reports the problem.
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) return fileError("is a folder, not a table file");
    std::ifstream in(path);
    if (!in) return fileError(std::string("cannot open: ") + std::strerror(errno));
    // Cleared once the file is open. A failure further down can leave the entries read so far, so
    // the list is usable only when nothing is returned.
    entries.clear();
    std::string line;
    while (std::getline(in, line)) {
        const std::string number = Trimmed(line);
        // The entry count gives the line number because each earlier line added exactly one entry;
        // blank lines end the reading.
        const std::string where = "line " + std::to_string(entries.size() + 1);
        // The position of a line decides which sample value it replaces, so skipping a blank line
        // would shift all later entries. A newline at the end of the file does not count as an
        // extra line.
        if (number.empty()) return fileError(where + " is empty (one entry a line)");
        char* end = nullptr;
        errno = 0;
        const unsigned long long value = std::strtoull(number.c_str(), &end, 10);
        // strtoull accepts "-1" and wraps it to a huge value, so the minus sign is tested by
        // itself. Parsing in 64 bits lets 4294967296 be seen as too large instead of being cut to
        // 0.
        if (number[0] == '-' || errno != 0 || *end != '\0' || value > std::numeric_limits<uint32_t>::max()) {
            return fileError(where + ": '" + number + "' is not an unsigned whole number (0 to 4294967295)");
        }
        entries.push_back(static_cast<uint32_t>(value));
    }
    // getline ends the loop both at the end of the file and on a read error; bad() tells the two
    // apart, so a half-read table is not taken as complete.
    if (in.bad()) return fileError(std::string("cannot read: ") + std::strerror(errno));
    if (entries.empty()) return fileError("the table has no entries (one unsigned whole number a line)");
    return std::nullopt;
}

}  // namespace

// ---- Declarations ------------------------------------------------------------------

OptionDef IntegerOption(const char* name, const char* help, const char* unit, int64_t low, int64_t high,
                        const char* defaultValue) {
    return OptionDef{name, OptionKind::Integer, help, unit, low, high, defaultValue, {}};
}

// The limits stay 0 and unused, because the real upper limit depends on the picture and comes from
// SampleTop.
OptionDef SampleOption(const char* name, const char* help, const char* defaultValue) {
    return OptionDef{name, OptionKind::SampleValue, help, "sample value", 0, 0, defaultValue, {}};
}

// An empty default makes the option required: ParseArgs passes the empty text to ParseHexColor,
// which refuses it, and OptionHelp prints "Required".
OptionDef ColorOption(const char* name, const char* help, const char* defaultValue) {
    return OptionDef{name, OptionKind::Color, help, "RRGGBB in hexadecimal", 0, 0, defaultValue, {}};
}

// The unit text doubles as the help sentence, where OptionHelp turns its first letter into a
// capital.
OptionDef ChannelsOption(const char* name, const char* help, const char* defaultValue) {
    return OptionDef{name, OptionKind::Channels, help, "any of the letters r, g, b, or all", 0, 0, defaultValue, {}};
}

OptionDef ChoiceOption(const char* name, const char* help, std::vector<ChoiceName> choices, const char* defaultValue) {
    return OptionDef{name, OptionKind::Choice, help, "", 0, 0, defaultValue, std::move(choices)};
}

// The default leaves the levels as they are: full input range, linear gamma (100) and full output
// range.
OptionDef LevelsOption(const char* name, const char* help) {
    return OptionDef{name, OptionKind::Levels, help, "", 0, 0, "0,255,100,0,255", {}};
}

OptionDef RgbValuesOption(const char* name, const char* help, const char* unit, int64_t low, int64_t high,
                          const char* defaultValue) {
    return OptionDef{name, OptionKind::RgbValues, help, unit, low, high, defaultValue, {}};
}

// Here low and high limit the number of colors, not their values. ParseValue enforces the upper
// limit, and the lower one holds because Split returns at least one part.
OptionDef ColorValuesOption(const char* name, const char* help, int64_t mostColors, const char* defaultValue) {
    return OptionDef{name, OptionKind::ColorValues, help, "", 1, mostColors, defaultValue, {}};
}

// There is no default to pass, so the option is required; ParseValue refuses the empty text.
OptionDef TableFileOption(const char* name, const char* help) {
    return OptionDef{name, OptionKind::TableFile, help, "", 0, 0, "", {}};
}

OptionDef FlagOption(const char* name, const char* help) {
    return OptionDef{name, OptionKind::Flag, help, "", 0, 1, "0", {}};
}

// The form is kept in the unit field. ParseValue calls parse without testing it, so it must be
// set, while explain may be empty.
OptionDef CustomOption(const char* name, const char* help, const char* form, bool repeatable, CustomParse parse,
                       CustomExplain explain) {
    return OptionDef{
        name, OptionKind::Custom, help, form, 0, 0, "", {}, repeatable, std::move(parse), std::move(explain)};
}

// ---- Values --------------------------------------------------------------------------

const Value& Args::Get(const std::string& name) const {
    // An unknown name gives this shared empty value. It is static so that the returned reference
    // stays valid after the call.
    static const Value kNone;
    const auto found = values_.find(name);
    return found == values_.end() ? kNone : found->second;
}

PxLevels Args::Levels(const std::string& name) const {
    const auto& l = Get(name).levels;
    // The casts lose nothing for parsed levels, since ParseWhole accepts only numbers that fit 32
    // bits.
    return PxLevels{static_cast<int32_t>(l[0]), static_cast<int32_t>(l[1]), static_cast<int32_t>(l[2]),
                    static_cast<int32_t>(l[3]), static_cast<int32_t>(l[4])};
}

// Checks the form of the text and stores the result in the field its kind uses: number, percent,
// levels or list. The limits of Integer, Levels and RgbValues options, and of plain sample values,
// are left to CheckRanges.
std::optional<Failure> ParseValue(const OptionDef& def, const std::string& text, Value& value) {
    switch (def.kind) {
        case OptionKind::Integer:
            // The natural unit is tried only when the text is no whole number, so a plain number
            // counts in the option's own unit.
            if (!ParseWhole(text, value.number) && !ParseNaturalUnit(def, text, value.number)) {
                return UsageError(def, "'" + text + "' is not a whole number" + NaturalUnitForm(def));
            }
            return std::nullopt;
        case OptionKind::SampleValue: {
            if (!text.empty() && text.back() == '%') {
                const std::string number = text.substr(0, text.size() - 1);
                char* end = nullptr;
                const double percent = std::strtod(number.c_str(), &end);
                // Written as a negated range so that "nan", which strtod accepts and which fails
                // both comparisons, is refused too.
                if (number.empty() || *end != '\0' || !(percent >= 0 && percent <= 100)) {
                    return UsageError(def, "'" + text + "' is not a percentage from 0% to 100%");
                }
                // Only the percentage is kept, because the sample range is not known yet. The
                // number is not usable until ResolveArgs has filled it in.
                value.percent = percent;
                return std::nullopt;
            }
            // A negative percentage marks a plain sample value, which ResolveArgs then leaves
            // alone.
            value.percent = -1;
            if (!ParseWhole(text, value.number)) {
                return UsageError(def, "'" + text + "' is neither a sample value nor a percentage");
            }
            return std::nullopt;
        }
        case OptionKind::Color: {
            uint32_t color = 0;
            if (!ParseHexColor(text, color)) return UsageError(def, "'" + text + "' is not a color like ff8000");
            value.number = color;
            return std::nullopt;
        }
        case OptionKind::Channels: {
            if (text == "all") {
                value.number = IntensityChannelAll;
                return std::nullopt;
            }
            uint32_t bits = 0;
            // Letters may come in any order and may repeat, since each only sets its bit: "rgr"
            // equals "rg".
            for (char c : text) {
                if (c == 'r') {
                    bits |= IntensityChannelRed;
                } else if (c == 'g') {
                    bits |= IntensityChannelGreen;
                } else if (c == 'b') {
                    bits |= IntensityChannelBlue;
                } else {
                    return UsageError(def, "'" + text + "' is not a set of channels (letters r, g, b, or all)");
                }
            }
            // Only empty text gets here without a bit, as other letters have already been refused.
            if (bits == 0) return UsageError(def, "name at least one channel");
            value.number = bits;
            return std::nullopt;
        }
        case OptionKind::Choice: {
            // Collected during the search, so the list is complete by the time no choice has
            // matched.
            std::string names;
            for (const ChoiceName& choice : def.choices) {
                if (text == choice.name) {
                    value.number = choice.value;
                    return std::nullopt;
                }
                names += (names.empty() ? "" : ", ") + std::string(choice.name);
            }
            return UsageError(def, "'" + text + "' is not one of " + names);
        }
        case OptionKind::Levels: {
            const std::vector<std::string> parts = Split(text, ',');
            if (parts.size() != 5) {
                return UsageError(def,
                                  "'" + text + "' is not five numbers IN_BLACK,IN_WHITE,GAMMA,OUT_BLACK,OUT_WHITE");
            }
            for (size_t i = 0; i < 5; ++i) {
                if (!ParseWhole(parts[i], value.levels[i])) {
                    return UsageError(def,
                                      std::string(kLevelParts[i].name) + " '" + parts[i] + "' is not a whole number");
                }
            }
            return std::nullopt;
        }
        case OptionKind::RgbValues: {
            const std::vector<std::string> parts = Split(text, ',');
            bool valid = parts.size() == 3;
            // The loop condition tests valid first, so a wrong number of parts is never indexed
            // and reading stops at the first bad number.
            for (size_t i = 0; valid && i < 3; ++i) valid = ParseWhole(parts[i], value.levels[i]);
            if (!valid) return UsageError(def, "'" + text + "' is not three whole numbers R,G,B");
            return std::nullopt;
        }
        case OptionKind::ColorValues: {
            const std::vector<std::string> parts = Split(text, ',');
            if (static_cast<int64_t>(parts.size()) > def.high) {
                return UsageError(def, "'" + text + "' has more than " + std::to_string(def.high) + " colors");
            }
            // Colors are appended below, so values from an earlier parse must go first.
            value.list.clear();
            for (const std::string& part : parts) {
                uint32_t color = 0;
                if (!ParseColorValue(part, color)) {
                    return UsageError(def, "'" + part + "' is not a color like ff8000 or gray:128 (0 to 255)");
                }
                value.list.push_back(color);
            }
            return std::nullopt;
        }
        case OptionKind::TableFile:
            if (text.empty()) return UsageError(def, "a table file is required");
            return ReadTableFile(text, value.list);
        case OptionKind::Flag:
            if (text != "0" && text != "1") return UsageError(def, "'" + text + "' is neither 0 nor 1");
            value.number = text == "1";
            return std::nullopt;
        case OptionKind::Custom: {
            std::vector<std::string> texts;
            // Empty text becomes an empty list, not a list with one empty string, so parse can
            // tell that nothing was given. The text is split only for repeatable options;
            // otherwise it is passed on whole.
            if (!text.empty()) texts = def.repeatable ? Split(text, kRepeatSeparator) : std::vector<std::string>{text};
            return def.parse(texts, value);
        }
    }
    return UsageError(def, "unknown option kind");
}

// Gives each option of the operation a value, typed or default, and stops at the first that fails.
// Args is complete only when nothing is returned.
std::optional<Failure> ParseArgs(const Operation& operation, const std::map<std::string, std::string>& typed,
                                 Args& args) {
    for (const OptionDef& def : operation.options) {
        const auto given = typed.find(def.name);
        // Defaults take the same path as typed text, so a default must be written in the form a
        // user would type.
        const std::string text = given != typed.end() ? given->second : def.defaultValue;
        if (auto failure = ParseValue(def, text, args.values()[def.name])) return failure;
    }
    return std::nullopt;
}

// The largest sample value of the picture, which is both the 100% of a percentage and the upper
// limit of a plain sample value.
uint32_t SampleTop(const BitmapDescriptor& bitmap) {
    const bool gray = bitmap.order == OrderGray || IsGrayscaleBitmap(&bitmap) != 0;
    if (bitmap.bitsPerPixel == 48 || bitmap.bitsPerPixel == 64) return 65535;
    if (gray && (bitmap.bitsPerPixel == 12 || bitmap.bitsPerPixel == 16)) {
        // A high bit of -1 means that the samples fill the whole depth. Otherwise the used bits
        // are counted: low bit 0 and high bit 11 give 12 bits and a top of 4095. A count outside 1
        // to 16 falls back to 65535.
        const int32_t bits = bitmap.highBit == -1 ? bitmap.bitsPerPixel : bitmap.highBit - bitmap.lowBit + 1;
        return bits >= 1 && bits <= 16 ? (1u << bits) - 1 : 65535;
    }
    return 255;
}

// Must run before sample values are checked against a picture, because a percentage has no number
// until then.
void ResolveArgs(const Operation& operation, const BitmapDescriptor& bitmap, Args& args) {
    const double top = SampleTop(bitmap);
    for (const OptionDef& def : operation.options) {
        Value& value = args.values()[def.name];
        if (def.kind == OptionKind::SampleValue && value.percent >= 0) {
            // Halves round up: 50% of 255 is 127.5 and gives 128, and 50% of 4095 gives 2048.
            value.number = std::llround(value.percent / 100.0 * top);
            // Marks the value as resolved. Another call with the same Args keeps this number, even
            // for a picture with a different top.
            value.percent = -1;
        }
    }
}

namespace {

// Why a value lies outside its option's documented range, or empty. Sample
// values are judged only once the picture is known.
std::string OutOfRange(const OptionDef& def, const Value& value, const BitmapDescriptor* bitmap) {
    const std::string option = std::string("--") + def.name;
    switch (def.kind) {
        case OptionKind::Integer:
            if (value.number < def.low || value.number > def.high)
                return option + " must be " + Range(def.low, def.high);
            break;
        case OptionKind::SampleValue:
            if (bitmap != nullptr && (value.number < 0 || value.number > SampleTop(*bitmap))) {
                return option + " must be " + Range(0, SampleTop(*bitmap)) + " for this picture";
            }
            break;
        case OptionKind::Levels:
            for (size_t i = 0; i < 5; ++i) {
                const LevelPart& part = kLevelParts[i];
                if (value.levels[i] < part.low || value.levels[i] > part.high) {
                    return option + ": " + part.name + " must be " + Range(part.low, part.high);
                }
            }
            break;
        case OptionKind::RgbValues:
            for (size_t i = 0; i < 3; ++i) {
                if (value.levels[i] < def.low || value.levels[i] > def.high) {
                    return option + ": " + kRgbParts[i] + " must be " + Range(def.low, def.high);
                }
            }
            break;
        // The other kinds have no numeric range to test here: ParseValue has already limited what
        // they hold, and Custom options have functions of their own.
        default:
            break;
    }
    return std::string();
}

}  // namespace

// Reports the first option out of range, in the order they are declared. Pass a null bitmap while
// the picture is unknown; with a bitmap, call ResolveArgs first, or a percentage would be judged
// by an unset number.
std::optional<Failure> CheckRanges(const Operation& operation, const Args& args, const BitmapDescriptor* bitmap) {
    for (const OptionDef& def : operation.options) {
        std::string why = OutOfRange(def, args.Get(def.name), bitmap);
        if (why.empty()) continue;
        // Adds the unit only where it explains the limits, as in "must be 0 to 360 (degrees)". It
        // is left out for sample values, whose message already refers to the picture.
        const bool unit = (def.kind == OptionKind::Integer || def.kind == OptionKind::RgbValues) && *def.unit != '\0';
        if (unit) why += std::string(" (") + def.unit + ")";
        return Failure{kExitUsage, why};
    }
    return std::nullopt;
}

// Looks for the most specific reason first: a value out of range, then input levels in the wrong
// order, then what a Custom option says. Only when no option explains the failure does the
// operation's general constraint answer.
std::string ExplainInvalidParameter(const Operation& operation, const BitmapDescriptor& bitmap, const Args& args) {
    for (const OptionDef& def : operation.options) {
        const Value& value = args.Get(def.name);
        if (std::string why = OutOfRange(def, value, &bitmap); !why.empty()) return why;
        // Each level can be within its range while the pair is still invalid: 200,100 fails here,
        // and so do equal values.
        if (def.kind == OptionKind::Levels && value.levels[0] >= value.levels[1]) {
            return std::string("--") + def.name + ": input black must be below input white";
        }
        if (def.kind == OptionKind::Custom && def.explain) {
            if (std::string why = def.explain(value, bitmap); !why.empty()) return why;
        }
    }
    return operation.constraint != nullptr ? operation.constraint : "an argument is outside its range";
}

std::string OptionHelp(const OptionDef& def) {
    std::string text = def.help;
    switch (def.kind) {
        case OptionKind::Integer:
            text += ". Unit: " + std::string(def.unit) + ", " + Range(def.low, def.high);
            break;
        case OptionKind::SampleValue:
            text +=
                ". A sample value (0 to 255; 0 to 4095 at 12 bits; 0 to 65535 for 16-bit pictures) or a "
                "percentage of that range such as 50%";
            break;
        case OptionKind::Color:
        case OptionKind::Channels:
            // Needs a unit that is not empty, which ColorOption and ChannelsOption both supply.
            text += ". " + std::string(1, static_cast<char>(std::toupper(def.unit[0]))) + (def.unit + 1);
            break;
        case OptionKind::Choice: {
            text += ". One of:";
            for (size_t i = 0; i < def.choices.size(); ++i)
                text += std::string(i == 0 ? " " : ", ") + def.choices[i].name;
            break;
        }
        case OptionKind::Levels:
            text +=
                ". IN_BLACK,IN_WHITE,GAMMA,OUT_BLACK,OUT_WHITE: levels on the 8-bit scale 0 to 255 (input black "
                "below input white; output white below output black inverts), gamma in hundredths 10 to 1000 "
                "(100 is linear)";
            break;
        case OptionKind::RgbValues:
            text += ". R,G,B: red, green and blue, each " + (*def.unit != '\0' ? std::string(def.unit) + ", " : "") +
                    Range(def.low, def.high);
            break;
        case OptionKind::ColorValues:
            text += def.high > 1 ? ". 1 to " + std::to_string(def.high) + " colors separated by commas, each" : ".";
            text += " RRGGBB in hexadecimal, or gray:N for the gray level N (0 to 255)";
            break;
        case OptionKind::TableFile:
            text +=
                ". A text file with one unsigned whole number a line: line 1 is the new value of sample value 0, "
                "line 2 of 1, and so on; values from the number of lines up keep theirs";
            break;
        case OptionKind::Flag:
            // A flag has no default worth showing, so it skips the closing sentence.
            return text;
        case OptionKind::Custom:
            return text + (def.repeatable ? ". May be given several times" : "");
    }
    // Relies on the rule that an empty default means the option must be given. Custom options have
    // returned above, since their empty default does not say this.
    if (*def.defaultValue == '\0') return text + ". Required";
    return text + ". Default: " + def.defaultValue + NaturalUnitHelp(def);
}

// ---- Sizes and boxes ---------------------------------------------------------------------

std::optional<Failure> ParseSize(const std::string& text, PictureSize& size) {
    const size_t x = text.find('x');
    int64_t width = 0;
    int64_t height = 0;
    // The missing x is tested first, because x + 1 would wrap to 0 and parse the whole text as the
    // height. Only the first x separates, so 640x480x2 fails on the height "480x2".
    if (x == std::string::npos || !ParseWhole(text.substr(0, x), width) || !ParseWhole(text.substr(x + 1), height) ||
        width < 16 || height < 16 || width > 65535 || height > 65535) {
        return Failure{kExitUsage, "--size: '" + text + "' is not WIDTHxHEIGHT with each 16 to 65535"};
    }
    size.width = static_cast<int32_t>(width);
    size.height = static_cast<int32_t>(height);
    return std::nullopt;
}

std::optional<Failure> ParseBox(const char* option, const std::string& text, RegionBox& box) {
    const std::vector<std::string> parts = Split(text, ',');
    int64_t v[4] = {};
    bool valid = parts.size() == 4;
    for (size_t i = 0; valid && i < 4; ++i) valid = ParseWhole(parts[i], v[i]);
    // The sums are made in 64 bits, so X 2147483647 with width 1 gives 2147483648 and is refused
    // instead of overflowing. Right and bottom edges therefore fit the library's 32-bit numbers.
    if (!valid || v[2] <= 0 || v[3] <= 0 || v[0] + v[2] > std::numeric_limits<int32_t>::max() ||
        v[1] + v[3] > std::numeric_limits<int32_t>::max()) {
        return Failure{kExitUsage,
                       std::string(option) + ": '" + text +
                           "' is not X,Y,WIDTH,HEIGHT (pixels from the top left, width and height above 0)"};
    }
    box = RegionBox{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]),
                    static_cast<int32_t>(v[3])};
    return std::nullopt;
}

}  // namespace pxcli
