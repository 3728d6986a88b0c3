// pxcolor convert-pixels: one color through the library's conversion engine,
// into each color space and back, printed with the fields of the space's
// pixel layout and their units.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tools/Cli.h"

namespace pxcli {
namespace {

// One field of a space pixel: its bytes (little-endian) and signedness.
struct Field {
    const char* name;
    int32_t bytes;
    bool isSigned;
    const char* unit;  // printed after the value, or empty
};

// cmyk needs all four slots. The three-field spaces leave the last one zeroed, with null strings,
// so loops must stop at fieldCount and not run over the whole array.
constexpr int32_t kMaxFields = 4;

// Fields stand in memory order with no padding between them, because FieldsText finds each one by
// adding up the sizes before it. In hsv at 8 bits, H is at byte 0, S at 2 and V at 3.
struct Layout {
    int32_t fieldCount;
    Field fields[kMaxFields];
};

// A color space of the engine with its pixel layouts at 8 and 16 bits per
// sample, as the engine's header lays them out.
struct Space {
    // Must be lower case and hold no comma: ParseSpaces splits the typed list at commas and lowers
    // each part before comparing.
    const char* name;
    // Serves as the conversion code from BGR into the space; with ToBgrFlag added it is the code
    // for the way back.
    ColorSpaceId id;
    Layout layout8;
    Layout layout16;
};

constexpr const char* kDegrees = "deg";
constexpr const char* kPercent = "%";
// The leading slash matters: FieldsText prints such a unit right after the number, without a
// space.
constexpr const char* kHundredthDegrees = "/100 deg";
constexpr const char* kHundredthPercent = "/100 %";

// The order here is the order in which "all" prints the spaces and in which the error message
// lists them. Field widths follow the value ranges: V of yuv reaches -138 at 8 bits and -35337 at
// 16, too far for one and two signed bytes, so it takes two and four.
const Space kSpaces[] = {
    {"rgb",
     ColorSpaceRgb,
     {3, {{"R", 1, false, ""}, {"G", 1, false, ""}, {"B", 1, false, ""}}},
     {3, {{"R", 2, false, ""}, {"G", 2, false, ""}, {"B", 2, false, ""}}}},
    {"hsv",
     ColorSpaceHsv,
     {3, {{"H", 2, false, kDegrees}, {"S", 1, false, kPercent}, {"V", 1, false, ""}}},
     {3, {{"H", 4, false, kHundredthDegrees}, {"S", 2, false, kHundredthPercent}, {"V", 2, false, ""}}}},
    {"hls",
     ColorSpaceHls,
     {3, {{"H", 2, false, kDegrees}, {"L", 1, false, ""}, {"S", 1, false, kPercent}}},
     {3, {{"H", 4, false, kHundredthDegrees}, {"L", 2, false, ""}, {"S", 2, false, kHundredthPercent}}}},
    {"xyz",
     ColorSpaceXyz,
     {3, {{"X", 1, false, ""}, {"Y", 1, false, ""}, {"Z", 1, false, ""}}},
     {3, {{"X", 2, false, ""}, {"Y", 2, false, ""}, {"Z", 2, false, ""}}}},
    {"ycrcb",
     ColorSpaceYcrcb,
     {3, {{"Y", 1, false, ""}, {"Cr", 1, true, ""}, {"Cb", 1, true, ""}}},
     {3, {{"Y", 2, false, ""}, {"Cr", 2, true, ""}, {"Cb", 2, true, ""}}}},
    {"yuv",
     ColorSpaceYuv,
     {3, {{"Y", 1, false, ""}, {"U", 1, true, ""}, {"V", 2, true, ""}}},
     {3, {{"Y", 2, false, ""}, {"U", 2, true, ""}, {"V", 4, true, ""}}}},
    {"lab",
     ColorSpaceLab,
     {3, {{"L", 1, false, "of 100"}, {"a", 1, true, ""}, {"b", 1, true, ""}}},
     {3, {{"L", 2, false, "/100"}, {"a", 2, true, "/257"}, {"b", 2, true, "/257"}}}},
    {"cmy",
     ColorSpaceCmy,
     {3, {{"C", 1, false, ""}, {"M", 1, false, ""}, {"Y", 1, false, ""}}},
     {3, {{"C", 2, false, ""}, {"M", 2, false, ""}, {"Y", 2, false, ""}}}},
    {"cmyk",
     ColorSpaceCmyk,
     {4, {{"C", 1, false, ""}, {"M", 1, false, ""}, {"Y", 1, false, ""}, {"K", 1, false, ""}}},
     {4, {{"C", 2, false, ""}, {"M", 2, false, ""}, {"Y", 2, false, ""}, {"K", 2, false, ""}}}},
    {"lab-table",
     ColorSpaceLabTable,
     {3, {{"L", 1, false, "of 100"}, {"a", 1, true, ""}, {"b", 1, true, ""}}},
     {3, {{"L", 2, false, "/100"}, {"a", 2, true, "/257"}, {"b", 2, true, "/257"}}}},
    {"spherical",
     ColorSpaceSpherical,
     {3, {{"magnitude", 2, false, ""}, {"A", 2, true, kHundredthDegrees}, {"B", 2, true, kHundredthDegrees}}},
     {3, {{"magnitude", 4, false, ""}, {"A", 2, true, kHundredthDegrees}, {"B", 2, true, kHundredthDegrees}}}},
};

// Room for the widest space pixel (8 bytes).
constexpr size_t kPixelRoom = 16;

// Adds up the packed size, for example 4 + 2 + 2 = 8 bytes for hsv at 16 bits. The sum must stay
// within kPixelRoom, the buffer PrintColor converts into.
int32_t LayoutBytes(const Layout& layout) {
    int32_t bytes = 0;
    for (int32_t i = 0; i < layout.fieldCount; ++i) bytes += layout.fields[i].bytes;
    return bytes;
}

// The layouts above must be the engine's: a space pixel of the size the
// engine reports (it may report none for the table-driven L*a*b*).
bool MatchesEngine(const Space& space) {
    // Comes to 128, which is added to the space's id to ask for the size of its 16-bit pixel.
    constexpr int32_t kDeepKey = (16 - 8) * 16;
    const int32_t size8 = SpacePixelSize(space.id);
    const int32_t size16 = SpacePixelSize(kDeepKey + space.id);
    // Compares total sizes, so the order and signedness of the fields in kSpaces have to be kept
    // right by hand. A reported size of 0 leaves that depth unchecked.
    return (size8 == 0 || size8 == LayoutBytes(space.layout8)) &&
           (size16 == 0 || size16 == LayoutBytes(space.layout16));
}

// Puts the value together byte by byte, lowest first, so `at` needs no alignment. A signed field
// is in two's complement: the byte F0 is 240, its top bit is set, and 240 - 256 gives -16. A
// signed field must be shorter than 8 bytes, or the shift by `width` would be undefined.
int64_t ReadField(const uint8_t* at, const Field& field) {
    uint64_t bits = 0;
    // Widened before the shift, since a byte of 128 or more shifted by 24 would not fit a plain
    // int.
    for (int32_t i = 0; i < field.bytes; ++i) bits |= static_cast<uint64_t>(at[i]) << (8 * i);
    const int32_t width = 8 * field.bytes;
    if (field.isSigned && (bits >> (width - 1)) != 0) return static_cast<int64_t>(bits) - (int64_t{1} << width);
    return static_cast<int64_t>(bits);
}

// Walks the pixel field by field. The hsv bytes 78 00 64 C8 become "H 120 deg, S 100 %, V 200".
std::string FieldsText(const uint8_t* pixel, const Layout& layout) {
    std::string text;
    for (int32_t i = 0; i < layout.fieldCount; ++i) {
        const Field& field = layout.fields[i];
        if (i > 0) text += ", ";
        text += std::string(field.name) + " " + std::to_string(ReadField(pixel, field));
        // Looks at the first character without a null check, so a field without a unit needs an
        // empty string and not a null pointer.
        if (field.unit[0] != '\0' && field.unit[0] != '/') text += ' ';  // "12000/100 deg" reads as 120 degrees
        text += field.unit;
        pixel += field.bytes;
    }
    return text;
}

// Each name brings its own separator, and "all" closes the list, so no comma is left over at the
// end.
std::string SpaceNames() {
    std::string names;
    for (const Space& space : kSpaces) names += std::string(space.name) + ", ";
    return names + "all";
}

// Appends pointers into kSpaces, which stay valid for the whole run. Typed order and repeats are
// kept, so "hsv,all" prints hsv twice. Blanks are not trimmed and an empty part between commas is
// refused, but a trailing comma passes because getline yields no part after it.
std::optional<Failure> ParseSpaces(const std::string& text, std::vector<const Space*>& spaces) {
    std::istringstream in(text);
    for (std::string name; std::getline(in, name, ',');) {
        // The lambda takes unsigned char because tolower is undefined for negative values, which a
        // plain char can hold for non-ASCII text.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name == "all") {
            for (const Space& space : kSpaces) spaces.push_back(&space);
            continue;
        }
        const auto found =
            std::find_if(std::begin(kSpaces), std::end(kSpaces), [&](const Space& s) { return name == s.name; });
        if (found == std::end(kSpaces)) {
            return Failure{kExitUsage, "convert-pixels: --space: '" + name + "' is not one of " + SpaceNames()};
        }
        spaces.push_back(found);
    }
    // Reached with an empty list just for empty text, as every part read above either adds a space
    // or returns a failure.
    if (spaces.empty()) return Failure{kExitUsage, "convert-pixels: --space: name a space, or all"};
    return std::nullopt;
}

// RRGGBB in hexadecimal (a leading # allowed), or R,G,B in decimal 0 to 255.
std::optional<Failure> ParseColor(const std::string& text, std::array<uint32_t, 3>& rgb) {
    const Failure bad{kExitUsage, "convert-pixels: '" + text +
                                      "' is not a color: write RRGGBB in hexadecimal or R,G,B with each 0 to 255"};
    // A comma selects the decimal form; without one the text has to be hexadecimal.
    if (text.find(',') != std::string::npos) {
        std::istringstream in(text);
        size_t count = 0;
        for (std::string part; std::getline(in, part, ',');) {
            // Being unsigned, it makes from_chars refuse a minus sign; a plus sign and leading
            // blanks are refused as well.
            uint32_t level = 0;
            const char* end = part.data() + part.size();
            const auto [at, error] = std::from_chars(part.data(), end, level);
            // The count is tested before the store below, so a fourth part as in "1,2,3,4" is
            // refused instead of being written past the end of rgb.
            if (count == 3 || part.empty() || error != std::errc() || at != end || level > 255) return bad;
            rgb[count++] = level;
        }
        // getline gives no empty last part for "1,2,3,", so the trailing comma is looked for in
        // the text itself.
        if (count != 3 || text.back() == ',') return bad;
        return std::nullopt;
    }
    const std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    uint32_t packed = 0;
    const char* end = hex.data() + hex.size();
    const auto [at, error] = std::from_chars(hex.data(), end, packed, 16);
    // Exactly six characters, all consumed as digits: "fff" fails on length, and "0x12ab" fails
    // because parsing stops at the x.
    if (hex.size() != 6 || error != std::errc() || at != end) return bad;
    // The highest byte is red: ff8000 gives 255, 128, 0.
    rgb = {packed >> 16, (packed >> 8) & 0xFF, packed & 0xFF};
    return std::nullopt;
}

// Releases the tables of the table-driven L*a*b* on every way out.
class LabTablesScope {
  public:
    LabTablesScope() = default;
    // Also runs when Create was not called or failed; it then passes on whatever tables_ holds,
    // which starts out zeroed by its initializer.
    ~LabTablesScope() { FreeLabTables(&tables_); }
    LabTablesScope(const LabTablesScope&) = delete;
    LabTablesScope& operator=(const LabTablesScope&) = delete;
    int32_t Create() { return CreateLabTables(&tables_); }
    // Not null even before Create, and valid as long as this scope lives.
    const LabTables* get() const { return &tables_; }

