// Subcommands of the channel mixer family: channel-mix, and its four numbers
// an output channel, --red/--green/--blue R,G,B,C.
#include <any>
#include <charconv>
#include <sstream>
#include <string>
#include <vector>

#include "tools/Cli.h"

namespace pxcli {
namespace {

// Defines the channel-mix subcommand and turns its option texts into the factor records the
// library call takes. Each option's parser runs ParseFactors and stores the record in the option's
// value; when the subcommand runs, FactorsOf fetches the three records by option name. The names
// in the option list and in the run function must therefore agree.
constexpr const char* kFactorsForm = "R,G,B,C";
// The range is also written out in the messages and the help text, so a change here has to be made
// there too.
constexpr int32_t kFactorLimit = 1000;

// Ties the wording of a message to the field it is about, so the loops in ParseFactors need no
// case for each number.
struct FactorPart {
    const char* name;
    int32_t ChannelMixFactors::*field;
};

// The four numbers in the order typed.
constexpr FactorPart kFactorParts[] = {{"red weight", &ChannelMixFactors::red},
                                       {"green weight", &ChannelMixFactors::green},
                                       {"blue weight", &ChannelMixFactors::blue},
                                       {"constant", &ChannelMixFactors::constant}};

// The whole text must be used up, so "12x" fails, as does a number too large for 32 bits. Unlike
// stream input, from_chars takes no leading blank or plus sign: " 5" and "+5" fail, "-5" passes.
bool ParseInt32(const std::string& text, int32_t& value) {
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && at == end && !text.empty();
}

// Four whole numbers, each within the documented range.
std::optional<Failure> ParseFactors(const std::string& option, const std::string& text, ChannelMixFactors& f) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
    // getline gives no empty part after a final comma. Without this line "1,2,3,4," would pass as
    // four numbers; with it there are five parts and it is refused.
    if (!text.empty() && text.back() == ',') parts.push_back("");
    if (parts.size() != 4) {
        return Failure{kExitUsage, "--" + option + ": '" + text + "' is not four whole numbers " + kFactorsForm};
    }
    f = ChannelMixFactors{};
    f.structSize = sizeof(ChannelMixFactors);
    for (size_t i = 0; i < 4; ++i) {
        if (!ParseInt32(parts[i], f.*kFactorParts[i].field)) {
            return Failure{kExitUsage,
                           "--" + option + ": " + kFactorParts[i].name + " '" + parts[i] + "' is not a whole number"};
        }
    }
    // A second pass, so text that is not a number is reported before a range fault: "5000,x,0,0"
    // names the green weight, not the red.
    for (const FactorPart& part : kFactorParts) {
        const int32_t v = f.*part.field;
        if (v < -kFactorLimit || v > kFactorLimit) {
            return Failure{kExitUsage, "--" + option + ": " + part.name + " must be -1000 to 1000 (percent)"};
        }
    }
    return std::nullopt;
}

// The help of an output channel's option.
std::string FactorsHelp(const std::string& channel, const std::string& identity) {
    return "The new " + channel +
           ": R, G and B the weights of the input red, green and blue and C a constant, each in percent, -1000 to "
           "1000 (100 takes a channel as it is, -100 takes it away; C 100 adds the top sample value, 255 or "
           "65535). At 8 bits each term is rounded by itself, at 16 bits and in palettes the whole sum once. "
           "Default: " +
           identity;
}

// One output channel's option: absent, it takes its own input as it is.
OptionDef FactorsOption(const char* channel, const char* identity, const std::string& help) {
    // Copied into strings that the parser captures by value, since it runs after this function has
    // returned.
    const std::string option = channel;
    const std::string fallback = identity;
    return CustomOption(
        channel, help.c_str(), kFactorsForm, false,
        [option, fallback](const std::vector<std::string>& texts, Value& value) -> std::optional<Failure> {
            ChannelMixFactors f{};
            // The default goes through the same parser as typed text, so it must be valid in the
            // same form.
            if (auto failure = ParseFactors(option, texts.empty() ? fallback : texts.front(), f)) return failure;
            value.custom = f;
            return std::nullopt;
        },
        nullptr);
}

// The type named here must be exactly the one the option's parser stored, or any_cast throws
// std::bad_any_cast.
const ChannelMixFactors& FactorsOf(const Args& a, const char* channel) {
    return std::any_cast<const ChannelMixFactors&>(a.Get(channel).custom);
}

}  // namespace

// ---- The table of subcommands --------------------------------------------------------

std::vector<Operation> MixerOperations() {
    // The tables keep the help texts' addresses: made once.
    static const std::string kRedHelp = FactorsHelp("red", "100,0,0,0");
    // The identity text is repeated as the option's default below; the two must stay the same for
    // the help to be true.
    static const std::string kGreenHelp = FactorsHelp("green", "0,100,0,0");
    static const std::string kBlueHelp = FactorsHelp("blue", "0,0,100,0");
    return {
        CCall("Px_ChannelMix(bitmap, redFactors, greenFactors, blueFactors)",
              Pixelwise({"channel-mix",
                         "Make each of red, green and blue a weighted sum of the three channels plus a constant",
                         {FactorsOption("red", "100,0,0,0", kRedHelp), FactorsOption("green", "0,100,0,0", kGreenHelp),
                          FactorsOption("blue", "0,0,100,0", kBlueHelp)},
                         nullptr,
                         [](BitmapDescriptor* bitmap, const Args& a) {
                             // All three records exist even when an option was left out. In the
                             // second example green is not given, so it arrives as 0,100,0,0 while
                             // red and blue trade places.
                             return Px_ChannelMix(bitmap, &FactorsOf(a, "red"), &FactorsOf(a, "green"),
                                                  &FactorsOf(a, "blue"));
                         },
                         // Sepia toning, and red and blue swapped.
                         {{{"red", "39,77,19,0"}, {"green", "35,69,17,0"}, {"blue", "27,53,13,0"}},
                          {{"red", "0,0,100,0"}, {"blue", "100,0,0,0"}}}})),
    };
}

}  // namespace pxcli
