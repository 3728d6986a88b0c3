// Options counted in tenths of a percent or hundredths of a degree also take
// the unit people think in, with its sign: "25%" is 250 tenths of a percent,
// "30deg" is 3000 hundredths of a degree.
#include <cstdlib>
#include <cstring>
#include <limits>

#include "tools/Cli.h"

namespace pxcli {
namespace {

struct NaturalUnit {
    const char* unit;  // the start of the option's unit
    std::vector<const char*> suffixes;
    int32_t decimals;  // digits after the point the option's unit holds
    const char* name;
    const char* example;
};

const NaturalUnit kUnits[] = {
    {"tenths of a percent", {"%"}, 1, "percent", "12.5%"},
    {"hundredths of a degree", {"deg", "\xC2\xB0"}, 2, "degrees", "30deg"},
    // Already in the natural unit: the suffix is only allowed.
    {"degrees", {"deg", "\xC2\xB0"}, 0, "degrees", "30deg"},
    {"percent", {"%"}, 0, "percent", "25%"},
};

const NaturalUnit* UnitOf(const OptionDef& def) {
    if (def.kind != OptionKind::Integer || def.unit == nullptr) return nullptr;
    for (const NaturalUnit& unit : kUnits) {
        if (std::strncmp(def.unit, unit.unit, std::strlen(unit.unit)) == 0) return &unit;
    }
    return nullptr;
}

int64_t PowerOfTen(int32_t digits) {
    int64_t scale = 1;
    for (int32_t i = 0; i < digits; ++i) scale *= 10;
    return scale;
}

// The option's value in the natural unit: 5 tenths is "0.5%", -18000 hundredths "-180deg".
std::string InUnit(const NaturalUnit& unit, int64_t value) {
    const int64_t scale = PowerOfTen(unit.decimals);
    const int64_t magnitude = value < 0 ? -value : value;
    std::string text = value < 0 ? "-" : "";
    text += std::to_string(magnitude / scale);
    int64_t rest = magnitude % scale;
    if (rest != 0) {
        std::string digits = std::to_string(rest);
        digits.insert(0, static_cast<size_t>(unit.decimals) - digits.size(), '0');
        while (digits.back() == '0') digits.pop_back();
        text += "." + digits;
    }
    return text + unit.suffixes.front();
}

}  // namespace

bool ParseNaturalUnit(const OptionDef& def, const std::string& text, int64_t& value) {
    const NaturalUnit* unit = UnitOf(def);
    if (unit == nullptr) return false;
    std::string number;
    for (const char* suffix : unit->suffixes) {
        const size_t length = std::strlen(suffix);
        if (text.size() > length && text.compare(text.size() - length, length, suffix) == 0) {
            number = text.substr(0, text.size() - length);
            break;
        }
    }
    if (number.empty()) return false;
    // Digits, an optional point and at most as many decimals as the unit holds.
    size_t at = number[0] == '-' || number[0] == '+' ? 1 : 0;
    const bool negative = number[0] == '-';
    int64_t whole = 0;
    int64_t fraction = 0;
    int32_t decimals = 0;
    bool digits = false;
    bool point = false;
    for (; at < number.size(); ++at) {
        const char c = number[at];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') return false;
        digits = true;
        if (point) {
            if (++decimals > unit->decimals) return false;
            fraction = fraction * 10 + (c - '0');
        } else {
            whole = whole * 10 + (c - '0');
            if (whole > std::numeric_limits<int32_t>::max()) return false;
        }
    }
    if (!digits) return false;
    const int64_t scaled = whole * PowerOfTen(unit->decimals) + fraction * PowerOfTen(unit->decimals - decimals);
    if (scaled > std::numeric_limits<int32_t>::max()) return false;
    value = negative ? -scaled : scaled;
    return true;
}

std::string NaturalUnitHelp(const OptionDef& def) {
    const NaturalUnit* unit = UnitOf(def);
    if (unit == nullptr) return std::string();
    if (unit->decimals == 0) return std::string(". A ") + unit->suffixes.front() + " suffix is taken too";
    const std::string range = def.high == std::numeric_limits<int32_t>::max()
                                  ? InUnit(*unit, def.low) + " or more"
                                  : InUnit(*unit, def.low) + " to " + InUnit(*unit, def.high);
    return std::string(". Also ") + unit->name + " with " + unit->suffixes.front() + ": " + range;
}

std::string NaturalUnitForm(const OptionDef& def) {
    const NaturalUnit* unit = UnitOf(def);
    if (unit == nullptr) return std::string();
    return std::string(" or ") + unit->name + " like " + unit->example;
}

}  // namespace pxcli