  private:
    LabTables tables_{};
};

// Converts one pixel forth and back at the depth of `Sample`.
template <typename Sample>
int32_t Convert(int32_t code, Sample* bgr, uint8_t* space, const LabTables* tables) {
    // Decided at compile time, so the call for the other depth, whose sample pointer type would
    // not match, is not instantiated.
    if constexpr (sizeof(Sample) == 1) {
        return ConvertPixels8(code, 0, 1, bgr, space, tables);
    } else {
        return ConvertPixels16(code, 0, 1, bgr, space, tables);
    }
}

// `Sample` sets the depth: uint8_t or uint16_t. The heading and each finished space are printed at
// once, so a failure leaves the earlier lines on standard output.
template <typename Sample>
std::optional<Failure> PrintColor(const std::string& text, const std::array<uint32_t, 3>& levels,
                                  const std::vector<const Space*>& spaces, const LabTables* tables) {
    constexpr bool kDeep = sizeof(Sample) == 2;
    // At 16 bits, 128 becomes 128 * 257 = 32896 and 255 becomes 65535, the top of the range, so
    // the casts below lose nothing.
    constexpr uint32_t kScale = kDeep ? 257 : 1;  // 16-bit samples of the same color: ff becomes ffff
    const Sample red = static_cast<Sample>(levels[0] * kScale);
    const Sample green = static_cast<Sample>(levels[1] * kScale);
    const Sample blue = static_cast<Sample>(levels[2] * kScale);
    std::printf("%s: red %u, green %u, blue %u (%s)\n", text.c_str(), unsigned{red}, unsigned{green}, unsigned{blue},
                kDeep ? "16 bits per sample, 257 times the 8-bit levels" : "8 bits per sample");
    for (const Space* space : spaces) {
        const Layout& layout = kDeep ? space->layout16 : space->layout8;
        // The engine takes its samples blue first, so index 2 is red here and in `back`.
        Sample bgr[3] = {blue, green, red};
        uint8_t pixel[kPixelRoom] = {};
        int32_t status = Convert(space->id, bgr, pixel, tables);
        if (status != StatusSuccess) {
            return Failure{kExitOperation,
                           "convert-pixels: " + std::string(space->name) + ": " + DescribeStatus(status)};
        }
        // Made before the way back, which is handed the same pixel buffer through a non-const
        // pointer.
        const std::string fields = FieldsText(pixel, layout);
        Sample back[3] = {};
        status = Convert(space->id + ToBgrFlag, back, pixel, tables);
        if (status != StatusSuccess) {
            return Failure{kExitOperation,
                           "convert-pixels: " + std::string(space->name) + " back: " + DescribeStatus(status)};
        }
        // The largest difference of the three channels, in units of the current depth: at 16 bits,
        // "off by 257" is one 8-bit level.
        const int32_t differs = std::max(
            {std::abs(int32_t{back[2]} - red), std::abs(int32_t{back[1]} - green), std::abs(int32_t{back[0]} - blue)});
        const std::string exact = differs == 0 ? "exact" : "off by " + std::to_string(differs);
        // The star takes the 50 as the column width for the fields; longer text is not cut but
        // pushes the rest to the right.
        std::printf("  %-10s %-*s back %u,%u,%u (%s)\n", space->name, 50, fields.c_str(), unsigned{back[2]},
                    unsigned{back[1]}, unsigned{back[0]}, exact.c_str());
    }
    return std::nullopt;
}

}  // namespace

