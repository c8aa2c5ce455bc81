// The layered render's near and far fields against their definition written out plainly: every
// sample (the edge pixels repeated beyond the image) spread over its own aperture, in double
// precision. Random colours and lopsided masks (a mirrored offset would show), radii of every
// level mixed within a vector's neighbourhood, a width that no vector divides.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <opencv2/core.hpp>
#include <utility>
#include <vector>

#include "blur/layered_fields.h"

namespace zeb {
namespace {

constexpr int kLevels = 6;  // masks of radius 0 ... 5

// Discs of radius k, heavier on their right and lower sides, unit energy.
ApertureTaps lopsidedTaps() {
    std::vector<cv::Mat> masks;
    for (int k = 0; k < kLevels; ++k) {
        cv::Mat mask(2 * k + 1, 2 * k + 1, CV_32FC3, cv::Scalar::all(0));
        double sum = 0.0;
        for (int y = -k; y <= k; ++y) {
            for (int x = -k; x <= k; ++x) {
                if (x * x + y * y > k * k + k) continue;
                const float w = 1.0f + 0.3f * float(x + k) + 0.1f * float(y + k);
                mask.at<cv::Vec3f>(y + k, x + k) = cv::Vec3f(w, w, w);
                sum += w;
            }
        }
        mask /= sum;
        masks.push_back(mask);
    }
    ApertureTaps taps;
    taps.make(masks);
    return taps;
}

// The weight that a sample of signed radius r gives the pixel at offset (ex, ey) from it.
double weight(const ApertureTaps& taps, float r, int ex, int ey) {
    const int c = taps.maxRadius;
    const double a = std::min(std::fabs(double(r)), double(c));
    const int m = std::min(static_cast<int>(a), c - 1);
    const double blend = a - m;
    if (std::abs(ex) > c || std::abs(ey) > c) return 0.0;
    const size_t at = size_t((c - ey) * taps.side + c - ex);
    return (1.0 - blend) * taps.square(m)[at] + blend * taps.square(m + 1)[at];
}

struct Scene {
    cv::Mat exposure, radius;
    Scene(cv::Size size, cv::RNG& rng) {
        exposure.create(size, CV_32FC3);
        rng.fill(exposure, cv::RNG::UNIFORM, 1.0, 60.0);
        // Behind the focus plane growing to the right, a foreground disc in front of it, in-focus
        // patches, and noise so that neighbouring pixels differ in level; at the bottom, planes.
        radius.create(size, CV_32FC1);
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                float r = -4.5f * float(x) / float(size.width);
                const float dx = float(x - size.width / 3), dy = float(y - size.height / 2);
                if (dx * dx + dy * dy < 81.0f) r = 0.2f + 0.45f * std::sqrt(dx * dx + dy * dy);
                if ((x / 7 + y / 5) % 4 == 0) r *= 0.15f;
                r += rng.uniform(-0.4f, 0.4f);
                // A band of one level, in front and behind.
                if (y >= size.height - 12) r = x < size.width / 2 ? 2.6f : -3.3f;
                radius.at<float>(y, x) = std::clamp(r, -5.0f, 5.0f);
            }
        }
    }
    cv::Vec3d colour(int x, int y) const {
        const cv::Vec3f c = exposure.at<cv::Vec3f>(y, x);
        return cv::Vec3d(c[0], c[1], c[2]);
    }
};

