// Subcommands of the hue family: hue rotation, saturation change, hue,
// saturation and intensity, and tint; and the values the generic option
// kinds do not hold: hue bands and the tables file of hue remapping.
#include "tools/HueOperations.h"

#include <algorithm>
#include <any>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>

namespace pxcli {
namespace {

constexpr const char* kTenths = "tenths of a percent";
constexpr const char* kHundredthsOfADegree = "hundredths of a degree";

// ---- Hue bands -----------------------------------------------------------------------

struct BandField {
    // Ties a number of --band to its place in HueBand by a member pointer, so that ParseHueBand
    // and ExplainHueBands share one table for order, names and ranges.
    const char* name;
    int32_t HueBand::*field;
    int32_t low;
    int32_t high;
};

// The seven numbers of --band in the order typed, with the library's ranges.
constexpr BandField kBandFields[] = {
    {"hue change", &HueBand::hueChange, -18000, 18000},
    {"saturation change", &HueBand::saturationChange, -1000, 1000},
    {"intensity change", &HueBand::intensityChange, -1000, 1000},
    {"outer low", &HueBand::outerLow, -359, 359},
    {"outer high", &HueBand::outerHigh, -359, 359},
    {"inner low", &HueBand::innerLow, -359, 359},
    {"inner high", &HueBand::innerHigh, -359, 359},
};
// Taken from the table, so another row there also changes how many numbers ParseHueBand demands;
// its message spells the list out and has to be kept in step.
constexpr size_t kBandFieldCount = sizeof kBandFields / sizeof kBandFields[0];

// Accepts only a plain decimal number that fills the whole text: " 5", "+5", "12a" and numbers
// beyond 32 bits are refused. On failure value may still have changed, as "12a" stores 12 before
// the rest is noticed.
bool ParseInt32(const std::string& text, int32_t& value) {
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && at == end && !text.empty();
}

// A bound in whole degrees counted upwards from 0: a negative one is one turn up.
int32_t UpwardBound(int32_t degrees) { return degrees < 0 ? degrees + 360 : degrees; }

// ---- Tables file ---------------------------------------------------------------------

std::optional<std::vector<uint32_t>>* TableNamed(HueTables& tables, const std::string& name) {
    if (name == "mask") return &tables.mask;
    if (name == "hue") return &tables.hue;
    if (name == "saturation") return &tables.saturation;
    if (name == "value") return &tables.value;
    return nullptr;
}

Failure TablesError(const std::string& source, int line, const std::string& why) {
    return Failure{kExitFile, source + ": line " + std::to_string(line) + ": " + why};
}

}  // namespace

// Checks only the count and form of the numbers; ranges and nesting are left to ExplainHueBands.
// On failure band may be partly filled and should not be used.
std::optional<Failure> ParseHueBand(const std::string& text, HueBand& band) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
    // getline yields nothing after a trailing comma, so the empty last part is added by hand.
    // "1,2,3,4,5,6," then counts as seven parts, and the message names the empty inner high.
    if (!text.empty() && text.back() == ',') parts.push_back("");
    if (parts.size() != kBandFieldCount) {
        return Failure{kExitUsage,
                       "--band: '" + text + "' is not seven numbers H,S,I,OUTERLOW,OUTERHIGH,INNERLOW,INNERHIGH"};
    }
    // The reset comes before structSize is set, since it would otherwise undo it.
    band = HueBand{};
    band.structSize = sizeof(HueBand);
    for (size_t i = 0; i < kBandFieldCount; ++i) {
        if (!ParseInt32(parts[i], band.*kBandFields[i].field)) {
            return Failure{kExitUsage,
                           std::string("--band: ") + kBandFields[i].name + " '" + parts[i] + "' is not a whole number"};
        }
    }
    return std::nullopt;
}

