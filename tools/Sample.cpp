// The built-in test picture: a generated, photo-like scene with the things
// color operations are judged on: saturated primaries and secondaries, gray
// ramps, smooth gradients, skin tones, fine texture and a pair of red pupils.
// It is computed in floating point, so the 16-bit version has smooth 16-bit
// gradients rather than 8-bit steps.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/Cli.h"

namespace pxcli {
namespace {

struct Color {
    double r, g, b;
};

Color Mix(const Color& a, const Color& b, double t) {
    return Color{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Color Scale(const Color& c, double f) { return Color{c.r * f, c.g * f, c.b * f}; }

double Clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Deterministic noise in [0, 1) from a pixel position.
double Hash(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (h & 0xFFFFFF) / 16777216.0;
}

Color FromHsv(double h, double s, double v) {
    const double sector = std::fmod(h, 1.0) * 6.0;
    const int32_t i = static_cast<int32_t>(sector);
    const double f = sector - i;
    const double p = v * (1 - s);
    const double q = v * (1 - s * f);
    const double t = v * (1 - s * (1 - f));
    switch (i) {
        case 0:
            return {v, t, p};
        case 1:
            return {q, v, p};
        case 2:
            return {p, v, t};
        case 3:
            return {p, q, v};
        case 4:
            return {t, p, v};
        default:
            return {v, p, q};
    }
}

// Share of the pixel at (x, y) covered by an ellipse: a one-pixel soft edge
// from the approximate distance to its outline.
double EllipseCoverage(double x, double y, double cx, double cy, double rx, double ry) {
    const double dx = (x - cx) / rx;
    const double dy = (y - cy) / ry;
    const double distance = (std::sqrt(dx * dx + dy * dy) - 1.0) * std::min(rx, ry);
    return Clamp01(0.5 - distance);
}

class Scene {
  public:
    Scene(int32_t width, int32_t height) : w_(width), h_(height) {}

    Color At(int32_t px, int32_t py) const {
        const double x = px + 0.5;
        const double y = py + 0.5;
        const double u = x / w_;
        const double v = y / h_;
        const double unit = h_;  // round shapes are sized by the height

        // Sky to warm ground: a smooth gradient behind everything.
        Color c = Mix(Color{0.30, 0.50, 0.82}, Color{0.93, 0.80, 0.62}, v);

        if (v < 0.10) return Swatch(u);
        if (v < 0.15) return Color{u, u, u};  // smooth gray ramp
        if (v < 0.19) {
            const double step = std::floor(u * 16) / 15;  // 16 gray steps
            return Color{step, step, step};
        }
        if (v >= 0.84) return FromHsv(u, 1.0 - (v - 0.84) / 0.16 * 0.8, 0.95);  // hue sweep

        // Fabric: fine woven texture.
        if (u >= 0.55 && u < 0.95 && v >= 0.24 && v < 0.50) {
            const double weave = (((px >> 1) + (py >> 1)) & 1) != 0 ? 0.82 : 1.0;
            const double twill = ((px + py) % 4 < 2) ? 1.0 : 0.9;
            return Scale(Color{0.20, 0.30, 0.55}, weave * twill * (0.9 + 0.2 * Hash(px, py, 1)));
        }
        // Skin tones from light to dark.
        if (u >= 0.55 && u < 0.95 && v >= 0.54 && v < 0.64) {
            static constexpr Color kSkins[6] = {{0.98, 0.87, 0.78}, {0.94, 0.76, 0.63}, {0.85, 0.64, 0.49},
                                                {0.72, 0.51, 0.36}, {0.55, 0.37, 0.25}, {0.36, 0.23, 0.15}};
            return kSkins[std::min(5, static_cast<int32_t>((u - 0.55) / 0.40 * 6))];
        }
        // A shaded ball: smooth shading in every channel.
        const double bx = 0.75 * w_;
        const double by = 0.74 * h_;
        const double br = 0.08 * unit;
        if (const double cover = EllipseCoverage(x, y, bx, by, br, br); cover > 0) {
            const double nx = (x - bx) / br;
            const double ny = (y - by) / br;
            const double nz = std::sqrt(std::max(0.0, 1 - nx * nx - ny * ny));
            const double light = Clamp01(-0.45 * nx - 0.55 * ny + 0.70 * nz);
            const Color ball =
                Mix(Scale(Color{0.15, 0.60, 0.28}, 0.25 + 0.75 * light), Color{1, 1, 1}, std::pow(light, 24) * 0.8);
            c = Mix(c, ball, cover);
        }
        return Portrait(c, x, y, px, py, unit);
    }

  private:
    // Red, yellow, green, cyan, blue, magenta, white, black.
    static Color Swatch(double u) {
        static constexpr Color kSwatches[8] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1},
                                               {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 0, 0}};
        return kSwatches[std::min(7, static_cast<int32_t>(u * 8))];
    }

    Color Portrait(Color c, double x, double y, int32_t px, int32_t py, double unit) const {
        const double fx = 0.28 * w_;
        const double fy = 0.52 * h_;
        const double rx = 0.16 * unit;
        const double ry = 0.22 * unit;
        const Color skin{0.90, 0.70, 0.57};

        // Hair behind the face, with fine strands.
        if (const double cover = EllipseCoverage(x, y, fx, fy - 0.05 * unit, rx * 1.15, ry * 1.05); cover > 0) {
            const double strands = 0.75 + 0.25 * std::sin(x * 0.9 + 3 * std::sin(y * 0.05)) + 0.1 * Hash(px, py, 2);
            c = Mix(c, Scale(Color{0.24, 0.14, 0.07}, strands), cover);
        }
        // Neck.
        if (std::abs(x - fx) < 0.06 * unit && y > fy + 0.12 * unit) c = Scale(skin, 0.80);
        // Face, lit from the upper left, with a little skin texture.
        if (const double cover = EllipseCoverage(x, y, fx, fy, rx, ry); cover > 0) {
            const double dx = (x - fx) / rx;
            const double dy = (y - fy) / ry;
            const double shade = 1.04 - 0.22 * (dx * dx + dy * dy) - 0.06 * (dx + dy) + 0.02 * (Hash(px, py, 3) - 0.5);
            Color face = Scale(skin, shade);
            // Cheeks.
            for (double side : {-1.0, 1.0}) {
                const double kx = (x - (fx + side * 0.55 * rx)) / (0.28 * rx);
                const double ky = (y - (fy + 0.25 * ry)) / (0.28 * rx);
                face = Mix(face, Color{0.95, 0.52, 0.52}, 0.35 * std::exp(-(kx * kx + ky * ky)));
            }
            // Mouth.
            face = Mix(face, Color{0.72, 0.22, 0.28}, EllipseCoverage(x, y, fx, fy + 0.52 * ry, 0.34 * rx, 0.07 * ry));
            // Eyebrows, eyes, irises and the red pupils.
            for (double side : {-1.0, 1.0}) {
                const double ex = fx + side * 0.40 * rx;
                const double ey = fy - 0.12 * ry;
                face = Mix(face, Color{0.20, 0.12, 0.06},
                           EllipseCoverage(x, y, ex, ey - 0.045 * unit, 0.05 * unit, 0.008 * unit));
                face = Mix(face, Color{0.96, 0.95, 0.93}, EllipseCoverage(x, y, ex, ey, 0.045 * unit, 0.022 * unit));
                face = Mix(face, Color{0.35, 0.22, 0.12}, EllipseCoverage(x, y, ex, ey, 0.019 * unit, 0.019 * unit));
                face = Mix(face, Color{0.82, 0.07, 0.05}, EllipseCoverage(x, y, ex, ey, 0.011 * unit, 0.011 * unit));
                face = Mix(face, Color{0.97, 0.38, 0.32}, EllipseCoverage(x, y, ex, ey, 0.005 * unit, 0.005 * unit));
                face = Mix(face, Color{1, 1, 1},
                           EllipseCoverage(x, y, ex + 0.006 * unit, ey - 0.006 * unit, 0.003 * unit, 0.003 * unit));
            }
            c = Mix(c, face, cover);
        }
        return c;
    }

    int32_t w_;
    int32_t h_;
};

}  // namespace

pxio::Picture SamplePicture(PictureSize size, bool deep) {
    pxio::Picture picture;
    pxio::AllocatePicture(picture, size.width, size.height, pxio::PictureKind::Rgb, deep ? 16 : 8);
    const Scene scene(size.width, size.height);
    const double top = deep ? 65535.0 : 255.0;
    for (int32_t y = 0; y < size.height; ++y) {
        uint8_t* row = picture.Row(y);
        for (int32_t x = 0; x < size.width; ++x) {
            const Color c = scene.At(x, y);
            const double samples[3] = {c.r, c.g, c.b};
            for (int32_t s = 0; s < 3; ++s) {
                const auto value = static_cast<uint16_t>(std::lround(Clamp01(samples[s]) * top));
                if (deep) {
                    std::memcpy(row + 2 * (3 * x + s), &value, sizeof value);
                } else {
                    row[3 * x + s] = static_cast<uint8_t>(value);
                }
            }
        }
    }
    return picture;
}

}  // namespace pxcli
