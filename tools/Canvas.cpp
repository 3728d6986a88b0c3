// A small RGB drawing surface for the gallery sheet and histogram plots,
// with a 5 x 8 bitmap font for printable ASCII.
#include <algorithm>
#include <cstring>

#include "tools/Cli.h"

namespace pxcli {
namespace {

// Draws rectangles, text, scaled pictures and other canvases into one RGB byte buffer and hands
// the result over as an 8-bit picture. The drawing methods all end in Put, which drops points
// outside the surface, so callers may place things partly off the edge. Pictures come in through
// LevelsAt, which turns the supported sample layouts into three levels of 0 to 255 before
// DrawPicture averages them. Later drawing overwrites earlier drawing; nothing is blended.
constexpr int32_t kGlyphWidth = 5;
// The extra column is the blank gap between characters. DrawText and TextWidth both build on it,
// so text is measured with the spacing it is drawn with.
constexpr int32_t kAdvance = kGlyphWidth + 1;
constexpr char kFirstGlyph = ' ';
constexpr char kLastGlyph = '~';

// One glyph is five columns, left to right; bit 0 of a column is its top dot.
// Capitals and digits take rows 0 to 6, small letters 2 to 6, and bit 7 is
// the row below the line for descenders.
constexpr uint8_t kFont[][kGlyphWidth] = {
    {0x00, 0x00, 0x00, 0x00, 0x00},  // space
    {0x00, 0x00, 0x5F, 0x00, 0x00},  // !
    {0x00, 0x07, 0x00, 0x07, 0x00},  // "
    {0x14, 0x7F, 0x14, 0x7F, 0x14},  // #
    {0x24, 0x2A, 0x7F, 0x2A, 0x12},  // $
    {0x23, 0x13, 0x08, 0x64, 0x62},  // %
    {0x36, 0x49, 0x55, 0x22, 0x50},  // &
    {0x00, 0x05, 0x03, 0x00, 0x00},  // '
    {0x00, 0x1C, 0x22, 0x41, 0x00},  // (
    {0x00, 0x41, 0x22, 0x1C, 0x00},  // )
    {0x14, 0x08, 0x3E, 0x08, 0x14},  // *
    {0x08, 0x08, 0x3E, 0x08, 0x08},  // +
    {0x00, 0x80, 0x60, 0x00, 0x00},  // ,
    {0x08, 0x08, 0x08, 0x08, 0x08},  // -
    {0x00, 0x60, 0x60, 0x00, 0x00},  // .
    {0x20, 0x10, 0x08, 0x04, 0x02},  // /
    {0x3E, 0x51, 0x49, 0x45, 0x3E},  // 0
    {0x00, 0x42, 0x7F, 0x40, 0x00},  // 1
    {0x42, 0x61, 0x51, 0x49, 0x46},  // 2
    {0x21, 0x41, 0x45, 0x4B, 0x31},  // 3
    {0x18, 0x14, 0x12, 0x7F, 0x10},  // 4
    {0x27, 0x45, 0x45, 0x45, 0x39},  // 5
    {0x3C, 0x4A, 0x49, 0x49, 0x30},  // 6
    {0x01, 0x71, 0x09, 0x05, 0x03},  // 7
    {0x36, 0x49, 0x49, 0x49, 0x36},  // 8
    {0x06, 0x49, 0x49, 0x29, 0x1E},  // 9
    {0x00, 0x36, 0x36, 0x00, 0x00},  // :
    {0x00, 0x80, 0x6C, 0x00, 0x00},  // ;
    {0x08, 0x14, 0x22, 0x41, 0x00},  // <
    {0x14, 0x14, 0x14, 0x14, 0x14},  // =
    {0x00, 0x41, 0x22, 0x14, 0x08},  // >
    {0x02, 0x01, 0x51, 0x09, 0x06},  // ?
    {0x32, 0x49, 0x79, 0x41, 0x3E},  // @
    {0x7E, 0x11, 0x11, 0x11, 0x7E},  // A
    {0x7F, 0x49, 0x49, 0x49, 0x36},  // B
    {0x3E, 0x41, 0x41, 0x41, 0x22},  // C
    {0x7F, 0x41, 0x41, 0x22, 0x1C},  // D
    {0x7F, 0x49, 0x49, 0x49, 0x41},  // E
    {0x7F, 0x09, 0x09, 0x09, 0x01},  // F
    {0x3E, 0x41, 0x49, 0x49, 0x7A},  // G
    {0x7F, 0x08, 0x08, 0x08, 0x7F},  // H
    {0x00, 0x41, 0x7F, 0x41, 0x00},  // I
    {0x20, 0x40, 0x41, 0x3F, 0x01},  // J
    {0x7F, 0x08, 0x14, 0x22, 0x41},  // K
    {0x7F, 0x40, 0x40, 0x40, 0x40},  // L
    {0x7F, 0x02, 0x0C, 0x02, 0x7F},  // M
    {0x7F, 0x04, 0x08, 0x10, 0x7F},  // N
    {0x3E, 0x41, 0x41, 0x41, 0x3E},  // O
    {0x7F, 0x09, 0x09, 0x09, 0x06},  // P
    {0x3E, 0x41, 0x51, 0x21, 0x5E},  // Q
    {0x7F, 0x09, 0x19, 0x29, 0x46},  // R
    {0x46, 0x49, 0x49, 0x49, 0x31},  // S
    {0x01, 0x01, 0x7F, 0x01, 0x01},  // T
    {0x3F, 0x40, 0x40, 0x40, 0x3F},  // U
    {0x1F, 0x20, 0x40, 0x20, 0x1F},  // V
    {0x3F, 0x40, 0x38, 0x40, 0x3F},  // W
    {0x63, 0x14, 0x08, 0x14, 0x63},  // X
    {0x07, 0x08, 0x70, 0x08, 0x07},  // Y
    {0x61, 0x51, 0x49, 0x45, 0x43},  // Z
    {0x00, 0x7F, 0x41, 0x41, 0x00},  // [
    {0x02, 0x04, 0x08, 0x10, 0x20},  // backslash
    {0x00, 0x41, 0x41, 0x7F, 0x00},  // ]
    {0x04, 0x02, 0x01, 0x02, 0x04},  // ^
    {0x40, 0x40, 0x40, 0x40, 0x40},  // _
    {0x00, 0x01, 0x02, 0x04, 0x00},  // `
    {0x20, 0x54, 0x54, 0x54, 0x78},  // a
    {0x7F, 0x48, 0x44, 0x44, 0x38},  // b
    {0x38, 0x44, 0x44, 0x44, 0x20},  // c
    {0x38, 0x44, 0x44, 0x48, 0x7F},  // d
    {0x38, 0x54, 0x54, 0x54, 0x18},  // e
    {0x08, 0x7E, 0x09, 0x01, 0x02},  // f
    {0x18, 0xA4, 0xA4, 0xA4, 0x7C},  // g
    {0x7F, 0x08, 0x04, 0x04, 0x78},  // h
    {0x00, 0x44, 0x7D, 0x40, 0x00},  // i
    {0x40, 0x80, 0x80, 0x7D, 0x00},  // j
    {0x7F, 0x10, 0x28, 0x44, 0x00},  // k
    {0x00, 0x41, 0x7F, 0x40, 0x00},  // l
    {0x7C, 0x04, 0x18, 0x04, 0x78},  // m
    {0x7C, 0x08, 0x04, 0x04, 0x78},  // n
    {0x38, 0x44, 0x44, 0x44, 0x38},  // o
    {0xFC, 0x24, 0x24, 0x24, 0x18},  // p
    {0x18, 0x24, 0x24, 0x24, 0xFC},  // q
    {0x7C, 0x08, 0x04, 0x04, 0x08},  // r
    {0x48, 0x54, 0x54, 0x54, 0x20},  // s
    {0x04, 0x3F, 0x44, 0x40, 0x20},  // t
    {0x3C, 0x40, 0x40, 0x20, 0x7C},  // u
    {0x1C, 0x20, 0x40, 0x20, 0x1C},  // v
    {0x3C, 0x40, 0x30, 0x40, 0x3C},  // w
    {0x44, 0x28, 0x10, 0x28, 0x44},  // x
    {0x1C, 0xA0, 0xA0, 0xA0, 0x7C},  // y
    {0x44, 0x64, 0x54, 0x4C, 0x44},  // z
    {0x00, 0x08, 0x36, 0x41, 0x00},  // {
    {0x00, 0x00, 0x7F, 0x00, 0x00},  // |
    {0x00, 0x41, 0x36, 0x08, 0x00},  // }
    {0x08, 0x04, 0x08, 0x10, 0x08},  // ~
};
// The table is indexed by character code minus the code of the space, so it needs 126 - 32 + 1 =
// 95 rows. The check catches a missing or surplus row but not two rows in the wrong order.
static_assert(sizeof kFont / sizeof kFont[0] == kLastGlyph - kFirstGlyph + 1, "one glyph per printable character");

}  // namespace

// Does no bounds check: x and y must lie inside the picture. Alpha, if the picture has it, is
// ignored.
std::array<uint32_t, 3> LevelsAt(const pxio::Picture& p, int32_t x, int32_t y) {
    const uint8_t* row = p.Row(y);
    const int32_t bits = p.bitsPerSample;
    auto level = [&](size_t index) -> uint32_t {
        // Samples of 16 bits keep their high byte, so 0xFFFF becomes 255 and 0x1234 becomes 0x12.
        // The word is copied out with memcpy because the row is a byte pointer with no promise of
        // alignment.
        if (bits != 16) return row[index];
        uint16_t word;
        std::memcpy(&word, row + 2 * index, sizeof word);
        return word >> 8;
    };
    // Palette pictures of any depth and gray ones below 8 bits go through PackedIndex, since their
    // pixels may share a byte.
    if (p.kind == pxio::PictureKind::Palette || (p.kind == pxio::PictureKind::Gray && bits < 8)) {
        const uint32_t index = PackedIndex(row, bits, x);
        if (p.kind == pxio::PictureKind::Gray) {
            // Stretches the index so that the highest one gives exactly 255: with 4 bits, 15
            // becomes 255 and 7 becomes 7 * 255 / 15 = 119.
            const uint32_t gray = index * 255 / ((1u << bits) - 1);
            return {gray, gray, gray};
        }
        const PxPaletteEntry& entry = p.palette[index];
        return {entry.red, entry.green, entry.blue};
    }
    if (p.kind == pxio::PictureKind::Gray) {
        const uint32_t gray = level(static_cast<size_t>(x));
        return {gray, gray, gray};
    }
    // Steps by the picture's own number of samples, so a pixel with more than three is still found
    // at the right place and its extra samples are passed over.
    const size_t at = static_cast<size_t>(x) * p.SamplesPerPixel();
    return {level(at), level(at + 1), level(at + 2)};
}

// The cast stands first so that the whole product is computed as size_t; three bytes for each of
// 40000 x 40000 pixels would not fit in 32 bits.
Canvas::Canvas(int32_t width, int32_t height, Rgb background)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height * 3) {
    Fill(0, 0, width, height, background);
}

