// Subcommands of the histogram equalization and line profile family:
// equalize, local-equalize, and line-profile, a measurement that prints the
// values along a line and can draw them.
#include <algorithm>
#include <any>
#include <array>
#include <charconv>
#include <cstdio>
#include <limits>
#include <sstream>

#include "tools/Cli.h"

namespace pxcli {
namespace {

// ---- The line of line-profile ---------------------------------------------------------

using Line = std::array<int32_t, 4>;  // x1, y1, x2, y2

// Stores the four numbers as a Line in value.custom, the type RunLineProfile casts back to. A
// missing option is refused here, as a line has no sensible default. Points outside the picture
// pass, because only the form of the text is checked.
std::optional<Failure> ParseLineOption(const std::vector<std::string>& texts, Value& value) {
    if (texts.empty()) return Failure{kExitUsage, "--line X1,Y1,X2,Y2 is required"};
    const std::string& text = texts.front();
    Line line{};
    std::istringstream in(text);
    size_t count = 0;
    // Stays false once a part has failed, so a single test after the loop covers them all.
    bool whole = true;
    for (std::string part; std::getline(in, part, ',');) {
        const char* end = part.data() + part.size();
        int32_t number = 0;
        const auto [at, error] = std::from_chars(part.data(), end, number);
        // A failed part leaves number at 0, which may still go into line; that does no harm, as
        // the whole line is then discarded.
        whole = whole && !part.empty() && error == std::errc() && at == end;
        // Parts beyond the fourth are counted but not stored, so "1,2,3,4,5" is caught by its
        // count without writing past the array.
        if (count < line.size()) line[count] = number;
        ++count;
    }
    // The order of the tests matters: an empty text has count 0 and stops at the second one,
    // before back(), which is undefined on an empty string. The last test is for "1,2,3,4,", where
    // getline gives four good parts and hides the final comma.
    if (!whole || count != line.size() || text.back() == ',') {
        return Failure{kExitUsage, "--line: '" + text + "' is not four whole numbers X1,Y1,X2,Y2"};
    }
    value.custom = line;
    return std::nullopt;
}

// An empty path means no plot, and is stored as a string so that the cast in RunLineProfile
// succeeds. Checking the ending here stops a wrong name before the line is measured or printed.
// The format itself is not kept; DrawProfile works it out again.
std::optional<Failure> ParsePlotOption(const std::vector<std::string>& texts, Value& value) {
    std::string path = texts.empty() ? std::string() : texts.front();
    pxio::FileFormat format;
    if (!path.empty() && !pxio::FormatFromPath(path, &format)) {
        return Failure{kExitUsage,
                       "--plot: cannot tell the format of '" + path + "': name it .png, .jpg, .jpeg, .tif or .tiff"};
    }
    value.custom = std::move(path);
    return std::nullopt;
}

// ---- The plot ---------------------------------------------------------------------------

struct Curve {
    // Not owned: the vectors are locals of RunLineProfile and outlive the drawing.
    const std::vector<int32_t>* values;
    const char* name;
    Rgb color;
};

// Straight segment between two canvas points, one dot a step of the longer side.
void DrawSegment(Canvas& canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, Rgb color) {
    // Stepping along the longer side leaves no gaps. From (0,0) to (4,2) there are 4 steps, and y
    // runs 0, 0, 1, 1, 2. The products are formed before the division, since dividing first would
    // round the slope away.
    const int32_t steps = std::max(std::abs(x2 - x1), std::abs(y2 - y1));
    // Includes both end points. When they coincide, steps is 0 and one dot is drawn, with the
    // division skipped.
    for (int32_t s = 0; s <= steps; ++s) {
        const int32_t x = steps == 0 ? x1 : x1 + (x2 - x1) * s / steps;
        const int32_t y = steps == 0 ? y1 : y1 + (y2 - y1) * s / steps;
        // A dot reaches one pixel to the right and one down from its point, which is why the
        // scales in DrawProfile stop 2 short of the plot size.
        canvas.Fill(x, y, 2, 2, color);
    }
}

// The values against their index, over the sample range of the picture
// (signed pictures centered on 0), widened to take every value.
std::optional<Failure> DrawProfile(const std::vector<Curve>& curves, const BitmapDescriptor& bitmap,
                                   const std::string& title, const std::string& path) {
    constexpr int32_t kMargin = 12;
    constexpr int32_t kLabel = 16;
    constexpr int32_t kPlotWidth = 512;
    constexpr int32_t kPlotHeight = 200;
    const int64_t top = SampleTop(bitmap);
    const bool isSigned = (bitmap.flags & FlagSignedSamples) != 0;
    // For a top of 255 a signed picture gets -(255 + 1) / 2 = -128 here and 255 / 2 = 127 below;
    // an unsigned one gets 0 to 255.
    int64_t low = isSigned ? -(top + 1) / 2 : 0;
    int64_t high = isSigned ? top / 2 : top;
    for (const Curve& curve : curves) {
        // After this loop no value lies outside low to high, so yOf cannot leave the plot area.
        for (const int32_t v : *curve.values) {
            low = std::min<int64_t>(low, v);
            high = std::max<int64_t>(high, v);
        }
    }
    // At least 1, because yOf divides by it.
    const int64_t span = std::max<int64_t>(high - low, 1);
    // Relies on curves not being empty and on the vectors being equally long. RunLineProfile
    // passes one or three of the same length.
    const size_t n = curves.front().values->size();
    // 2 * 12 + 512 = 536 wide and 2 * 12 + 2 * 16 + 200 = 256 high: the plot with a label strip
    // above it for the title and one below for the range.
    Canvas canvas(2 * kMargin + kPlotWidth, 2 * kMargin + 2 * kLabel + kPlotHeight, Rgb{250, 250, 250});
    const Rgb ink{40, 40, 40};
    canvas.DrawText(kMargin, kMargin, title, ink, 1);
    const int32_t plotTop = kMargin + kLabel;
    canvas.Fill(kMargin, plotTop, kPlotWidth, kPlotHeight, Rgb{236, 236, 236});
    const auto xOf = [&](size_t i) {
        // The last index lands on 510, so its dot fills the columns 510 and 511 of the plot. A
        // single point stays at the left edge, which also avoids dividing by n - 1 = 0. With more
        // than 511 points, neighbors share columns.
        return kMargin + static_cast<int32_t>(n > 1 ? static_cast<int64_t>(i) * (kPlotWidth - 2) / (n - 1) : 0);
    };
    // Canvas rows grow downward, so high lies at the top and low 198 rows below it. Over 0 to 255
    // a value of 128 gives (255 - 128) * 198 / 255 = 98. high is 64 bits wide, which keeps the
    // product from overflowing.
    const auto yOf = [&](int32_t v) { return plotTop + static_cast<int32_t>((high - v) * (kPlotHeight - 2) / span); };
    for (const Curve& curve : curves) {
        const std::vector<int32_t>& values = *curve.values;
        for (size_t i = 0; i < n; ++i) {
            // The first point is joined to itself, so a profile of one point still shows a dot.
            const size_t from = i == 0 ? 0 : i - 1;
            DrawSegment(canvas, xOf(from), yOf(values[from]), xOf(i), yOf(values[i]), curve.color);
        }
    }
    const int32_t base = plotTop + kPlotHeight + 4;
    canvas.DrawText(kMargin, base, std::to_string(low) + " to " + std::to_string(high), ink, 1);
    const std::string last = "point " + std::to_string(n - 1);
    // Moved left by its own width so that the text ends at the right edge of the plot.
    canvas.DrawText(kMargin + kPlotWidth - Canvas::TextWidth(last, 1), base, last, ink, 1);
    pxio::FileFormat format;
    // The result needs no test: ParsePlotOption has already accepted this path.
    pxio::FormatFromPath(path, &format);
    std::vector<std::string> notes;
    if (const pxio::Status status =
            pxio::WritePictureFile(path, format, canvas.ToPicture(), pxio::SaveOptions{}, &notes);
        !status.ok()) {
        return Failure{kExitFile, path + ": " + status.message()};
    }
    // Reached only after a successful write; on failure the notes are dropped and only the status
    // message is passed on.
    for (const std::string& note : notes) Note(note, false);
    return std::nullopt;
}

// ---- line-profile ------------------------------------------------------------------------

// The values of the three arrays, released on every way out.
struct ProfileValues {
    // Starts as null, like the other two, so that the destructor passes defined values even if the
    // profile call sets none.
    int32_t* red = nullptr;
    int32_t* green = nullptr;
    int32_t* blue = nullptr;
    // The arrays come from the library and go back through its own call. Keep to one instance per
    // profile, as a copy would release the same arrays again.
    ~ProfileValues() { Px_FreeLineProfile(red, green, blue); }
};

int32_t RunLineProfile(BitmapDescriptor* bitmap, const Args& a) {
    const Line line = std::any_cast<const Line&>(a.Get("line").custom);
    const std::string& plot = std::any_cast<const std::string&>(a.Get("plot").custom);
    ProfileValues arrays;
    const int32_t status =
        Px_LineProfile(bitmap, line[0], line[1], line[2], line[3], &arrays.red, &arrays.green, &arrays.blue);
    // The arrays are released on this path too, by the destructor of ProfileValues.
    if (status != StatusSuccess) return status;
    // Widened before subtracting, because the distance between two int32_t coordinates may not fit
    // in 32 bits.
    const int64_t dx = std::abs(int64_t{line[2]} - line[0]);
    const int64_t dy = std::abs(int64_t{line[3]} - line[1]);
    // The arrays carry no length, so this count must match the library's walk of one pixel a step
    // along the longer side, both ends included: from 0,0 to 10,4 there are 11 points.
    const auto n = static_cast<size_t>(std::max(dx, dy) + 1);
    const std::vector<int32_t> red(arrays.red, arrays.red + n);
    const std::vector<int32_t> green(arrays.green, arrays.green + n);
    const std::vector<int32_t> blue(arrays.blue, arrays.blue + n);
    // Decided by the values, not the pixel format: a color picture whose line crosses only gray
    // pixels also prints a single column.
    const bool gray = red == green && green == blue;

    const std::string title = "line profile from " + std::to_string(line[0]) + "," + std::to_string(line[1]) + " to " +
                              std::to_string(line[2]) + "," + std::to_string(line[3]) + ": " + std::to_string(n) +
                              " points";
    std::printf("# %s (points off the picture read as black)\n", title.c_str());
    std::printf(gray ? "point gray\n" : "point red green blue\n");
    for (size_t i = 0; i < n; ++i) {
        if (gray) {
            std::printf("%zu %d\n", i, red[i]);
        } else {
            std::printf("%zu %d %d %d\n", i, red[i], green[i], blue[i]);
        }
    }
    // Drawn after the printing, so the values are already written even if the plot then fails.
    if (!plot.empty()) {
        std::vector<Curve> curves;
        if (gray) {
            curves.push_back({&red, "gray", Rgb{90, 90, 90}});
        } else {
            // The curves are drawn in this order, so where they coincide blue covers green and
            // green covers red.
            curves = {{&red, "red", Rgb{210, 40, 40}},
                      {&green, "green", Rgb{40, 160, 60}},
                      {&blue, "blue", Rgb{40, 70, 210}}};
        }
        if (auto failure = DrawProfile(curves, *bitmap, title, plot)) {
            // The return value can carry only a status, so the message and its exit code are
            // reported here before the plain StatusFailure goes back.
            Report({failure->exitCode, "line-profile: " + failure->message});
            return StatusFailure;
        }
    }
    return StatusSuccess;
}

}  // namespace

// ---- The table of subcommands --------------------------------------------------------

std::vector<Operation> EqualizeOperations() {
    // The entries are filled by position: name, summary, options, a condition that ties several
    // options together or nullptr, the function to run, then the examples.
    return {
        CCall(
            "Px_HistoEqualizeBitmap(bitmap, equalizeFlags)",
            {"equalize",
             "Spread the levels so that their cumulative distribution becomes a straight line (histogram equalization)",
             {ChoiceOption("mode",
                           "channels equalizes red, green and blue each with its own histogram (colors may shift); "
                           "luminance equalizes the luma and moves every channel by its change; brightness maps every "
                           "channel through the table of one brightness histogram",
                           {{"channels", HistoEqualizeChannels},
                            {"luminance", HistoEqualizeLuminance},
                            {"brightness", HistoEqualizeBrightness}},
                           "channels")},
             nullptr,
             [](BitmapDescriptor* bitmap, const Args& a) { return Px_HistoEqualizeBitmap(bitmap, a.UInt("mode")); },
             {{{"mode", "channels"}}, {{"mode", "luminance"}}, {{"mode", "brightness"}}}}),

        CCall(
            "Px_LocalHistoEqualizeBitmap(bitmap, tileWidth, tileHeight, extendX, extendY, equalizeFlags, smoothSize)",
            {"local-equalize",
             "Equalize tile by tile: each tile through the histogram of itself and a margin around it, with optional "
             "smoothed bands over the tile seams",
             {IntegerOption("tile-width", "Width of each tile (the last one in a row is cut at the edge)", "pixels", 1,
                            std::numeric_limits<int32_t>::max(), "64"),
              IntegerOption("tile-height", "Height of each tile (the last row of tiles is cut at the edge)", "pixels",
                            1, std::numeric_limits<int32_t>::max(), "64"),
              IntegerOption("extend-x",
                            "Columns added on the left and on the right of a tile to make the window "
                            "whose histogram it is mapped by",
                            "pixels", 0, std::numeric_limits<int32_t>::max(), "16"),
              IntegerOption("extend-y",
                            "Rows added above and below a tile to make the window whose histogram it is "
                            "mapped by",
                            "pixels", 0, std::numeric_limits<int32_t>::max(), "16"),
              ChoiceOption("mode",
                           "channels equalizes red, green and blue each with its own histogram (colors may shift); "
                           "luminance equalizes the luma and moves every channel by its change; brightness maps every "
                           "channel through the table of one brightness histogram",
                           {{"channels", HistoEqualizeChannels},
                            {"luminance", HistoEqualizeLuminance},
                            {"brightness", HistoEqualizeBrightness}},
                           "luminance"),
              IntegerOption("smooth",
                            "Rows and columns of the band laid over each seam between tiles, taken from a smoothed "
                            "copy (0: no bands; below both tile sides)",
                            "pixels", 0, std::numeric_limits<int32_t>::max() - 1, "0")},
             "--smooth must be 0 or below both --tile-width and --tile-height",
             [](BitmapDescriptor* bitmap, const Args& a) {
                 // Mode sits between the margins and the smoothing size in the call, unlike in its
                 // flags-last neighbors. In the first example below, tiles of 128 x 96 with
                 // margins of 32 are mapped through windows of 192 x 160, and the band of 8 is
                 // below both tile sides. The second leaves out smooth, whose default of 0 means
                 // no bands.
                 return Px_LocalHistoEqualizeBitmap(bitmap, a.Int("tile-width"), a.Int("tile-height"),
                                                    a.Int("extend-x"), a.Int("extend-y"), a.UInt("mode"),
                                                    a.Int("smooth"));
             },
             {{{"tile-width", "128"},
               {"tile-height", "96"},
               {"extend-x", "32"},
               {"extend-y", "32"},
               {"mode", "luminance"},
               {"smooth", "8"}},
              {{"tile-width", "64"},
               {"tile-height", "64"},
               {"extend-x", "0"},
               {"extend-y", "0"},
               {"mode", "channels"}}}}),

        CCall("Px_LineProfile(bitmap, x1, y1, x2, y2, redValues, greenValues, blueValues)",
              {"line-profile",
               "Print the red, green and blue values of the pixels along a line of INPUT (and draw them with --plot)",
               {CustomOption("line",
                             "First and last point of the line, in pixels from the top left; points off the picture "
                             "are read as black. The line is walked one pixel a step along its longer side",
                             "X1,Y1,X2,Y2", false, ParseLineOption, nullptr),
                CustomOption("plot", "Also draw the values into this picture file (.png, .jpg, .jpeg, .tif or .tiff)",
                             "FILE", false, ParsePlotOption, nullptr)},
               nullptr,
               RunLineProfile,
               {},
               true}),
    };
}

}  // namespace pxcli