// Returns the first fault in words, or an empty string when it finds none to name. Bands are
// numbered from 1 in the messages. ParseBandsOption uses it before a picture is known, and
// ExplainBandsOption once there is one.
std::string ExplainHueBands(const std::vector<HueBand>& bands, bool grayPicture) {
    // The library checks every range of every band, then refuses a gray
    // picture, then checks the nesting.
    for (size_t b = 0; b < bands.size(); ++b) {
        for (const BandField& f : kBandFields) {
            const int32_t value = bands[b].*f.field;
            if (value < f.low || value > f.high) {
                return "--band " + std::to_string(b + 1) + ": " + f.name + " must be " + std::to_string(f.low) +
                       " to " + std::to_string(f.high);
            }
        }
    }
    // An empty answer here means only that no range is at fault, not that a gray picture is
    // accepted.
    if (grayPicture) return std::string();
    for (size_t b = 0; b < bands.size(); ++b) {
        const HueBand& band = bands[b];
        const int32_t outerLow = UpwardBound(band.outerLow);
        const int32_t innerLow = UpwardBound(band.innerLow);
        int32_t outerHigh = UpwardBound(band.outerHigh);
        int32_t innerHigh = UpwardBound(band.innerHigh);
        // After the bounds are brought to 0 to 359, a low end above the high end can only mean a
        // range that passes 0 degrees, such as 350 to 20.
        const bool acrossZero = outerLow > outerHigh;
        if (acrossZero) {
            // Both high ends move up a turn so that plain comparisons work: outer 350 to 20
            // becomes 350 to 380, and inner 355 to 10 becomes 355 to 370, which lies within it. An
            // inner 352 to 358 would end at 718 and be refused, which is why the message adds its
            // hint.
            outerHigh += 360;
            innerHigh += 360;
        }
        if (innerLow > innerHigh || innerLow < outerLow || innerHigh > outerHigh) {
            return "--band " + std::to_string(b + 1) +
                   ": the inner range must lie within the outer range, both running upwards" +
                   (acrossZero ? " (the outer range runs across 0 degrees, so the inner one must too)" : "");
        }
    }
    return std::string();
}

// ---- Tables file ---------------------------------------------------------------------

const char* const kHueTablesFormat =
    "Text file of the tables. A name, mask, hue, saturation or value, followed by a colon starts a table; "
    "whole numbers from 0 to 4294967295, separated by blanks or line ends, fill it up to the next name; # "
    "starts a comment. A pixel whose hue H has a nonzero mask[H] gets hue[H], saturation[S] and value[V] "
    "in the hue model of change-hue (8 bits: H 0 to 255 a full turn, S 0 to 255; 16 bits: H 0 to 65535, S 0 "
    "to 65535; V the largest channel); entries above the top value count as the top value. Every table "
    "given has the same number of entries; one left out selects every hue (mask) or keeps the values. "
    "Example: 'mask: 0 0 1 1 ...' then 'value:' and the numbers on the next lines";

// The first table present answers for all of them, which holds because ParseHueTables refuses
// tables of different lengths. As it refuses empty ones too, 0 can only mean that no table was
// given.
uint32_t HueTables::Count() const {
    for (const auto* table : {&mask, &hue, &saturation, &value}) {
        if (table->has_value()) return static_cast<uint32_t>((*table)->size());
    }
    return 0;
}

