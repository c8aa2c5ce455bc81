// What a refocused picture must look like, measured on small scenes made in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "refocus_fixture.h"
#include "zeb/refocus.h"

namespace zeb::test {
namespace {

constexpr int kScale = 4;  // the photograph is four times the depth map, as on the phones

// A scene given at depth-map resolution; the photograph is its enlargement.
struct Scene {
    cv::Mat bgr;    // kScale times the depth map
    cv::Mat depth;  // working resolution
};

cv::Mat noiseTexture(cv::Size size, uint64_t seed) {
    cv::Mat texture(size, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(texture, cv::RNG::UNIFORM, 40, 216);
    return texture;
}

class RefocusPicture : public RefocusTest {
  protected:
    cv::Mat render(const Scene& scene, int x, int y, float fNumber) {
        EXPECT_EQ(setImage(scene.bgr, scene.depth), 0);
        return preview(x, y, fNumber, scene.bgr.size());
    }
};

// Radius of the blur disc along `angle`: the farthest sample above `threshold`.
double extentAlong(const cv::Mat& grey, cv::Point2d centre, double angle, int threshold) {
    double extent = 0;
    for (double r = 0; r < grey.cols / 2.0; r += 0.25) {
        const int x = static_cast<int>(std::lround(centre.x + r * std::cos(angle)));
        const int y = static_cast<int>(std::lround(centre.y + r * std::sin(angle)));
        if (x < 0 || y < 0 || x >= grey.cols || y >= grey.rows) break;
        if (grey.at<uchar>(y, x) > threshold) extent = r;
    }
    return extent;
}

TEST_F(RefocusPicture, AFarPointLightBecomesANineSidedDiscWithABrightRim) {
    // Black background far behind, a grey subject near the camera in one corner, one light.
    Scene scene;
    const cv::Size work(160, 160);
    scene.depth = cv::Mat(work, CV_8UC1, cv::Scalar(20));
    scene.depth(cv::Rect(0, 0, 30, 30)).setTo(220);
    scene.bgr = cv::Mat(work * kScale, CV_8UC3, cv::Scalar::all(0));
    scene.bgr(cv::Rect(0, 0, 30 * kScale, 30 * kScale)).setTo(cv::Scalar::all(128));
    const cv::Point light(100, 100);  // working pixels
    scene.bgr(cv::Rect(light * kScale, cv::Size(kScale, kScale))).setTo(cv::Scalar::all(255));

    const cv::Mat out = render(scene, 10 * kScale, 10 * kScale, 1.0f);
    ASSERT_FALSE(out.empty());
    cv::Mat grey;
    cv::cvtColor(out, grey, cv::COLOR_BGR2GRAY);
    const cv::Point2d centre((light.x + 0.5) * kScale, (light.y + 0.5) * kScale);

    // f/1 blurs the farthest depth with radius 7 at working resolution.
    std::vector<double> extent(360);
    double mean = 0;
    for (int a = 0; a < 360; ++a) {
        extent[a] = extentAlong(grey, centre, a * CV_PI / 180.0, 8);
        mean += extent[a] / 360.0;
    }
    EXPECT_NEAR(mean / kScale, 7.5, 1.0);

    // Nine sides: the outline's strongest harmonic beyond the mean is the ninth.
    auto harmonic = [&](int k) {
        std::complex<double> sum = 0;
        for (int a = 0; a < 360; ++a) sum += extent[a] * std::polar(1.0, -k * a * CV_PI / 180.0);
        return std::abs(sum);
    };
    for (int k = 2; k <= 16; ++k) {
        if (k != 9) {
            EXPECT_GT(harmonic(9), harmonic(k)) << "harmonic " << k;
        }
    }

    // The rim outshines the centre: the mean radial profile peaks well away from the middle.
    std::vector<double> profile(static_cast<size_t>(mean) + 1, 0.0);
    std::vector<int> samples(profile.size(), 0);
    for (int y = 0; y < grey.rows; ++y) {
        for (int x = 0; x < grey.cols; ++x) {
            const size_t r = static_cast<size_t>(std::hypot(x - centre.x, y - centre.y));
            if (r < profile.size()) profile[r] += grey.at<uchar>(y, x), ++samples[r];
        }
    }
    for (size_t r = 0; r < profile.size(); ++r) profile[r] /= std::max(samples[r], 1);
    const size_t peak = std::max_element(profile.begin(), profile.end()) - profile.begin();
    EXPECT_GT(peak, profile.size() / 2);
    EXPECT_GT(profile[peak], 1.1 * profile[0]);
}

// Vertical bands of texture at four depths, the first in focus.
Scene bandScene() {
    Scene scene;
    const cv::Size work(240, 120);
    scene.depth = cv::Mat(work, CV_8UC1);
    const uchar depths[] = {200, 160, 110, 40};
    for (int band = 0; band < 4; ++band) {
        scene.depth(cv::Rect(band * 60, 0, 60, work.height)).setTo(depths[band]);
    }
    scene.bgr = noiseTexture(work * kScale, 7);
    return scene;
}

// Mean absolute Laplacian of the band's interior: the detail left in it.
double detail(const cv::Mat& bgr, int band) {
    cv::Mat grey, lap;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::Laplacian(grey, lap, CV_32F);
    const cv::Rect inside((band * 60 + 12) * kScale, 12 * kScale, 36 * kScale, 96 * kScale);
    return cv::mean(cv::abs(lap(inside)))[0];
}

TEST_F(RefocusPicture, TheFocusPlaneStaysSharp) {
    const Scene scene = bandScene();
    const cv::Mat out = render(scene, 30 * kScale, 60 * kScale, 1.0f);
    ASSERT_FALSE(out.empty());
    // The refined depth varies by a code or so inside the band, which leaves the sharp weight a
    // little below 1: the photograph shows through almost unchanged, its detail intact.
    const cv::Rect inside(10 * kScale, 10 * kScale, 40 * kScale, 100 * kScale);
    EXPECT_LE(cv::norm(out(inside), scene.bgr(inside), cv::NORM_INF), 8.0);
    EXPECT_LT(cv::norm(out(inside), scene.bgr(inside), cv::NORM_L1) / (inside.area() * 3.0), 1.0);
    EXPECT_GT(detail(out, 0), 0.95 * detail(scene.bgr, 0));
    EXPECT_LT(detail(out, 3), 0.5 * detail(scene.bgr, 3));
}

TEST_F(RefocusPicture, BlurGrowsWithDepthDistanceAndShrinksWithTheFNumber) {
    const Scene scene = bandScene();
    const cv::Mat wide = render(scene, 30 * kScale, 60 * kScale, 1.0f);
    ASSERT_FALSE(wide.empty());
    for (int band = 1; band < 4; ++band) {
        EXPECT_LT(detail(wide, band), detail(wide, band - 1)) << "band " << band;
    }
    double previous = 0;
    for (float fNumber : {1.0f, 1.4f, 2.8f, 5.6f}) {
        const double d = detail(preview(30 * kScale, 60 * kScale, fNumber, scene.bgr.size()), 2);
        EXPECT_GT(d, previous) << "f/" << fNumber;
        previous = d;
    }
    EXPECT_LT(previous, detail(scene.bgr, 2));
}

}  // namespace
}  // namespace zeb::test