// The ranges and units repeat what kSpaces lays out, so a changed field has to be changed in both
// places.
const char* const kConvertPixelsHelp =
    "Prints each COLOR's coordinates in the named spaces, as the library's conversion engine stores\n"
    "them, and the color converted back (red, green, blue) with its largest difference.\n"
    "Fields at 8 bits per sample:\n"
    "  rgb        R, G, B\n"
    "  hsv        H degrees 0-359, S percent 0-100, V 0-255\n"
    "  hls        H degrees 0-359, L 0-255, S percent 0-100\n"
    "  xyz        X, Y, Z (CIE XYZ, D65, on the sample scale)\n"
    "  ycrcb      Y 0-255, Cr and Cb signed -128 to 127 (gray is 0)\n"
    "  yuv        Y 0-255, U -112 to 111, V -138 to 137\n"
    "  lab        L 0-100, a and b signed (CIE L*a*b*, D65, in floating point)\n"
    "  cmy        C, M, Y\n"
    "  cmyk       C, M, Y, K\n"
    "  lab-table  as lab, computed in integers through lookup tables\n"
    "  spherical  magnitude 0-443, angles A (from the blue axis) and B (from the red axis)\n"
    "             in hundredths of a degree, 0-9000\n"
    "With --16, 16 bits per sample: H in hundredths of a degree (/100 deg) 0-35999, S in\n"
    "hundredths of a percent (/100 %) 0-10000, L of lab in hundredths 0-10000 and its a and b\n"
    "257 times the 8-bit scale (/257), spherical magnitude 0-113509; the other fields on the\n"
    "16-bit sample scale (U -28567 to 28566, V -35337 to 35336).";