// Reads word by word, with line numbers kept for the messages, and compares the lengths at the
// end. A text without any table is accepted and leaves all four unset. After a failure tables may
// hold part of the text.
std::optional<Failure> ParseHueTables(const std::string& text, const std::string& source, HueTables& tables) {
    tables = HueTables{};
    // Points at the table being filled and keeps its value from line to line, so entries may run
    // over as many lines as they like.
    std::optional<std::vector<uint32_t>>* current = nullptr;
    std::string currentName;
    std::vector<std::pair<std::string, int>> started;  // each table's name and line, in file order
    std::istringstream lines(text);
    int lineNumber = 0;
    for (std::string line; std::getline(lines, line);) {
        ++lineNumber;
        // Without a "#" find returns npos, and erasing from there would throw; the smaller of the
        // two positions makes it erase nothing instead.
        line.erase(std::min(line.find('#'), line.size()));
        // Reading by words drops every kind of white space, including the carriage returns that a
        // file opened in binary mode still holds.
        std::istringstream words(line);
        for (std::string word; words >> word;) {
            // The colon must touch the name: "hue: 0" and "hue:0" both work, while in "hue : 0"
            // the word "hue" is taken for an entry and refused.
            if (const size_t colon = word.find(':'); colon != std::string::npos) {
                const std::string name = word.substr(0, colon);
                current = TableNamed(tables, name);
                if (current == nullptr) {
                    return TablesError(source, lineNumber,
                                       "'" + name + "' is not a table name (mask, hue, saturation or value)");
                }
                if (current->has_value()) return TablesError(source, lineNumber, "a second " + name + " table");
                // The table exists from here on, though still empty. That lets a repeated name be
                // caught even before the first entry, and a table without entries be reported at
                // the end.
                current->emplace();
                currentName = name;
                started.emplace_back(name, lineNumber);
                word.erase(0, colon + 1);  // "hue:0 1 2" starts with an entry
                if (word.empty()) continue;
            }
            if (current == nullptr) {
                return TablesError(source, lineNumber,
                                   "'" + word + "' comes before any table name (mask:, hue:, saturation: or value:)");
            }
            uint32_t entry = 0;
            const char* end = word.data() + word.size();
            const auto [at, error] = std::from_chars(word.data(), end, entry);
            // The number must fill the whole word, so "12x" and "-1" are refused, as is
            // 4294967296, which does not fit in 32 bits.
            if (error != std::errc() || at != end) {
                return TablesError(
                    source, lineNumber,
                    "'" + word + "' in the " + currentName + " table is not a whole number from 0 to 4294967295");
            }
            (*current)->push_back(entry);
        }
    }
    // Lengths can be compared only now, because a table ends just where the next name or the end
    // of the text comes. Messages give the line on which the table began.
    for (const auto& [name, line] : started) {
        // Both dereferences are valid: a name enters started only after TableNamed found it and
        // its table was created.
        const std::vector<uint32_t>& table = **TableNamed(tables, name);
        const std::vector<uint32_t>& first = **TableNamed(tables, started.front().first);
        // Tested before the lengths, so that an empty first table is reported as empty and not as
        // a mismatch of the next one.
        if (table.empty()) return TablesError(source, line, "the " + name + " table has no entries");
        if (table.size() != first.size()) {
            return TablesError(source, line,
                               "the " + name + " table has " + std::to_string(table.size()) + " entries but the " +
                                   started.front().first + " table has " + std::to_string(first.size()) +
                                   "; every table needs the same count");
        }
    }
    return std::nullopt;
}

std::optional<Failure> LoadHueTables(const std::string& path, HueTables& tables) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return Failure{kExitFile, path + ": cannot open the tables file"};
    std::ostringstream text;
    // An empty file puts only the text stream in a failed state, which is not tested; the result
    // is an empty text and so no tables. Read errors show on file itself.
    text << file.rdbuf();
    if (file.bad()) return Failure{kExitFile, path + ": cannot read the tables file"};
    return ParseHueTables(text.str(), path, tables);
}

// ---- Custom options ------------------------------------------------------------------