// This test is the clipping that DrawCanvas and DrawPicture rely on, as neither checks its target
// position.
void Canvas::Put(int32_t x, int32_t y, Rgb color) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    // Rows follow each other without padding, three bytes a pixel. On a canvas 10 wide, the point
    // (2, 1) starts at byte (10 + 2) * 3 = 36.
    uint8_t* at = &pixels_[(static_cast<size_t>(y) * width_ + x) * 3];
    at[0] = color.red;
    at[1] = color.green;
    at[2] = color.blue;
}

void Canvas::DrawCanvas(const Canvas& other, int32_t x, int32_t y) {
    for (int32_t row = 0; row < other.height_; ++row) {
        for (int32_t column = 0; column < other.width_; ++column) {
            const uint8_t* from = &other.pixels_[(static_cast<size_t>(row) * other.width_ + column) * 3];
            Put(x + column, y + row, Rgb{from[0], from[1], from[2]});
        }
    }
}

void Canvas::Fill(int32_t x, int32_t y, int32_t width, int32_t height, Rgb color) {
    // Cutting the loops to the canvas saves walking over points that Put would drop. With x = -2
    // and width 5, columns 0 to 2 are painted; a width or height of 0 or less paints nothing.
    for (int32_t row = std::max(0, y); row < std::min(height_, y + height); ++row) {
        for (int32_t column = std::max(0, x); column < std::min(width_, x + width); ++column) Put(column, row, color);
    }
}