TEST(LayeredFields, GathersAsEverySampleSpreadsOverItsAperture) {
    cv::RNG rng(24);
    ApertureTaps taps = lopsidedTaps();
    const int c = taps.maxRadius;
    // Sizes, and the radius from which a sample lies wholly in the near field: the widest ramp,
    // and the shortest (a render whose pixels leave the sharp mask at once).
    const std::initializer_list<std::pair<cv::Size, float>> cases = {
        {{45, 37}, kNearFieldRadius},
        {{45, 37}, nearFieldRadius(1)},
        {{3, 70}, kNearFieldRadius},
        {{70, 2}, nearFieldRadius(1)},
    };
    for (const auto& [size, whollyNear] : cases) {
        SCOPED_TRACE(testing::Message() << size << ", wholly near from " << whollyNear);
        taps.nearRadius = whollyNear;
        const Scene scene(size, rng);
        const auto at = [&](const cv::Mat& m, int x, int y) {
            return m.at<float>(std::clamp(y, 0, size.height - 1), std::clamp(x, 0, size.width - 1));
        };
        LayeredFields fields;
        makeLayeredFields(scene.exposure, scene.radius, taps, 0.0, fields);
        double worstNear = 0.0, worstFar = 0.0;
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                cv::Vec3d near, counted, behind;
                double nearWeight = 0.0, countedWeight = 0.0, behindWeight = 0.0;
                const float own = fields.filledRadius.at<float>(y, x);
                const double reach = (std::fabs(own) + 0.5) * (std::fabs(own) + 0.5);
                for (int qy = y - c; qy <= y + c; ++qy) {
                    for (int qx = x - c; qx <= x + c; ++qx) {
                        const int sx = std::clamp(qx, 0, size.width - 1);
                        const int sy = std::clamp(qy, 0, size.height - 1);
                        const int ex = x - qx, ey = y - qy;
                        // The near field: its samples' share of their colour.
                        const float r = at(scene.radius, qx, qy);
                        const double share = nearFieldShare(r, whollyNear);
                        if (share > 0.0) {
                            const double w = share * weight(taps, r, ex, ey);
                            near += w * scene.colour(sx, sy);
                            nearWeight += w;
                        }
                        // The far field: every sample, the hidden ones with the push-pull's
                        // colour; a farther one only within the pixel's own reach.
                        const float s = at(fields.filledRadius, qx, qy);
                        cv::Vec3d colour = scene.colour(sx, sy);
                        if (r > whollyNear) {
                            const cv::Vec4f h = hiddenAt(fields.hidden, sx, sy);
                            colour = cv::Vec3d(h[0], h[1], h[2]);
                        }
                        const double w = weight(taps, s, ex, ey);
                        const bool farther = s < own;
                        if (!farther || ex * ex + ey * ey <= reach) {
                            counted += w * colour;
                            countedWeight += w;
                        }
                        if (farther) {
                            behind += w * colour;
                            behindWeight += w;
                        }
                    }
                }
                const cv::Vec4w n = fields.near.at<cv::Vec4w>(y, x);
                const double cover = std::min(nearWeight, 1.0);
                worstNear = std::max(worstNear, std::fabs(n[3] - cover * 65535.0));
                for (int k = 0; k < 3 && nearWeight > 0.0; ++k) {
                    const double value = std::min(near[k] / nearWeight, 255.0) * cover * 257.0;
                    worstNear = std::max(worstNear, std::fabs(n[k] - value));
                }
                const bool showsBehind = std::fabs(own) < 1.0f && behindWeight > 0.02;
                const cv::Vec3d sum = showsBehind ? behind : counted;
                const double total = showsBehind ? behindWeight : countedWeight;
                const cv::Vec3f f = fields.far.at<cv::Vec3f>(y, x);
                for (int k = 0; k < 3; ++k) {
                    worstFar = std::max(worstFar, std::fabs(f[k] - sum[k] / total) / (sum[k] / total));
                }
            }
        }
        // Within a 16-bit step, and float sums.
        EXPECT_LE(worstNear, 1.0);
        EXPECT_LE(worstFar, 1e-5);
    }
}

bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() &&
           (a.empty() || cv::countNonZero(cv::Mat(a != b).reshape(1)) == 0);
}

// makeLayeredFields runs the three passes as tasks side by side; whatever the number of workers,
// each field must be the bytes of the passes run one after another. Scenes of many bands with a
// hidden background, with nothing in front of the focus plane, and of one row.
TEST(LayeredFields, SideBySideGivesThePassesBytes) {
    cv::RNG rng(7);
    const ApertureTaps taps = lopsidedTaps();
    const int threads = cv::getNumThreads();
    for (const cv::Size size : {cv::Size(150, 230), cv::Size(97, 101), cv::Size(61, 1)}) {
        for (const bool nothingInFront : {false, true}) {
            Scene scene(size, rng);
            if (nothingInFront) scene.radius = -cv::abs(scene.radius);
            cv::Mat near, hidden, filledRadius, far;
            PushPull pyramid;
            gatherNearField(scene.exposure, scene.radius, taps, 6.0, near);
            fillHidden(scene.exposure, scene.radius, hidden, filledRadius, pyramid);
            gatherFarField(scene.exposure, scene.radius, hidden, filledRadius, taps, far);
            ASSERT_EQ(hidden.empty(), nothingInFront);
            for (const int workers : {1, 3, 8}) {
                SCOPED_TRACE(testing::Message() << size << " nothing in front " << nothingInFront
                                                << ", " << workers << " workers");
                cv::setNumThreads(workers);
                LayeredFields fields;
                makeLayeredFields(scene.exposure, scene.radius, taps, 6.0, fields);
                EXPECT_TRUE(sameBytes(fields.near, near));
                EXPECT_TRUE(sameBytes(fields.hidden, hidden));
                EXPECT_TRUE(sameBytes(fields.filledRadius, filledRadius));
                EXPECT_TRUE(sameBytes(fields.far, far));
            }
            cv::setNumThreads(threads);
        }
    }
}

}  // namespace
}  // namespace zeb
