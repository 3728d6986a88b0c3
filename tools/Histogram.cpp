// pxcolor histogram: counts of the shown levels of the region's pixels, as
// text and, with --plot, as a picture.
#include <algorithm>
#include <array>
#include <cstdio>

#include "tools/Cli.h"

namespace pxcli {
namespace {

// One bin for each 8-bit level. The counting loop uses levels as indexes without a check, so they
// must stay within 0 to 255.
constexpr int32_t kBins = 256;
using Counts = std::array<uint64_t, kBins>;

// The name is more than a heading: the counting loop compares it to choose which level to count,
// so a renamed channel would silently be counted as gray.
struct Channel {
    std::string name;
    Rgb color;  // of its bars in the plot
    Counts counts{};
};

// The weights add up to 1000 and the 500 rounds to nearest: 200, 100, 50 gives (124200 + 500) /
// 1000 = 124. Equal channels give back their own level, and white stays 255, inside the bins.
uint32_t Luma(const std::array<uint32_t, 3>& rgb) { return (rgb[0] * 299 + rgb[1] * 587 + rgb[2] * 114 + 500) / 1000; }

std::optional<Failure> DrawPlot(const std::vector<Channel>& channels, const std::string& path, bool quiet) {
    constexpr int32_t kMargin = 12;
    constexpr int32_t kBarWidth = 2;
    constexpr int32_t kPanelHeight = 120;
    constexpr int32_t kLabelHeight = 16;
    const int32_t width = 2 * kMargin + kBins * kBarWidth;
    // A panel is 120 pixels of bars with a 16-pixel label strip above and below, 152 in all. Three
    // channels make a canvas of 536 x 468.
    const int32_t panel = kPanelHeight + 2 * kLabelHeight;
    Canvas canvas(width, kMargin + static_cast<int32_t>(channels.size()) * panel, Rgb{250, 250, 250});
    const Rgb ink{40, 40, 40};
    for (size_t i = 0; i < channels.size(); ++i) {
        const Channel& channel = channels[i];
        const int32_t top = kMargin + static_cast<int32_t>(i) * panel;
        // Each panel is scaled to its own highest bar, so heights do not compare between channels.
        // The floor of 1 avoids a division by zero when no pixel was counted.
        const uint64_t most = std::max<uint64_t>(1, *std::max_element(channel.counts.begin(), channel.counts.end()));
        canvas.DrawText(kMargin, top, channel.name + "  (highest bar " + std::to_string(most) + ")", ink, 1);
        const int32_t base = top + kLabelHeight + kPanelHeight;
        canvas.Fill(kMargin, top + kLabelHeight, kBins * kBarWidth, kPanelHeight, Rgb{236, 236, 236});
        for (int32_t bin = 0; bin < kBins; ++bin) {
            // Rounding up keeps rare levels visible: 1 pixel against a highest count of 1000 gives
            // (120 + 999) / 1000 = 1. A count of 0 still gives no bar, and the highest gives
            // exactly 120.
            const auto bar = static_cast<int32_t>((channel.counts[bin] * kPanelHeight + most - 1) / most);
            canvas.Fill(kMargin + bin * kBarWidth, base - bar, kBarWidth, bar, channel.color);
        }
        canvas.Fill(kMargin, base, kBins * kBarWidth, 1, ink);
        canvas.DrawText(kMargin, base + 4, "0", ink, 1);
        canvas.DrawText(kMargin + kBins * kBarWidth - Canvas::TextWidth("255", 1), base + 4, "255", ink, 1);
    }
    pxio::FileFormat format;
    // The result is not tested because RunHistogram has already made the same call on this path
    // and stopped if it failed.
    pxio::FormatFromPath(path, &format);
    std::vector<std::string> notes;
    if (const pxio::Status status =
            pxio::WritePictureFile(path, format, canvas.ToPicture(), pxio::SaveOptions{}, &notes);
        !status.ok()) {
        return Failure{kExitFile, path + ": " + status.message()};
    }
    for (const std::string& note : notes) Note(note, quiet);
    return std::nullopt;
}

}  // namespace

int RunHistogram(const std::string& file, const InputOptions& input, const RegionOptions& region,
                 const std::string& channel, const std::string& plot, bool quiet) {
    static const std::vector<std::string> kChannels = {"all", "red", "green", "blue", "gray"};
    if (std::find(kChannels.begin(), kChannels.end(), channel) == kChannels.end()) {
        return Report({kExitUsage, "histogram: --channel must be all, red, green, blue or gray"});
    }
    pxio::FileFormat plotFormat;
    // Tested before the picture is loaded, so that a bad plot name fails at once and not after all
    // the counting.
    if (!plot.empty() && !pxio::FormatFromPath(plot, &plotFormat)) {
        return Report({kExitUsage, "histogram: cannot tell the format of '" + plot +
                                       "': name it .png, .jpg, .jpeg, .tif or .tiff"});
    }
    if (auto failure = CheckRegionOptions(region)) return Report({failure->exitCode, "histogram: " + failure->message});
    InstallInterruptHandler();
    pxio::ImageFile image;
    if (auto failure = LoadInput(file, input, image)) return Report(*failure);
    if (auto failure = ApplyRegion(region, input, image.bitmap.get(), "histogram")) return Report(*failure);
    pxio::Picture shown;
    if (const pxio::Status status = pxio::BitmapToPicture(*image.bitmap, shown); !status.ok()) {
        return Report({kExitFile, file + ": " + status.message()});
    }

    // A gray picture gives the single gray column whatever valid channel was asked for. For other
    // pictures "all" means red, green and blue; gray has to be named.
    const bool gray = shown.kind == pxio::PictureKind::Gray;
    std::vector<Channel> channels;
    if (gray || channel == "gray") channels.push_back({"gray", Rgb{90, 90, 90}, {}});
    if (!gray && (channel == "all" || channel == "red")) channels.push_back({"red", Rgb{210, 40, 40}, {}});
    if (!gray && (channel == "all" || channel == "green")) channels.push_back({"green", Rgb{40, 160, 60}, {}});
    if (!gray && (channel == "all" || channel == "blue")) channels.push_back({"blue", Rgb{40, 70, 210}, {}});

    const BitmapDescriptor& bitmap = *image.bitmap;
    const bool limited = BitmapHasRegion(&bitmap) != 0;
    PxRect bounds{0, 0, bitmap.width, bitmap.height};
    // The bounds only shorten the loops. A region need not fill its bounding rectangle, so each
    // pixel is still tested below.
    if (limited) GetRegionBounds(&bitmap, 0, &bounds);
    uint64_t counted = 0;
    for (int32_t y = bounds.top; y < bounds.bottom; ++y) {
        for (int32_t x = bounds.left; x < bounds.right; ++x) {
            // Mind the argument order: the region test takes the row first, while LevelsAt takes
            // the column first.
            if (limited && IsPointInRegion(&bitmap, y, x) == 0) continue;
            const std::array<uint32_t, 3> rgb = LevelsAt(shown, x, y);
            for (Channel& c : channels) {
                const uint32_t level = c.name == "red"     ? rgb[0]
                                       : c.name == "green" ? rgb[1]
                                       : c.name == "blue"  ? rgb[2]
                                                           : Luma(rgb);
                ++c.counts[level];
            }
            // Counted once per pixel and not per channel, so the counts of each channel add up to
            // this number. The mean relies on that.
            ++counted;
        }
    }

    std::printf("# histogram of %s: %d x %d, %llu pixels counted, %d bins of the 8-bit level%s\n", file.c_str(),
                bitmap.width, bitmap.height, static_cast<unsigned long long>(counted), kBins,
                shown.bitsPerSample == 16 ? " (16-bit samples by their high byte)" : "");
    std::printf("value");
    // Columns follow the order of the channels list, here, in the rows and in the mean line.
    for (const Channel& c : channels) std::printf(" %s", c.name.c_str());
    std::printf("\n");
    for (int32_t bin = 0; bin < kBins; ++bin) {
        std::printf("%d", bin);
        for (const Channel& c : channels) std::printf(" %llu", static_cast<unsigned long long>(c.counts[bin]));
        std::printf("\n");
    }
    std::printf("# mean");
    for (const Channel& c : channels) {
        double sum = 0;
        for (int32_t bin = 0; bin < kBins; ++bin) sum += static_cast<double>(c.counts[bin]) * bin;
        // Three pixels at level 10 and one at 50 give 80 / 4 = 20.00. A region without pixels
        // prints 0.00 instead of dividing by zero.
        std::printf(" %.2f", counted == 0 ? 0.0 : sum / static_cast<double>(counted));
    }
    std::printf("\n");
    // The plot comes after the text, so the counts are printed even when the picture cannot be
    // written.
    if (!plot.empty()) {
        if (auto failure = DrawPlot(channels, plot, quiet)) return Report(*failure);
    }
    return kExitSuccess;
}

}  // namespace pxcli