// The picture's width and height must not be 0, as both are divisors. A 400 x 200 picture in a 100
// x 100 box gets scale 0.25 and is drawn 100 x 50, starting 25 rows below the top of the box.
void Canvas::DrawPicture(const pxio::Picture& picture, int32_t x, int32_t y, int32_t width, int32_t height) {
    // The largest size with the picture's shape that fits the box, centered.
    const double scale =
        std::min(static_cast<double>(width) / picture.width, static_cast<double>(height) / picture.height);
    // A very thin picture could round down to nothing: 1000 x 1 in a 100 x 100 box gives a height
    // of 0.1. At least one pixel is kept, which also keeps w and h usable as divisors below.
    const int32_t w = std::max(1, static_cast<int32_t>(picture.width * scale));
    const int32_t h = std::max(1, static_cast<int32_t>(picture.height * scale));
    const int32_t left = x + (width - w) / 2;
    const int32_t top = y + (height - h) / 2;
    for (int32_t ty = 0; ty < h; ++ty) {
        // Source rows and columns [first, end) that fall on this target pixel.
        const int32_t y0 = static_cast<int32_t>(static_cast<int64_t>(ty) * picture.height / h);
        // When enlarging, start and end can fall on the same row, so the end is pushed one further
        // to leave a row to read. Two rows drawn as four read rows 0, 0, 1, 1; four drawn as two
        // read 0 to 1 and 2 to 3. The products are 64-bit so that large pictures do not overflow.
        const int32_t y1 = std::max(y0 + 1, static_cast<int32_t>(static_cast<int64_t>(ty + 1) * picture.height / h));
        for (int32_t tx = 0; tx < w; ++tx) {
            const int32_t x0 = static_cast<int32_t>(static_cast<int64_t>(tx) * picture.width / w);
            const int32_t x1 = std::max(x0 + 1, static_cast<int32_t>(static_cast<int64_t>(tx + 1) * picture.width / w));
            uint64_t sum[3] = {};
            for (int32_t sy = y0; sy < y1; ++sy) {
                for (int32_t sx = x0; sx < x1; ++sx) {
                    const std::array<uint32_t, 3> p = LevelsAt(picture, sx, sy);
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            }
            // At least 1, because both ranges hold at least one row or column. Adding half of it
            // before dividing rounds to the nearest level: a sum of 10 over 4 pixels gives (10 +
            // 2) / 4 = 3.
            const uint64_t count = static_cast<uint64_t>(y1 - y0) * (x1 - x0);
            Put(left + tx, top + ty,
                Rgb{static_cast<uint8_t>((sum[0] + count / 2) / count),
                    static_cast<uint8_t>((sum[1] + count / 2) / count),
                    static_cast<uint8_t>((sum[2] + count / 2) / count)});
        }
    }
}

// The position is the top left corner of the first character, and lines are not wrapped. The
// result is the distance the pen moved, trailing gap included, so a caller can add it to x and
// continue the line.
int32_t Canvas::DrawText(int32_t x, int32_t y, const std::string& text, Rgb color, int32_t scale) {
    int32_t pen = x;
    for (char c : text) {
        // Works byte by byte, so a character that takes two bytes in UTF-8 shows as two question
        // marks. The replacement also keeps the table index in range, whether char is signed or
        // not.
        const char shown = c < kFirstGlyph || c > kLastGlyph ? '?' : c;
        const uint8_t* glyph = kFont[shown - kFirstGlyph];
        for (int32_t column = 0; column < kGlyphWidth; ++column) {
            for (int32_t dot = 0; dot < kGlyphHeight; ++dot) {
                // Each lit dot becomes a square of scale x scale pixels; unlit dots leave what was
                // there before.
                if ((glyph[column] >> dot) & 1) Fill(pen + column * scale, y + dot * scale, scale, scale, color);
            }
        }
        pen += kAdvance * scale;
    }
    return pen - x;
}

// Leaves out the gap after the last character, unlike the value DrawText returns: three characters
// at scale 2 measure (3 * 6 - 1) * 2 = 34 here, while DrawText returns 36.
int32_t Canvas::TextWidth(const std::string& text, int32_t scale) {
    return text.empty() ? 0 : (static_cast<int32_t>(text.size()) * kAdvance - 1) * scale;
}

pxio::Picture Canvas::ToPicture() const {
    pxio::Picture picture;
    pxio::AllocatePicture(picture, width_, height_, pxio::PictureKind::Rgb, 8);
    // One straight copy is enough because the canvas already holds 8-bit red, green, blue triples.
    // It depends on the new picture's rows being unpadded, like the canvas's own.
    std::copy(pixels_.begin(), pixels_.end(), picture.pixels.begin());
    return picture;
}

}  // namespace pxcli
