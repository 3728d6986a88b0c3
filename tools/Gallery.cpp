// pxcolor gallery: every operation's gallery presets on one picture, each
// result as its own file and all of them on a contact sheet, gallery.png,
// with the operation's name and options under each tile.
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tools/Cli.h"
#include "tools/PlanesOperations.h"

namespace pxcli {
namespace {

// Thumbnails and label lines share this width in pixels. A full row of four tiles makes the sheet
// 12 + 4 * (256 + 12) = 1084 pixels wide.
constexpr int32_t kTileWidth = 256;
constexpr int32_t kColumns = 4;
constexpr int32_t kMargin = 12;
constexpr int32_t kNameScale = 2;
constexpr int32_t kCaptionScale = 1;
constexpr int32_t kLineGap = 4;
const Rgb kBackground{28, 28, 32};
const Rgb kNameInk{240, 240, 240};
const Rgb kCaptionInk{170, 180, 190};

// One cell of the contact sheet. Both label lists must already be wrapped to the tile width,
// because ContactSheet draws them as they are. The thumbnail must have the height that is passed
// to ContactSheet, which places the labels by that number and does not ask the canvas.
struct Tile {
    std::vector<std::string> name;     // lines
    std::vector<std::string> caption;  // lines
    Canvas thumbnail;
};

// The text cut short with "..." where it would run past a tile.
std::string FitTile(const std::string& text, int32_t scale) {
    if (Canvas::TextWidth(text, scale) <= kTileWidth) return text;
    // Characters go one at a time from the end, with the dots counted in each measurement. The
    // test for an empty string ends the loop even if the dots alone were too wide.
    std::string cut = text;
    while (!cut.empty() && Canvas::TextWidth(cut + "...", scale) > kTileWidth) cut.pop_back();
    return cut + "...";
}

// Parts joined by `separator` into lines that fit a tile, a line broken only
// between parts.
std::vector<std::string> WrapParts(const std::vector<std::string>& parts, const std::string& separator, int32_t scale) {
    std::vector<std::string> lines;
    std::string line;
    for (const std::string& part : parts) {
        // Lines fill greedily: the part is measured together with the separator before it is
        // added. An empty line takes its part unmeasured, so an overlong part stands alone and is
        // cut by FitTile, and no empty line is ever pushed.
        if (!line.empty() && Canvas::TextWidth(line + separator + part, scale) > kTileWidth) {
            lines.push_back(FitTile(line, scale));
            line.clear();
        }
        line += (line.empty() ? "" : separator) + part;
    }
    // The last line is still pending when the loop ends. With no parts the result is an empty
    // list, which RunGallery relies on to notice a caption without content.
    if (!line.empty()) lines.push_back(FitTile(line, scale));
    return lines;
}

// "--change 250 --mode master --preserve-luminosity", wrapped into lines that
// fit a tile; a flag shows as typed.
// The operation's gallery file shows by its name.
std::vector<std::string> CaptionLines(const Operation& operation, const Preset& preset, const std::string& file) {
    std::vector<std::string> parts;
    for (const auto& [name, value] : preset) {
        // The init capture is needed because C++17 does not let a lambda capture a structured
        // binding directly.
        const auto def = std::find_if(operation.options.begin(), operation.options.end(),
                                      [&name = name](const OptionDef& d) { return std::string(d.name) == name; });
        // A name that is not among the operation's options counts as one that takes a value, so it
        // shows with its value.
        const bool flag = def != operation.options.end() && def->kind == OptionKind::Flag;
        // A flag shows without its value, so one set to "0" has to be left out, or it would read
        // as switched on.
        if (flag && std::string(value) == "0") continue;
        // The placeholder becomes the bare file name here, while RunGallery passes the parser the
        // path with the folder.
        const std::string shown = std::string(value) == kGalleryFile ? file : std::string(value);
        parts.push_back(std::string("--") + name + (flag ? "" : " " + shown));
    }
    return WrapParts(parts, " ", kCaptionScale);
}

// A long kebab-case name broken after its hyphens, so it is read whole.
std::vector<std::string> NameLines(const std::string& name) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < name.size()) {
        const size_t hyphen = name.find('-', start);
        // The hyphen stays with the part before it: "hue-sat-int" gives "hue-", "sat-" and "int".
        // Joined with an empty separator they spell the name again, and a line can only end after
        // a hyphen.
        const size_t end = hyphen == std::string::npos ? name.size() : hyphen + 1;
        parts.push_back(name.substr(start, end - start));
        start = end;
    }
    return WrapParts(parts, "", kNameScale);
}

