// Subcommands of the color threshold family: color-threshold, with the
// channel records ("MIN,MAX,FLAGS", up to three, in the space's channel
// order) that the generic option kinds do not hold.
#include <any>
#include <array>
#include <charconv>
#include <sstream>

#include "tools/Cli.h"

namespace pxcli {
namespace {

// ---- Channel limits ------------------------------------------------------------------

struct Limit {
    // Both ends belong to the range. They are signed because color difference channels go below
    // zero, such as -128 to 127 for Cr.
    int32_t lower;
    int32_t upper;
};

// Ties a color space's typed name to its library id and its channel limits. SpaceChoices and
// SpaceOf both read these rows, so a new row becomes a choice and gets its default ranges at once;
// kChannelHelp repeats the numbers as text and has to be edited along with it.
struct SpaceLimits {
    const char* name;
    // Serves as the value of the --space choice, as the key SpaceOf searches for and as the
    // argument of the library call.
    int32_t id;
    // Indexed by channel position, in the same order as the --channel options. Used for every
    // depth other than 48 and 64 bits per pixel.
    Limit eight[3];    // 8-bit samples
    Limit sixteen[3];  // 16-bit samples (48 and 64 bits per pixel)
};

// The library's limits of each channel, as its header documents them.
constexpr SpaceLimits kSpaces[] = {
    {"rgb", ColorSpaceRgb, {{0, 255}, {0, 255}, {0, 255}}, {{0, 65535}, {0, 65535}, {0, 65535}}},
    {"hsv", ColorSpaceHsv, {{0, 360}, {0, 100}, {0, 255}}, {{0, 36000}, {0, 10000}, {0, 65535}}},
    {"hls", ColorSpaceHls, {{0, 360}, {0, 255}, {0, 100}}, {{0, 36000}, {0, 65535}, {0, 10000}}},
    {"xyz", ColorSpaceXyz, {{0, 255}, {0, 255}, {0, 255}}, {{0, 65535}, {0, 65535}, {0, 65535}}},
    {"ycrcb", ColorSpaceYcrcb, {{0, 255}, {-128, 127}, {-128, 127}}, {{0, 65535}, {-32768, 32767}, {-32768, 32767}}},
    {"yuv", ColorSpaceYuv, {{0, 255}, {-112, 111}, {-138, 137}}, {{0, 65535}, {-28567, 28566}, {-35337, 35336}}},
    {"lab", ColorSpaceLab, {{0, 100}, {-128, 127}, {-128, 127}}, {{0, 10000}, {-32768, 32767}, {-32768, 32767}}},
    {"cmy", ColorSpaceCmy, {{0, 255}, {0, 255}, {0, 255}}, {{0, 65535}, {0, 65535}, {0, 65535}}},
};

// Returns a reference into the static table, so it stays valid after the call. Ids that come from
// SpaceChoices always match a row.
const SpaceLimits& SpaceOf(int32_t id) {
    for (const SpaceLimits& space : kSpaces) {
        if (space.id == id) return space;
    }
    // An unknown id gets the first row, rgb, so the caller has limits to work with in every case.
    return kSpaces[0];
}

bool DeepPicture(const BitmapDescriptor& bitmap) { return bitmap.bitsPerPixel == 48 || bitmap.bitsPerPixel == 64; }

// ---- Channel records -------------------------------------------------------------------

constexpr size_t kChannelCount = 3;
// Equals 0x200, the clamp flag that the help text describes as standing alone.
constexpr uint32_t kLargestFlags = 512;

// A channel as typed: its record, or absent ("keep", or not given): the
// whole range with flags 0, which changes nothing.
struct TypedChannels {
    // The index is the channel's position in the space. Empty entries stay empty until RecordsFor,
    // because the range that fills them depends on the space and the picture's depth.
    std::array<std::optional<ThresholdChannel>, kChannelCount> channels;
};

// Succeeds only if the whole text is one number: "0x11" gives 17, while "12a", "+5", " 5", "0x"
// and an empty text fail, as does a value too large for 64 bits.
bool ParseNumber(const std::string& text, int64_t& value) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // from_chars does not accept a 0x prefix even in base 16, so it is stepped over here.
    const char* begin = text.data() + (hex ? 2 : 0);
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(begin, end, value, hex ? 16 : 10);
    return error == std::errc() && at == end && begin != end;
}

// Returns nothing on success and the failure otherwise; the channel is left as it was on failure.
// The index counts from 0 but messages count from 1, as the user does.
std::optional<Failure> ParseChannel(const std::string& text, size_t index, std::optional<ThresholdChannel>& channel) {
    const std::string option = "--channel " + std::to_string(index + 1);
    if (text == "keep") {
        channel.reset();
        return std::nullopt;
    }
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
    // getline yields no last part after a closing comma, so "1,2,3," would pass as three numbers.
    // The added empty part makes it four, and it is refused.
    if (!text.empty() && text.back() == ',') parts.push_back("");
    int64_t v[3] = {};
    bool valid = parts.size() == 3;
    // Testing valid first ends the loop at the first bad number and keeps parts[i] from being read
    // when there are not three parts.
    for (size_t i = 0; valid && i < 3; ++i) valid = ParseNumber(parts[i], v[i]);
    // The numbers are parsed in 64 bits so that this check sees them before they are narrowed:
    // 3000000000 as MIN is refused here instead of wrapping to a negative value.
    if (!valid || v[0] < INT32_MIN || v[0] > INT32_MAX || v[1] < INT32_MIN || v[1] > INT32_MAX || v[2] < 0 ||
        v[2] > UINT32_MAX) {
        return Failure{kExitUsage, option + ": '" + text +
                                       "' is not MIN,MAX,FLAGS (whole numbers, FLAGS also in hexadecimal as 0x...) "
                                       "or keep"};
    }
    const bool clampWithOthers = (v[2] & 0xF00) == ThresholdClamp && (v[2] & 0xFF) != 0;
    // 0x11 and 0x200 pass; 0x201 is refused because clamping does not combine with the other
    // flags.
    if (v[2] > kLargestFlags || clampWithOthers) {
        return Failure{kExitUsage, option + ": FLAGS must be 0 to 511, or 512 (0x200) alone"};
    }
    // The record starts with its own size. The casts lose nothing after the range check above.
    channel = ThresholdChannel{sizeof(ThresholdChannel), static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]),
                               static_cast<uint32_t>(v[2])};
    return std::nullopt;
}

