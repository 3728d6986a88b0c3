// The picture the side-by-side benchmark runs on: a generated, photo-like
// scene with what makes color operations work: saturated patches, gray
// ramps, smooth gradients, shaded balls, skin tones, foliage, brickwork and
// a little noise everywhere, so that no table, hue sector or branch is left
// out. It is computed in floating point from the pixel position alone, so it
// is the same on every run and the 16-bit form has smooth 16-bit gradients.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/core.hpp>

namespace peer {

struct Color {
    double r, g, b;
};

inline Color Mix(const Color& a, const Color& b, double t) {
    return Color{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

inline Color Scale(const Color& c, double f) { return Color{c.r * f, c.g * f, c.b * f}; }

// Deterministic noise in [0, 1) from a pixel position and a seed.
inline double Noise(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^ seed * 83492791u;
    h = (h ^ (h >> 15)) * 2246822519u;
    h = (h ^ (h >> 13)) * 3266489917u;
    h ^= h >> 16;
    return (h & 0xFFFFFF) / 16777216.0;
}

// Hue (0 to 1 a turn), saturation and value to red, green, blue: each
// channel falls from the value by the saturation over its part of the turn.
inline Color FromHue(double hue, double saturation, double value) {
    const auto channel = [&](double n) {
        const double k = std::fmod(n + hue * 6, 6.0);
        return value - value * saturation * std::clamp(std::min(k, 4 - k), 0.0, 1.0);
    };
    return {channel(5), channel(3), channel(1)};
}

class Scene {
  public:
    Scene(int32_t width, int32_t height) : width_(width), height_(height) {}

    Color At(int32_t px, int32_t py) const {
        const double u = (px + 0.5) / width_;
        const double v = (py + 0.5) / height_;
        if (v < 0.08) return Swatch(u, v);
        if (v < 0.12) return Color{u, u, u};  // smooth gray ramp
        if (v < 0.15) {
            const double step = std::floor(u * 16) / 15;  // 16 gray steps
            return Color{step, step, step};
        }
        if (v >= 0.86) return FromHue(u, 1.0 - (v - 0.86) / 0.14 * 0.85, 0.96);  // hue sweep

        // Sky to warm ground, with a faint grain.
        Color c = Mix(Color{0.28, 0.48, 0.80}, Color{0.90, 0.78, 0.60}, (v - 0.15) / 0.71);
        c = Scale(c, 0.98 + 0.04 * Noise(px, py, 1));

        // Foliage: busy, noisy greens and browns.
        if (u < 0.40 && v >= 0.20 && v < 0.50) {
            const double leaf = Noise(px / 3, py / 3, 2);
            const double fine = Noise(px, py, 3);
            return Scale(Mix(Color{0.10, 0.35, 0.08}, Color{0.45, 0.36, 0.18}, leaf), 0.6 + 0.5 * fine);
        }
        // Brick wall: mortar lines every few pixels, each brick its own shade.
        if (u >= 0.55 && u < 0.95 && v >= 0.20 && v < 0.45) {
            const int32_t course = py / 9;
            const int32_t brick = (px + (course % 2) * 13) / 26;
            if (py % 9 == 0 || (px + (course % 2) * 13) % 26 == 0) return Color{0.78, 0.76, 0.72};
            return Scale(Color{0.62, 0.25, 0.18}, 0.75 + 0.3 * Noise(brick, course, 4) + 0.06 * Noise(px, py, 5));
        }
        // Skin: a smooth run from light to dark skin, with a little texture.
        if (u >= 0.55 && u < 0.95 && v >= 0.50 && v < 0.60) {
            const Color skin = Mix(Color{0.97, 0.85, 0.76}, Color{0.38, 0.24, 0.16}, (u - 0.55) / 0.40);
            return Scale(skin, 0.97 + 0.06 * Noise(px, py, 6));
        }
        // Shaded balls: smooth shading of every channel, a highlight on each.
        static constexpr Color kBalls[3] = {{0.80, 0.12, 0.10}, {0.15, 0.60, 0.28}, {0.12, 0.25, 0.78}};
        for (int32_t i = 0; i < 3; ++i) {
            c = Ball(c, px + 0.5, py + 0.5, (0.18 + 0.26 * i) * width_, 0.72 * height_, 0.09 * height_, kBalls[i]);
        }
        return c;
    }

  private:
    // Red, yellow, green, cyan, blue, magenta, white, black; the lower half
    // of each at two thirds of the brightness.
    static Color Swatch(double u, double v) {
        static constexpr Color kSwatches[8] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1},
                                               {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 0, 0}};
        const Color c = kSwatches[std::min(7, static_cast<int32_t>(u * 8))];
        return v < 0.04 ? c : Scale(c, 2.0 / 3.0);
    }

    static Color Ball(const Color& behind, double x, double y, double cx, double cy, double radius,
                      const Color& paint) {
        const double nx = (x - cx) / radius;
        const double ny = (y - cy) / radius;
        const double d2 = nx * nx + ny * ny;
        if (d2 >= 1.0) return behind;
        const double nz = std::sqrt(1.0 - d2);
        const double light = std::clamp(-0.45 * nx - 0.55 * ny + 0.70 * nz, 0.0, 1.0);
        return Mix(Scale(paint, 0.2 + 0.8 * light), Color{1, 1, 1}, std::pow(light, 24) * 0.8);
    }

    int32_t width_;
    int32_t height_;
};

// The scene as blue, green, red samples: CV_8UC3 for depth 8, CV_16UC3 for 16.
inline cv::Mat MakePicture(int32_t width, int32_t height, int32_t depth) {
    cv::Mat picture(height, width, depth == 16 ? CV_16UC3 : CV_8UC3);
    const Scene scene(width, height);
    const double top = depth == 16 ? 65535.0 : 255.0;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const Color c = scene.At(x, y);
            const double samples[3] = {c.b, c.g, c.r};
            for (int32_t s = 0; s < 3; ++s) {
                const auto value = static_cast<uint16_t>(std::lround(std::clamp(samples[s], 0.0, 1.0) * top));
                if (depth == 16) {
                    picture.ptr<uint16_t>(y)[3 * x + s] = value;
                } else {
                    picture.ptr<uint8_t>(y)[3 * x + s] = static_cast<uint8_t>(value);
                }
            }
        }
    }
    return picture;
}

}  // namespace peer