// The height comes from the caller and not from the picture, so that results of other proportions
// still give thumbnails of one size and the rows of the sheet line up.
Canvas Thumbnail(const pxio::Picture& picture, int32_t height) {
    Canvas canvas(kTileWidth, height, kBackground);
    canvas.DrawPicture(picture, 0, 0, kTileWidth, height);
    return canvas;
}

std::optional<Failure> Save(const std::string& path, const BitmapDescriptor& bitmap, const std::vector<uint8_t>& icc,
                            bool quiet) {
    pxio::SaveOptions options;
    // The interrupt check is handed to the writer so that a long save can be cancelled too.
    options.cancelled = Interrupted;
    std::vector<std::string> notes;
    // A cancelled save and a failed one both arrive as a bad status. Asking Interrupted() again
    // tells them apart for the exit code. Notes are printed only after a successful save.
    if (const pxio::Status status = pxio::SaveImageFile(path, bitmap, icc, options, &notes); !status.ok()) {
        return Failure{Interrupted() ? kExitCancelled : kExitFile, path + ": " + status.message()};
    }
    for (const std::string& note : notes) Note(note, quiet);
    return std::nullopt;
}

// Lays the tiles out row by row in cells of one size. There must be at least one tile: with none,
// columns would be 0 and the row count would divide by it. RunGallery's first tile is the
// original, which ColorPicture has already converted once.
Canvas ContactSheet(const std::vector<Tile>& tiles, int32_t tileHeight, const std::string& title) {
    const int32_t nameHeight = Canvas::kGlyphHeight * kNameScale;
    const int32_t captionLine = Canvas::kGlyphHeight * kCaptionScale + kLineGap;
    const int32_t nameLine = nameHeight + kLineGap;
    // The longest name and the longest caption of all tiles set the label height of every cell, so
    // a long caption cannot run into the row below.
    size_t nameLines = 1;
    size_t captionLines = 0;
    for (const Tile& tile : tiles) {
        nameLines = std::max(nameLines, tile.name.size());
        captionLines = std::max(captionLines, tile.caption.size());
    }
    // With two name lines and three caption lines and a glyph height of G, this is 4 + 2 * (2G +
    // 4) + 3 * (G + 4) = 7G + 24 pixels.
    const int32_t labelHeight =
        kLineGap + static_cast<int32_t>(nameLines) * nameLine + static_cast<int32_t>(captionLines) * captionLine;
    const int32_t cellHeight = tileHeight + labelHeight + kMargin;
    // Fewer than four tiles make a narrower sheet instead of empty columns.
    const int32_t columns = std::min<int32_t>(kColumns, static_cast<int32_t>(tiles.size()));
    // The division rounds up so that a partly filled last row counts: 9 tiles in 4 columns give (9
    // + 3) / 4 = 3 rows.
    const int32_t rows = (static_cast<int32_t>(tiles.size()) + columns - 1) / columns;
    const int32_t titleHeight = nameHeight + 2 * kMargin;
    Canvas sheet(kMargin + columns * (kTileWidth + kMargin), titleHeight + rows * cellHeight, kBackground);
    sheet.DrawText(kMargin, kMargin, title, kNameInk, kNameScale);
    for (size_t i = 0; i < tiles.size(); ++i) {
        // Tile 5 of a four-column sheet falls in column 1 of row 1, so its x is 12 + 1 * 268 =
        // 280.
        const int32_t x = kMargin + static_cast<int32_t>(i % columns) * (kTileWidth + kMargin);
        int32_t y = titleHeight + static_cast<int32_t>(i / columns) * cellHeight;
        const Tile& tile = tiles[i];
        sheet.DrawCanvas(tile.thumbnail, x, y);
        // From here y is a running text position. The captions begin right under the tile's own
        // last name line, so captions in one row may start at different heights.
        y += tileHeight + kLineGap;
        for (const std::string& line : tile.name) {
            sheet.DrawText(x, y, line, kNameInk, kNameScale);
            y += nameLine;
        }
        for (const std::string& line : tile.caption) {
            sheet.DrawText(x, y, line, kCaptionInk, kCaptionScale);
            y += captionLine;
        }
    }
    return sheet;
}