// A text's position decides its channel, so reaching the third one takes two earlier entries, for
// example keep, keep, 10,20,0x1. The first bad text ends the parsing.
std::optional<Failure> ParseChannelsOption(const std::vector<std::string>& texts, Value& value) {
    // Has to come before the loop, which indexes the three-element array by the number of texts.
    if (texts.size() > kChannelCount) {
        return Failure{kExitUsage,
                       "--channel: given " + std::to_string(texts.size()) + " times; a space has three channels"};
    }
    TypedChannels typed;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (auto failure = ParseChannel(texts[i], i, typed.channels[i])) return failure;
    }
    // Stored only once every text has parsed. Readers must any_cast to exactly TypedChannels, or
    // the cast throws.
    value.custom = typed;
    return std::nullopt;
}

// What the library refuses whatever the space: a maximum below the minimum.
// Limits depend on --space, which the constraint names.
std::string ExplainChannelsOption(const Value& value, const BitmapDescriptor&) {
    const auto& typed = std::any_cast<const TypedChannels&>(value.custom);
    for (size_t i = 0; i < kChannelCount; ++i) {
        if (!typed.channels[i].has_value()) continue;
        const ThresholdChannel& c = *typed.channels[i];
        const std::string option = "--channel " + std::to_string(i + 1);
        // Equal ends are allowed: 10,10 is a range of one value.
        if (c.maximum < c.minimum) return option + ": MAX must not be below MIN";
    }
    return std::string();
}

