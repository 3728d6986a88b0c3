// Subcommands of the color effects family: selective-color (C,M,Y,K percent
// for each of the nine groups), swap-colors, balance-colors (the shares of
// each input channel, R,G,B) and colored-gray (weights and tints).
#include <any>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tools/Cli.h"

namespace pxcli {
namespace {

// Turns comma lists typed on the command line into the records that the library's color calls
// take, and builds the table of the commands that use them. SplitCommas cuts a text, ParseCmyk or
// ParseShares checks the parts, and the option's lambda stores the typed result in Value::custom.
// When the command runs, RunSelectiveColor or SharesOf takes it out again with any_cast, so the
// stored type and the cast type must stay the same. The help texts are built before the
// definitions that point at them. swap-colors and colored-gray need no parser of their own and use
// shared option kinds.
std::vector<std::string> SplitCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    // Empty parts in the middle are kept, so "1,,3" gives three parts, the second empty.
    for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
    // getline yields nothing after a final comma, so the empty last part is added by hand. Without
    // it "1,0,0," would count as three parts and pass ParseShares; with it there are four and the
    // text is refused.
    if (!text.empty() && text.back() == ',') parts.push_back("");
    return parts;
}

// ---- selective-color ---------------------------------------------------------------------------

constexpr const char* kCmykForm = "C,M,Y,K";
// Must stay within int8_t, because RunSelectiveColor narrows the settings to that type. The error
// text in ParseCmyk spells the range out and has to change along with it.
constexpr int32_t kSettingLimit = 100;
// Indexed like Cmyk::values, so the order must follow kCmykForm.
constexpr const char* kCmykParts[] = {"cyan", "magenta", "yellow", "black"};

// One row supplies the option name, the slot in SelectiveColor::groups and the wording of the
// help.
struct GroupOption {
    const char* name;
    int32_t group;
    const char* what;
};

// The option definitions, the help texts and the filling of the record all loop over this table,
// so a new row reaches them without further code. Its group must be a valid index into
// SelectiveColor::groups; the position of the row does not decide the slot.
constexpr GroupOption kGroupOptions[] = {
    {"reds", SelectiveColorReds, "the reds (hues around 0 degrees)"},
    {"yellows", SelectiveColorYellows, "the yellows (around 60 degrees)"},
    {"greens", SelectiveColorGreens, "the greens (around 120 degrees)"},
    {"cyans", SelectiveColorCyans, "the cyans (around 180 degrees)"},
    {"blues", SelectiveColorBlues, "the blues (around 240 degrees)"},
    {"magentas", SelectiveColorMagentas, "the magentas (around 300 degrees)"},
    {"whites", SelectiveColorWhites, "pixels of lightness 51 percent and more"},
    {"neutrals", SelectiveColorNeutrals, "every pixel"},
    {"blacks", SelectiveColorBlacks, "pixels of lightness below 51 percent"},
};

// The zeros matter: they are the result when an option is not given.
struct Cmyk {
    int32_t values[4] = {0, 0, 0, 0};
};

// Returns nullopt on success. On failure cmyk may already hold the earlier parts, so the caller
// must not use it; GroupOptionDef returns before storing it.
std::optional<Failure> ParseCmyk(const std::string& option, const std::string& text, Cmyk& cmyk) {
    const std::vector<std::string> parts = SplitCommas(text);
    if (parts.size() != 4) {
        return Failure{kExitUsage, "--" + option + ": '" + text + "' is not four whole numbers " + kCmykForm};
    }
    for (size_t i = 0; i < 4; ++i) {
        const char* end = parts[i].data() + parts[i].size();
        // A minus sign is read, but a plus sign or a leading blank is an error. "10.5" stops at
        // the point and fails the comparison with end, and a number beyond int32_t is also
        // reported as not a whole number.
        const auto [at, error] = std::from_chars(parts[i].data(), end, cmyk.values[i]);
        if (error != std::errc() || at != end || parts[i].empty()) {
            return Failure{kExitUsage,
                           "--" + option + ": " + kCmykParts[i] + " '" + parts[i] + "' is not a whole number"};
        }
        // Both ends are allowed: 100 passes, 101 does not.
        if (cmyk.values[i] < -kSettingLimit || cmyk.values[i] > kSettingLimit) {
            return Failure{kExitUsage, "--" + option + ": " + kCmykParts[i] + " must be -100 to 100"};
        }
    }
    return std::nullopt;
}

// The caller has to keep the returned string alive, since the option definition is given only a
// pointer to its characters.
std::string GroupHelp(const GroupOption& g) {
    return std::string("Cyan, magenta, yellow and black of ") + g.what +
           ", each in percent, -100 to 100: a positive amount takes red (cyan), green (magenta) or blue (yellow) "
           "down by that share of the sample, a negative one up by that share of the room above it; black adds to "
           "all three. Default: 0,0,0,0";
}

OptionDef GroupOptionDef(const GroupOption& g, const std::string& help) {
    // An owned copy for the lambda, which runs long after this function has returned.
    const std::string option = g.name;
    return CustomOption(
        g.name, help.c_str(), kCmykForm, false,
        [option](const std::vector<std::string>& texts, Value& value) -> std::optional<Failure> {
            Cmyk cmyk;
            // Without a text the zeros are stored all the same. RunSelectiveColor casts the value
            // of every group, and any_cast throws when the any is empty.
            if (!texts.empty()) {
                if (auto failure = ParseCmyk(option, texts.front(), cmyk)) return failure;
            }
            value.custom = cmyk;
            return std::nullopt;
        },
        nullptr);
}

int32_t RunSelectiveColor(BitmapDescriptor* bitmap, const Args& a) {
    // The braces zero the whole record before the size and the groups are filled in.
    SelectiveColor record{};
    record.structSize = sizeof(SelectiveColor);
    for (const GroupOption& g : kGroupOptions) {
        // Casting to a reference avoids a copy, and throws if the option stored anything but a
        // Cmyk.
        const auto& cmyk = std::any_cast<const Cmyk&>(a.Get(g.name).custom);
        // The casts lose nothing, as ParseCmyk let through only -100 to 100. "-30,10,20,0" for
        // reds lands in groups[SelectiveColorReds] in that order.
        record.groups[g.group] = {static_cast<int8_t>(cmyk.values[0]), static_cast<int8_t>(cmyk.values[1]),
                                  static_cast<int8_t>(cmyk.values[2]), static_cast<int8_t>(cmyk.values[3])};
    }
    return Px_SelectiveColorBitmap(bitmap, &record);
}

// ---- balance-colors ---------------------------------------------------------------------------------

constexpr const char* kSharesForm = "R,G,B";
constexpr const char* kShareParts[] = {"red share", "green share", "blue share"};

// Unlike ParseCmyk, this collects the numbers in a local array and writes balance only once all
// three have passed.
std::optional<Failure> ParseShares(const std::string& option, const std::string& text, ColorBalance& balance) {
    const std::vector<std::string> parts = SplitCommas(text);
    if (parts.size() != 3) {
        return Failure{kExitUsage, "--" + option + ": '" + text + "' is not three numbers " + kSharesForm};
    }
    double values[3];
    for (size_t i = 0; i < 3; ++i) {
        char* end = nullptr;
        // strtod skips leading blanks, so "0.39, 0.35, 0.27" is accepted here although ParseCmyk
        // refuses blanks. It also reads exponents, and its decimal point follows the C locale.
        values[i] = std::strtod(parts[i].c_str(), &end);
        // An empty part needs its own test: strtod then leaves end at the start, which is also the
        // end of the text. isfinite turns away "inf", "nan" and overflow such as 1e999.
        if (parts[i].empty() || end != parts[i].c_str() + parts[i].size() || !std::isfinite(values[i])) {
            return Failure{kExitUsage, "--" + option + ": " + kShareParts[i] + " '" + parts[i] + "' is not a number"};
        }
    }
    // The signs are checked in a second pass, so text that is not a number is reported first:
    // "-1,x,0" complains about the green share, not the red one. There is no upper limit.
    for (size_t i = 0; i < 3; ++i) {
        if (values[i] < 0) return Failure{kExitUsage, "--" + option + ": " + kShareParts[i] + " must be 0 or more"};
    }
    // The record starts with its own size, followed by the shares in R,G,B order.
    balance = ColorBalance{sizeof(ColorBalance), values[0], values[1], values[2]};
    return std::nullopt;
}

std::string SharesHelp(const std::string& channel, const std::string& identity) {
    return "Where the input " + channel +
           " goes: R, G and B the shares of it that the new red, green and blue receive, 0 or more (1 the whole "
           "channel); a sum above 1 saturates. Default: " +
           identity;
}

// The identity is the mix that leaves the channel where it was, such as 1,0,0 for red. Leaving out
// all three options therefore changes no color. Both strings are copied for the lambda, while help
// must outlive the definition.
OptionDef SharesOption(const char* channel, const char* identity, const std::string& help) {
    const std::string option = channel;
    const std::string fallback = identity;
    return CustomOption(
        channel, help.c_str(), kSharesForm, false,
        [option, fallback](const std::vector<std::string>& texts, Value& value) -> std::optional<Failure> {
            ColorBalance balance{};
            // The fallback takes the same path as typed text, so a value of type ColorBalance is
            // stored either way.
            if (auto failure = ParseShares(option, texts.empty() ? fallback : texts.front(), balance)) return failure;
            value.custom = balance;
            return std::nullopt;
        },
        nullptr);
}

// The reference points into the Value held by the arguments and is good only as long as they are.
const ColorBalance& SharesOf(const Args& a, const char* channel) {
    return std::any_cast<const ColorBalance&>(a.Get(channel).custom);
}

}  // namespace

