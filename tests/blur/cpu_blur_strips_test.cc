// The CPU engine's strips of 32, 16, 8 and 4 pixels (as many of them as the processor runs) against
// the per-pixel formula written out plainly in double precision: every lane of a strip with
// guarded and unguarded pixels mixed, at every radius, on random colours, CoCs and weights.
#include "blur/cpu_blur_strips.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <vector>

namespace zeb {
namespace {

constexpr int kFrame = 9;
constexpr int kLargest = 7;  // R: radii m = 0 ... 7, windows up to radius 8

struct Planes {
    cv::Mat colour[3], coc, reach;
    StripPlanes view;
    Planes(cv::Size size, cv::RNG& rng) {
        for (cv::Mat& c : colour) {
            c.create(size, CV_32FC1);
            rng.fill(c, cv::RNG::UNIFORM, 1.0, 200.0);
        }
        coc.create(size, CV_32FC1);
        rng.fill(coc, cv::RNG::UNIFORM, 0.0, 1.0);
        reach.create(size, CV_8UC1);
        rng.fill(reach, cv::RNG::UNIFORM, 0, kLargest + 3);
        view = {{colour[0].ptr<float>(), colour[1].ptr<float>(), colour[2].ptr<float>()},
                coc.ptr<float>(),
                reach.ptr<uint8_t>(),
                size_t(size.width),
                kLargest + 2,
                kLargest};
    }
};

struct Window {
    int r, side, stride;
    std::vector<float> upper, lower, lowerTimesUpper;
    float lowerTimesUpperSum = 0.0f;
    Window(int radius, cv::RNG& rng) : r(radius), side(2 * radius + 1), stride(side + 3) {
        upper.assign(size_t(side * stride), 0.0f);
        lower = upper;
        lowerTimesUpper = upper;
        for (int j = 0; j < side; ++j) {
            for (int i = 0; i < side; ++i) {
                const size_t at = size_t(j * stride + i);
                upper[at] = rng.uniform(0.0f, 1.0f);
                if (j == 0 || i == 0 || j == side - 1 || i == side - 1) continue;
                lower[at] = rng.uniform(0.0f, 1.0f);
                lowerTimesUpper[at] = lower[at] * upper[at];
                lowerTimesUpperSum += lowerTimesUpper[at];
            }
        }
    }
    StripWindow view() const {
        return {upper.data(), lower.data(), lowerTimesUpper.data(), stride, lowerTimesUpperSum};
    }
};

// Pixel (x, y) of radius m as the per-pixel path defines it, and the size of the two terms each
// channel blends (what single-precision rounding is relative to, as they may cancel).
void expectedPixel(const Planes& p, const Window& w, int m, int x, int y, double out[3],
                   double terms[3]) {
    const float c0 = p.coc.at<float>(y, x);
    const bool guarded = p.reach.at<uchar>(y, x) + w.r >= p.view.levels;
    double u[4] = {0, 0, 0, 0}, l[4] = {0, 0, 0, 0};
    for (int j = 0; j < w.side; ++j) {
        for (int i = 0; i < w.side; ++i) {
            const int sy = y - w.r + j, sx = x - w.r + i;
            const size_t at = size_t(j * w.stride + i);
            // Quantised in single precision, as the engine does.
            const int d = std::min(10, int(std::fabs(p.coc.at<float>(sy, sx) - c0) * 10.0f));
            const double e = std::exp(-double(d * d));
            const double uw = guarded ? w.upper[at] * e : w.upper[at];
            const double lw = guarded ? w.lower[at] * e : w.lowerTimesUpper[at];
            for (int c = 0; c < 3; ++c) {
                u[c] += uw * p.colour[c].at<float>(sy, sx);
                l[c] += lw * p.colour[c].at<float>(sy, sx);
            }
            u[3] += uw;
            l[3] += lw;
        }
    }
    const double upperSum = guarded ? u[3] : 1.0, lowerSum = guarded ? l[3] : w.lowerTimesUpperSum;
    const double alpha = double(c0) * p.view.maxBlurRadius - m;
    for (int c = 0; c < 3; ++c) {
        out[c] = (1 - alpha) * l[c] / lowerSum + alpha * u[c] / upperSum;
        terms[c] = std::fabs((1 - alpha) * l[c] / lowerSum) + std::fabs(alpha * u[c] / upperSum);
    }
}

TEST(CpuBlurStrips, EveryWidthGivesThePixelFormulaInEveryLane) {
    cv::RNG rng(26);
    const cv::Size size(2 * kFrame + 40, 2 * kFrame + 6);
    const Planes random(size, rng);
    // No sharp pixel near and a CoC of a whole radius everywhere, which blends the lower average
    // alone (the CoC of radius m) or the upper one alone (m + 1), but for one pixel, which makes
    // its strips blend both again. With R = 8 the CoCs of whole radii are exact.
    Planes flat[2] = {Planes(size, rng), Planes(size, rng)};
    for (Planes& f : flat) {
        f.reach.setTo(0);
        f.view.maxBlurRadius = 8;
        f.view.levels = 10;
    }
    const Planes* const cases[3] = {&random, &flat[0], &flat[1]};
    ASSERT_GE(widestStrip(), 4);
    for (int m = 0; m <= kLargest; ++m) {
        const Window window(m + 1, rng);
        for (int whole = 0; whole < 2; ++whole) {
            flat[whole].coc.setTo(float(m + whole) / 8.0f);
            flat[whole].coc.at<float>(kFrame + 1, kFrame + 20) -= 0.01f;
        }
        for (int lanes = 4; lanes <= 2 * widestStrip(); lanes *= 2) {
            for (const Planes* planes : cases) {
                SCOPED_TRACE(testing::Message() << "m " << m << ", " << lanes << " lanes, "
                                                << (planes == &random ? "random" : "whole radius")
                                                << (planes == &flat[1] ? " + 1" : ""));
                for (int y = kFrame; y < kFrame + 3; ++y) {
                    const int x0 = kFrame + y % 3;
                    std::vector<float> out(size_t(3 * lanes), -1.0f);
                    blurStrip(lanes, planes->view, window.view(), m, x0, y, out.data());
                    for (int k = 0; k < lanes; ++k) {
                        double expected[3], terms[3];
                        expectedPixel(*planes, window, m, x0 + k, y, expected, terms);
                        for (int c = 0; c < 3; ++c) {
                            ASSERT_NEAR(out[size_t(3 * k + c)], expected[c], 1e-5 * terms[c] + 1e-4)
                                << "lane " << k << " channel " << c << " at row " << y;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace zeb