// Spaces, layouts and all colors are checked before the first line is printed, so a mistyped last
// color gives an error and no partial output. An empty color list prints nothing and succeeds.
int RunConvertPixels(const std::string& spaces, const std::vector<std::string>& colors, bool deep) {
    std::vector<const Space*> chosen;
    if (auto failure = ParseSpaces(spaces, chosen)) return Report(*failure);
    for (const Space* space : chosen) {
        // Has to come before any conversion: with a differing size, FieldsText would read fields
        // at the wrong offsets.
        if (!MatchesEngine(*space)) {
            return Report({kExitInternal, "convert-pixels: " + std::string(space->name) +
                                              ": the engine's pixel size differs from the tool's layout"});
        }
    }
    std::vector<std::array<uint32_t, 3>> levels(colors.size());
    for (size_t i = 0; i < colors.size(); ++i) {
        if (auto failure = ParseColor(colors[i], levels[i])) return Report(*failure);
    }
    // Declared outside the loop so that the tables outlast every PrintColor call and are released
    // on the early returns too.
    LabTablesScope tables;
    // The tables are built once for all colors, and just when lab-table was chosen, by name or
    // through "all".
    if (std::any_of(chosen.begin(), chosen.end(), [](const Space* s) { return s->id == ColorSpaceLabTable; })) {
        if (const int32_t status = tables.Create(); status != StatusSuccess) {
            return Report({kExitOperation, "convert-pixels: lab-table: " + DescribeStatus(status)});
        }
    }
    for (size_t i = 0; i < colors.size(); ++i) {
        const auto failure = deep ? PrintColor<uint16_t>(colors[i], levels[i], chosen, tables.get())
                                  : PrintColor<uint8_t>(colors[i], levels[i], chosen, tables.get());
        if (failure) return Report(*failure);
    }
    return kExitSuccess;
}

}  // namespace pxcli