// The picture the operations start from: the input itself when it is in
// color, else the same levels in color (16-bit gray as 16-bit color), so that
// the color operations have something to work on.
std::optional<Failure> ColorPicture(const BitmapDescriptor& input, pxio::BitmapPtr& color) {
    pxio::Picture shown;
    if (const pxio::Status status = pxio::BitmapToPicture(input, shown); !status.ok()) {
        return Failure{kExitFile, "gallery: " + status.message()};
    }
    // A color picture is copied whole, so the caller owns a record separate from the input in
    // either case.
    if (shown.kind == pxio::PictureKind::Rgb || shown.kind == pxio::PictureKind::Rgba) {
        color = pxio::NewBitmapRecord();
        if (!color || CopyBitmap(color.get(), &input, PX_BITMAP_RECORD_SIZE) != StatusSuccess) {
            return Failure{kExitOperation, "gallery: out of memory for a copy of the picture"};
        }
        return std::nullopt;
    }
    const bool deep = shown.bitsPerSample == 16;
    // Gray of 8 bits or more (with or without alpha) by its first sample;
    // palettes and packed gray through their levels.
    const bool grayWords = shown.kind != pxio::PictureKind::Palette && shown.bitsPerSample >= 8;
    pxio::Picture rgb;
    // The result has three samples and no alpha, even when the gray input carries alpha.
    if (!pxio::AllocatePicture(rgb, shown.width, shown.height, pxio::PictureKind::Rgb, deep ? 16 : 8).ok()) {
        return Failure{kExitOperation, "gallery: out of memory for a color copy of the picture"};
    }
    const int32_t samples = shown.SamplesPerPixel();
    for (int32_t y = 0; y < shown.height; ++y) {
        uint8_t* out = rgb.Row(y);
        const uint8_t* in = shown.Row(y);
        for (int32_t x = 0; x < shown.width; ++x) {
            if (grayWords) {
                const int32_t bytes = deep ? 2 : 1;
                for (int32_t c = 0; c < 3; ++c) {
                    // The same gray sample goes to all three channels, copied as raw bytes so that
                    // 16-bit samples keep their full depth. At 16 bits with two samples per pixel,
                    // pixel 5 is read from byte 2 * 2 * 5 = 20, and its channel 1 is written at
                    // byte 2 * (3 * 5 + 1) = 32.
                    std::copy_n(in + bytes * samples * x, bytes, out + bytes * (3 * x + c));
                }
            } else {
                const std::array<uint32_t, 3> levels = LevelsAt(shown, x, y);
                // This branch writes one byte per sample and so depends on an 8-bit result; packed
                // gray lands here because it has fewer than 8 bits.
                for (int32_t c = 0; c < 3; ++c) out[3 * x + c] = static_cast<uint8_t>(levels[c]);
            }
        }
    }
    if (const pxio::Status status = pxio::PictureToBitmap(rgb, color); !status.ok()) {
        return Failure{kExitOperation, "gallery: " + status.message()};
    }
    return std::nullopt;
}

}  // namespace