namespace {

// Stores a vector of HueBand in the value, empty when no text was given. Readers must any_cast to
// exactly that type, or the cast throws.
std::optional<Failure> ParseBandsOption(const std::vector<std::string>& texts, Value& value) {
    std::vector<HueBand> bands(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        if (auto failure = ParseHueBand(texts[i], bands[i])) return failure;
    }
    // The ranges are judged here, before any picture is read (as a gray
    // picture's bands are: ranges only, no nesting).
    if (std::string why = ExplainHueBands(bands, true); !why.empty()) return Failure{kExitUsage, why};
    value.custom = std::move(bands);
    return std::nullopt;
}

// Repeats the check with the picture at hand, so a color picture's bands are now tested for
// nesting as well.
std::string ExplainBandsOption(const Value& value, const BitmapDescriptor& bitmap) {
    return ExplainHueBands(std::any_cast<const std::vector<HueBand>&>(value.custom), IsGrayscaleBitmap(&bitmap) != 0);
}

std::optional<Failure> ParseTablesOption(const std::vector<std::string>& texts, Value& value) {
    HueTables tables;
    // Only the first text is read, as a path. Without one an empty HueTables is still stored, so
    // that the cast in RemapHue finds the type it expects.
    if (!texts.empty()) {
        if (auto failure = LoadHueTables(texts.front(), tables)) return failure;
    }
    value.custom = std::move(tables);
    return std::nullopt;
}

// A null pointer stands for a table that was left out. Otherwise the pointer leads into the vector
// held by the argument and is good only while the arguments live.
const uint32_t* TableOrNull(const std::optional<std::vector<uint32_t>>& table) {
    return table.has_value() ? table->data() : nullptr;
}

// Settles the entry count first, since one count is passed to the library for all four tables.
// Disagreements come back as StatusInvalidParameter, like a refusal by the library itself.
int32_t RemapHue(BitmapDescriptor* bitmap, const Args& a) {
    const auto& tables = std::any_cast<const HueTables&>(a.Get("tables").custom);
    // The library takes the count unsigned; the tool answers for a negative one.
    if (a.Int("count") < 0) return StatusInvalidParameter;
    uint32_t count = a.UInt("count");
    if (count == 0) {
        // The tables' own length goes first. Without tables the picture decides: a top sample
        // value above 255 gives 65536 entries, else 256.
        count = tables.Count() != 0 ? tables.Count() : SampleTop(*bitmap) > 255 ? 65536 : 256;
    } else if (tables.Count() != 0 && count != tables.Count()) {
        return StatusInvalidParameter;  // the library would read past the tables
    }
    return Px_RemapBitmapHue(bitmap, TableOrNull(tables.mask), TableOrNull(tables.hue), TableOrNull(tables.saturation),
                             TableOrNull(tables.value), count);
}

// The gallery's tables for remap-hue: the reds (within an eighth of a turn
// of red) turned a third of a turn toward green, in 256 entries for 8-bit
// pictures and 4096 (the top 12 bits) for 16-bit ones.
std::string RedsToGreensTables(const BitmapDescriptor& bitmap) {
    const uint32_t entries = SampleTop(bitmap) > 255 ? 4096 : 256;
    std::string mask = "mask:\n";
    std::string hue = "hue:\n";
    for (uint32_t h = 0; h < entries; ++h) {
        // Red sits at hue 0, so its range wraps around the end of the table: with 256 entries, 0
        // to 31 and 224 to 255 are selected.
        const bool red = h < entries / 8 || h >= entries - entries / 8;
        mask += red ? "1\n" : "0\n";
        // The remainder keeps the turned hue inside the table: with 256 entries the shift is 85,
        // so 0 becomes 85 and 240 becomes 325 - 256 = 69. Unselected hues get an entry too,
        // because both tables must have the same length.
        hue += std::to_string((h + entries / 3) % entries) + "\n";
    }
    return "# reds to greens\n" + mask + hue;
}

}  // namespace

// ---- The table of subcommands --------------------------------------------------------