// The three records for the picture: channels not given span their limits.
std::array<ThresholdChannel, kChannelCount> RecordsFor(const TypedChannels& typed, int32_t space,
                                                       const BitmapDescriptor& bitmap) {
    const SpaceLimits& limits = SpaceOf(space);
    // Hue in hsv, for instance, spans 0 to 360 on a 24-bit picture and 0 to 36000 on a 48-bit one.
    const Limit* channelLimits = DeepPicture(bitmap) ? limits.sixteen : limits.eight;
    std::array<ThresholdChannel, kChannelCount> records{};
    for (size_t i = 0; i < kChannelCount; ++i) {
        // A typed record is passed on unchanged and is not fitted to the limits. A filled-in one
        // has flags 0, which selects values outside its range, and nothing lies outside the full
        // range.
        records[i] = typed.channels[i].value_or(
            ThresholdChannel{sizeof(ThresholdChannel), channelLimits[i].lower, channelLimits[i].upper, 0});
    }
    return records;
}

std::vector<ChoiceName> SpaceChoices() {
    std::vector<ChoiceName> choices;
    for (const SpaceLimits& space : kSpaces) choices.push_back({space.name, space.id});
    return choices;
}

// Written out by hand, so it has to be kept in step with the limits in kSpaces and the flag checks
// in ParseChannel.
constexpr const char* kChannelHelp =
    "One channel of the space, given up to three times in its order: rgb red, green, blue; hsv H (degrees, 0 to "
    "360), S (percent, 0 to 100), V (0 to 255); hls H, L (0 to 255), S; xyz X, Y, Z (0 to 255); ycrcb Y (0 to "
    "255), Cr, Cb (-128 to 127); yuv Y, U (-112 to 111), V (-138 to 137); lab L (0 to 100), a, b (-128 to 127); "
    "cmy C, M, Y (0 to 255). 16-bit pictures: hue in hundredths of a degree (0 to 36000), percentages in "
    "hundredths (0 to 10000), samples 0 to 65535, Cr, Cb, a and b -32768 to 32767, U -28567 to 28566, V -35337 to "
    "35336, L of lab 0 to 10000. MIN and MAX lie within those limits. FLAGS: 0x1 selects the values inside "
    "[MIN, MAX] (without it, those outside); 0x10 gives a pixel this channel selects every channel's replacement "
    "(without it, only this channel's value is replaced); 0x100 replaces by the channel's upper limit (without "
    "it, by its lower limit); 0x200 alone sends values below MIN to the lower limit and above MAX to the upper "
    "one. 'keep', or a channel not given, changes nothing";

}  // namespace

// ---- The table of subcommands --------------------------------------------------------

std::vector<Operation> ThresholdOperations() {
    return {
        CCall(
            "Px_ColorThresholdBitmap(bitmap, colorSpace, thresholdChannels)",
            Pixelwise(
                {"color-threshold",
                 "Replace the channel values, or whole pixels, that ranges in a color space select by a channel limit",
                 {ChoiceOption("space",
                               "Color space the channels are compared in (every pixel goes there and back, so spaces "
                               "other than rgb and cmy may move colors by their rounding)",
                               SpaceChoices(), "rgb"),
                  CustomOption("channel", kChannelHelp, "MIN,MAX,FLAGS", true, ParseChannelsOption,
                               ExplainChannelsOption)},
                 "each --channel's MIN and MAX must lie within its channel's limits in --space, the wider ones for "
                 "16-bit "
                 "pictures (see --help)",
                 [](BitmapDescriptor* bitmap, const Args& a) {
                     const auto& typed = std::any_cast<const TypedChannels&>(a.Get("channel").custom);
                     // The records are built at run time because only here are both the space and
                     // the bitmap known. In the first sample set, 40,330,0x11 selects hues inside
                     // 40 to 330 (0x1) and replaces every channel (0x10); S and V get their full
                     // ranges.
                     const auto records = RecordsFor(typed, a.Int("space"), *bitmap);
                     // The library gets a bare pointer without a count, so the array must hold all
                     // three records in the space's channel order.
                     return Px_ColorThresholdBitmap(bitmap, a.Int("space"), records.data());
                 },
                 {{{"space", "hsv"}, {"channel", "40,330,0x11"}}, {{"space", "rgb"}, {"channel", "100,200,0x200"}}}})),
    };
}

}  // namespace pxcli