// Prepares a color and a gray starting picture, then runs each preset on a fresh copy, saves the
// result and collects its tile; the sheet comes last. Setup, file and parsing failures end the
// run, while a failing operation only changes the exit code.
int RunGallery(const std::string& folder, const std::string& input, const InputOptions& options, bool quiet) {
    InstallInterruptHandler();
    std::error_code error;
    // A folder that already exists is no error here, so a gallery can be written again into the
    // same place.
    std::filesystem::create_directories(folder, error);
    if (error) return Report({kExitFile, folder + ": cannot create the folder: " + error.message()});

    pxio::ImageFile image;
    if (auto failure = LoadInput(input, options, image)) return Report(*failure);
    pxio::BitmapPtr color;
    if (auto failure = ColorPicture(*image.bitmap, color)) return Report(*failure);
    // This refers into the record that color owns, so color must stay alive and unchanged until
    // the end of the run.
    const BitmapDescriptor& original = *color;
    // Duotone and multitone tone the gray content: they are shown on the
    // picture's gray (equal channels, the format kept).
    pxio::BitmapPtr gray = pxio::NewBitmapRecord();
    // The order matters: the copy is made first and then turned gray in place, so original keeps
    // its colors. The weights add up to 1000 and are those of Luma in tools/Histogram.cpp.
    if (!gray || CopyBitmap(gray.get(), &original, PX_BITMAP_RECORD_SIZE) != StatusSuccess ||
        Px_GrayScaleBitmapExt(gray.get(), 299, 587, 114) != StatusSuccess) {
        return Report({kExitOperation, "gallery: out of memory for a gray copy of the picture"});
    }
    // The tile keeps the picture's proportions within 16 to 512 pixels: 4000 x 3000 gives 256 *
    // 3000 / 4000 = 192. The product is taken in 64 bits because 256 times a large height can
    // exceed 32 bits.
    const int32_t tileHeight = std::clamp(
        static_cast<int32_t>(static_cast<int64_t>(kTileWidth) * original.height / original.width), 16, 2 * kTileWidth);

    std::vector<Tile> tiles;
    // A bitmap that cannot be converted for display gets no tile, and the run goes on. Its file is
    // already on disk, since every call comes after the matching Save.
    auto addTile = [&](const std::string& name, std::vector<std::string> caption, const BitmapDescriptor& bitmap) {
        pxio::Picture shown;
        if (pxio::BitmapToPicture(bitmap, shown).ok()) {
            tiles.push_back(Tile{NameLines(name), std::move(caption), Thumbnail(shown, tileHeight)});
        }
    };
    // The input is saved and shown as loaded, not as the color copy, so a gray picture stays gray
    // here.
    if (auto failure = Save(folder + "/original.png", *image.bitmap, image.iccProfile, quiet)) return Report(*failure);
    addTile("original", {FitTile(std::filesystem::path(input).filename().string(), kCaptionScale)}, *image.bitmap);

    int exitCode = kExitSuccess;
    // Starts at 1 for original.png. The contact sheet is not counted and is named separately in
    // the closing message.
    int written = 1;
    for (const Operation& operation : Operations()) {
        const BitmapDescriptor& start = operation.galleryOnGray ? *gray : original;
        // The file the presets read, made for this picture.
        const std::string fileName = std::string(operation.name) + ".txt";
        // The file depends on the starting picture but not on the preset, so one per operation is
        // enough. It must exist before ParseArgs runs, as an option may read it while being
        // parsed.
        if (operation.galleryFile && !operation.gallery.empty()) {
            std::ofstream file(folder + "/" + fileName, std::ios::binary);
            file << operation.galleryFile(start);
            // The flush brings out buffered write errors now. A file that could not be opened also
            // fails this test.
            if (!file.flush()) return Report({kExitFile, folder + "/" + fileName + ": cannot write the file"});
        }
        for (size_t i = 0; i < operation.gallery.size(); ++i) {
            const Preset& preset = operation.gallery[i];
            std::map<std::string, std::string> typed;
            for (const auto& [name, value] : preset) {
                typed[name] = std::string(value) == kGalleryFile ? folder + "/" + fileName : std::string(value);
            }
            Args args;
            // Presets pass through the same parser as typed options. They are built into the
            // program, so a refusal is reported as an internal error and not as wrong usage.
            if (auto failure = ParseArgs(operation, typed, args)) {
                return Report(
                    {kExitInternal, "gallery: " + std::string(operation.name) + ": bad preset: " + failure->message});
            }
            ResolveArgs(operation, start, args);
            // Operations change their bitmap in place, so each preset needs its own copy;
            // otherwise the second preset would start from the first one's result.
            pxio::BitmapPtr copy = pxio::NewBitmapRecord();
            if (!copy || CopyBitmap(copy.get(), &start, PX_BITMAP_RECORD_SIZE) != StatusSuccess) {
                return Report({kExitOperation, "gallery: out of memory for a copy of the picture"});
            }
            int32_t status = StatusSuccess;
            {
                // The inner block ends the progress scope before any of the messages below are
                // reported.
                ProgressScope progress(std::string("gallery: ") + operation.name, quiet);
                status = CallOperation(operation, copy.get(), args, progress);
            }
            // Cancellation is tested before the status, or an interrupted call could be reported
            // as a failing operation.
            if (Interrupted()) return Report({kExitCancelled, "gallery: cancelled"});
            if (status != StatusSuccess) {
                // One failing operation does not spoil the rest of the sheet.
                std::string line = "gallery: " + std::string(operation.name) + ": " + DescribeStatus(status);
                // The explanation is worked out from start, the picture as it was before the call,
                // since the copy may have been changed.
                if (status == StatusInvalidParameter) line += ": " + ExplainInvalidParameter(operation, start, args);
                Report({kExitOperation, line});
                exitCode = kExitOperation;
                continue;
            }
            std::string file = operation.name;
            // Only operations with several presets get numbers: two presets give name-1.png and
            // name-2.png, a single one gives name.png.
            if (operation.gallery.size() > 1) file += '-' + std::to_string(i + 1);
            file += ".png";
            if (auto failure = Save(folder + "/" + file, *copy, image.iccProfile, quiet)) return Report(*failure);
            ++written;
            std::vector<std::string> caption = CaptionLines(operation, preset, fileName);
            // The caption is empty when the preset is empty or holds only flags that are off. An
            // operation without options keeps an empty caption.
            if (caption.empty() && !operation.options.empty()) caption.push_back("(default options)");
            addTile(operation.name, std::move(caption), *copy);
        }
    }

    // A separation: its planes side by side.
    std::string stripCaption;
    // A null strip skips this step without an error. The strip is saved with an empty profile,
    // unlike the results above, which carry the input's.
    if (const pxio::BitmapPtr strip = SeparationStrip(original, stripCaption)) {
        if (auto failure = Save(folder + "/separate.png", *strip, {}, quiet)) return Report(*failure);
        ++written;
        addTile("separate", {FitTile(stripCaption, kCaptionScale)}, *strip);
    }

    const std::string title = "pxcolor gallery: " + input + " (" + std::to_string(original.width) + " x " +
                              std::to_string(original.height) + ")";
    const Canvas sheet = ContactSheet(tiles, tileHeight, title);
    pxio::SaveOptions sheetOptions;
    sheetOptions.cancelled = Interrupted;
    const std::string sheetPath = folder + "/gallery.png";
    if (const pxio::Status status =
            pxio::WritePictureFile(sheetPath, pxio::FileFormat::Png, sheet.ToPicture(), sheetOptions);
        !status.ok()) {
        return Report({Interrupted() ? kExitCancelled : kExitFile, sheetPath + ": " + status.message()});
    }
    if (!quiet) std::printf("pxcolor: gallery: wrote %d pictures and %s\n", written, sheetPath.c_str());
    // The sheet is written even after a failed operation, so only the exit code and the messages
    // tell of the failure.
    return exitCode;
}

}  // namespace pxcli