// ---- The table of subcommands --------------------------------------------------------------------------

std::vector<Operation> EffectsOperations() {
    // The tables keep the help texts' addresses: made once.
    static const std::vector<std::string> kGroupHelps = [] {
        std::vector<std::string> helps;
        // Pushed in table order, because the loop below pairs helps and options by index.
        for (const GroupOption& g : kGroupOptions) helps.push_back(GroupHelp(g));
        return helps;
    }();
    // The identity is written here for the help and again in the SharesOption call below as the
    // real default; change both together.
    static const std::string kRedHelp = SharesHelp("red", "1,0,0");
    static const std::string kGreenHelp = SharesHelp("green", "0,1,0");
    static const std::string kBlueHelp = SharesHelp("blue", "0,0,1");
    std::vector<OptionDef> groups;
    // The pointers to the help texts are taken only now, when the vector is complete and const.
    // Taken while it was still growing, a reallocation could have left them dangling.
    for (size_t i = 0; i < std::size(kGroupOptions); ++i)
        groups.push_back(GroupOptionDef(kGroupOptions[i], kGroupHelps[i]));
    return {
        CCall("Px_SelectiveColorBitmap(bitmap, selectiveColor)",
              Pixelwise({"selective-color",
                         "Change the cyan, magenta, yellow and black of chosen color families, as a printer would",
                         groups,
                         nullptr,
                         RunSelectiveColor,
                         // Warmer reds and deeper blacks; greener greens and cooler whites.
                         {{{"reds", "-30,10,20,0"}, {"yellows", "-20,0,-10,0"}, {"blacks", "0,0,0,25"}},
                          {{"greens", "60,-30,40,0"}, {"cyans", "40,-20,-20,0"}, {"whites", "20,0,-20,0"}}}})),
        CCall("Px_SwapColors(bitmap, swapFlags)",
              Pixelwise(
                  {"swap-colors",
                   "Exchange or rotate the red, green and blue of every pixel",
                   {ChoiceOption(
                       "order",
                       "where the new red, green and blue come from: grb exchanges red and green, bgr red and blue, "
                       "rbg green and blue, brg and gbr rotate the three; gray pictures are left as they are",
                       {{"grb", SwapColorsGreenRedBlue},
                        {"bgr", SwapColorsBlueGreenRed},
                        {"rbg", SwapColorsRedBlueGreen},
                        {"brg", SwapColorsBlueRedGreen},
                        {"gbr", SwapColorsGreenBlueRed}},
                       "bgr")},
                   nullptr,
                   [](BitmapDescriptor* bitmap, const Args& a) { return Px_SwapColors(bitmap, a.UInt("order")); },
                   {{{"order", "bgr"}}, {{"order", "gbr"}}}})),
        CCall(
            "Px_BalanceColors(bitmap, redBalance, greenBalance, blueBalance)",
            Pixelwise({"balance-colors",
                       "Mix red, green and blue by the shares of each input channel that each output channel receives",
                       {SharesOption("red", "1,0,0", kRedHelp), SharesOption("green", "0,1,0", kGreenHelp),
                        SharesOption("blue", "0,0,1", kBlueHelp)},
                       nullptr,
                       [](BitmapDescriptor* bitmap, const Args& a) {
                           // The addresses lead into the parsed arguments, which live through the
                           // call. In the example below white gives 0.39 + 0.77 + 0.19 = 1.35 for
                           // red, 1.21 for green and 0.93 for blue, so red and green saturate
                           // while blue stays lower, which makes the mix warm.
                           return Px_BalanceColors(bitmap, &SharesOf(a, "red"), &SharesOf(a, "green"),
                                                   &SharesOf(a, "blue"));
                       },
                       // Sepia-like warm mix.
                       {{{"red", "0.39,0.35,0.27"}, {"green", "0.77,0.69,0.53"}, {"blue", "0.19,0.17,0.13"}}}})),
        CCall("Px_ConvertToColoredGray(bitmap, redWeight, greenWeight, blueWeight, redTint, greenTint, blueTint)",
              {"colored-gray",
               "Turn the picture into a weighted gray and tint it channel by channel",
               {RgbValuesOption("weights", "weight of the red, green and blue in the gray", "thousandths", 0, 1000,
                                "299,587,114"),
                RgbValuesOption("tint", "change of the gray in the red, green and blue", "thousandths", -1000, 1000,
                                "0,0,0")},
               "--weights must add up to at most 1000",
               [](BitmapDescriptor* bitmap, const Args& a) {
                   // The three levels are in red, green, blue order. The casts to int32_t fit,
                   // since the option limits are 0 to 1000 for the weights and -1000 to 1000 for
                   // the tints. The default weights 299, 587 and 114 add up to exactly 1000.
                   const Value& w = a.Get("weights");
                   const Value& t = a.Get("tint");
                   return Px_ConvertToColoredGray(bitmap, static_cast<int32_t>(w.levels[0]),
                                                  static_cast<int32_t>(w.levels[1]), static_cast<int32_t>(w.levels[2]),
                                                  static_cast<int32_t>(t.levels[0]), static_cast<int32_t>(t.levels[1]),
                                                  static_cast<int32_t>(t.levels[2]));
               },
               // Sepia, and a cold blue.
               {{{"tint", "200,0,-200"}}, {{"tint", "-300,-100,250"}}}}),
    };
}

}  // namespace pxcli