std::vector<Operation> HueOperations() {
    return {
        CCall("Px_ChangeBitmapHue(bitmap, angle)",
              Pixelwise(
                  {"change-hue",
                   "Turn every hue by an angle (in a hue circle of 256 steps at 8 bits, 65792 at 16 bits)",
                   {IntegerOption("angle",
                                  "Angle every hue turns by, 360 a full turn (at 8 bits in steps of 360/256 degrees, "
                                  "truncated)",
                                  "degrees, any value", std::numeric_limits<int32_t>::min(),
                                  std::numeric_limits<int32_t>::max(), "0")},
                   nullptr,
                   [](BitmapDescriptor* bitmap, const Args& a) { return Px_ChangeBitmapHue(bitmap, a.Int("angle")); },
                   {{{"angle", "120"}}}})),

        CCall("Px_ChangeBitmapSaturation(bitmap, change)",
              Pixelwise(
                  {"change-saturation",
                   "Raise or lower the saturation of every color (gray pixels stay)",
                   {IntegerOption("change",
                                  "Change of the saturation: -1000 makes colors almost gray, 1000 about doubles the "
                                  "saturation",
                                  kTenths, -1000, 1000, "0")},
                   nullptr,
                   [](BitmapDescriptor* bitmap, const Args& a) {
                       // The option is looked up by its text name, so renaming it in the list
                       // above means changing it here and in the preset below.
                       return Px_ChangeBitmapSaturation(bitmap, a.Int("change"));
                   },
                   {{{"change", "700"}}}})),

        CCall(
            "Px_ChangeHueSatIntBitmap(bitmap, hueChange, saturationChange, intensityChange, hueBands, count)",
            Pixelwise(
                {"hue-sat-int",
                 "Change hue, saturation and intensity of a color picture together",
                 {IntegerOption("hue", "Turn of every hue (in the HSV model, by whole degrees at 8 bits)",
                                kHundredthsOfADegree, -18000, 18000, "0"),
                  IntegerOption("saturation",
                                "Change of every pixel's saturation (HLS model) by a share of itself: -1000 makes it "
                                "gray, 1000 doubles it",
                                kTenths, -1000, 1000, "0"),
                  IntegerOption("intensity",
                                "Share of the top sample value added to every sample (negative darkens; 1000 makes it "
                                "white)",
                                kTenths, -1000, 1000, "0"),
                  CustomOption(
                      "band",
                      "A hue band with its own changes: H hue change in hundredths of a degree, -18000 to 18000; S "
                      "saturation and I intensity change in tenths of a percent, -1000 to 1000; the bounds in "
                      "whole degrees, -359 to 359 (-10 is 350). From INNERLOW to INNERHIGH the changes apply in "
                      "full, out to OUTERLOW and OUTERHIGH they fade to nothing; a band may run across 0 degrees "
                      "(outer 350 to 20, inner 355 to 10) if its inner range does too. The changes of bands that "
                      "meet, and the master changes, add up",
                      "H,S,I,OUTERLOW,OUTERHIGH,INNERLOW,INNERHIGH", true, ParseBandsOption, ExplainBandsOption)},
                 "gray pictures are refused: this operation needs a color picture",
                 [](BitmapDescriptor* bitmap, const Args& a) {
                     // The type must be the one ParseBandsOption stored. The reference avoids a
                     // copy, and the bands stay in the arguments for the whole call.
                     const auto& bands = std::any_cast<const std::vector<HueBand>&>(a.Get("band").custom);
                     // Without bands the library gets a null pointer and a count of 0, and only
                     // the three master changes apply. The preset below turns reds by 60 degrees
                     // and raises their saturation by 30 percent, in a band that runs from 350
                     // across 0 to 20.
                     return Px_ChangeHueSatIntBitmap(bitmap, a.Int("hue"), a.Int("saturation"), a.Int("intensity"),
                                                     bands.empty() ? nullptr : bands.data(),
                                                     static_cast<int32_t>(bands.size()));
                 },
                 {{{"band", "6000,300,0,350,20,355,10"}}}})),

        CCall("Px_RemapBitmapHue(bitmap, maskTable, hueTable, saturationTable, valueTable, count)",
              WithGalleryFile(
                  Pixelwise(
                      {"remap-hue",
                       "Pass hue, saturation and value through tables from a file, for the hues a mask table selects",
                       {CustomOption("tables", kHueTablesFormat, "FILE", false, ParseTablesOption, nullptr),
                        IntegerOption(
                            "count",
                            "Entries of every table: at least 256 for palette and 8-bit pictures; 65536 or more for "
                            "16-bit ones, or exactly 4096 to index by the top 12 bits (the results' low 4 bits become "
                            "0). 0 takes the tables' own count (without tables: 256, or 65536 for 16-bit pictures)",
                            "entries", 0, std::numeric_limits<int32_t>::max(), "0")},
                       "every table of the file needs --count entries, and --count must be at least 256 for palette "
                       "and 8-bit "
                       "pictures, 65536 or more (or exactly 4096) for 16-bit ones",
                       RemapHue,
                       {{{"tables", kGalleryFile}}}}),
                  RedsToGreensTables)),

        CCall(
            "Px_AdjustBitmapTint(bitmap, angleA, angleB)",
            Pixelwise({"tint",
                       "Tint a color picture by turning every pixel's RGB vector, keeping its length",
                       {IntegerOption("angle-a", "Shift of angle A, the angle between the RGB vector and the blue axis",
                                      kHundredthsOfADegree, -18000, 18000, "0"),
                        IntegerOption(
                            "angle-b",
                            "Shift of angle B, the angle of the vector's projection from the red axis (4500 turns a "
                            "gray toward green: 100,100,100 becomes 0,141,100)",
                            kHundredthsOfADegree, -18000, 18000, "0")},
                       nullptr,
                       [](BitmapDescriptor* bitmap, const Args& a) {
                           // The preset's 4500 is 45 degrees. A gray of 100,100,100 projects onto
                           // the red and green plane with length 100 * sqrt(2), about 141, at 45
                           // degrees from red; turned to 90 degrees, all of it falls on green,
                           // which gives the 0,141,100 of the help text.
                           return Px_AdjustBitmapTint(bitmap, a.Int("angle-a"), a.Int("angle-b"));
                       },
                       {{{"angle-b", "4500"}}}})),
    };
}

}  // namespace pxcli
