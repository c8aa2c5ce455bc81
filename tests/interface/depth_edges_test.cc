// Depth edges measured against the exact thin-lens picture of two fronto-parallel planes: a
// textured background B and, in front of it, a shape of one colour F with an anti-aliased coverage
// A (a disc, a straight bar, a wire). With a round iris, highlight gain 0 and K the engine's own
// disc of radius r (fitted inside the blurred plane, away from edges) a real lens gives
//   focus on the background: (A F) (x) K + (1 - A (x) K) B
//   focus on the foreground: A F + (1 - A) (B (x) K)
// Compared in the band of +-1.5 r around the silhouette: the PSNR of the band (and of its subject
// side), and the foreground's coverage outside the silhouette (alpha of F over B per ring, by
// weighted least squares) as a fraction of the exact picture's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <opencv2/imgproc.hpp>
#include <string>
#include <utility>
#include <vector>

#include "engine_fixture.h"

namespace zeb::test {
namespace {

const cv::Size kPhoto(2048, 1536);
constexpr int kDepthScale = 4;
constexpr uint8_t kFarDisparity = 40, kNearDisparity = 200;
const cv::Vec3f kForeground(40.0f, 190.0f, 235.0f);  // BGR

// A shape: its signed distance to the silhouette (negative inside) at a pixel centre.
struct Shape {
    const char* name;
    std::function<float(float x, float y)> distance;
};

void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

const Shape kShapes[] = {
    {"disc", [](float x, float y) { return std::hypot(x - 1024.0f, y - 768.0f) - 330.0f; }},
    {"bar", [](float x, float) { return std::fabs(x - 1024.0f) - 150.0f; }},
    {"wire",
     [](float x, float y) {
         // 6 pixels wide, leaning by a tenth.
         return std::fabs((x - 1024.0f) - 0.1f * (y - 768.0f)) / std::sqrt(1.01f) - 3.0f;
     }},
};

// The background: smooth colour noise of a few pixels' grain between about 50 and 200.
cv::Mat background() {
    cv::RNG rng(24);
    cv::Mat noise(kPhoto, CV_32FC3);
    rng.fill(noise, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 2.5);
    cv::Mat coarse(kPhoto / 64, CV_32FC3);
    rng.fill(coarse, cv::RNG::UNIFORM, cv::Scalar::all(-60), cv::Scalar::all(60));
    cv::resize(coarse, coarse, kPhoto, 0, 0, cv::INTER_CUBIC);
    cv::Mat b = (noise - 127.5f) * 3.0f + coarse + cv::Scalar::all(125.0);
    cv::Mat bytes;
    b.convertTo(bytes, CV_8UC3);
    bytes.convertTo(b, CV_32FC3);
    return b;
}

// A disc of radius r with an anti-aliased rim, weights summing to 1.
cv::Mat disc(float r) {
    const int half = static_cast<int>(std::ceil(r + 0.5f));
    cv::Mat k(2 * half + 1, 2 * half + 1, CV_32FC1);
    for (int y = -half; y <= half; ++y) {
        for (int x = -half; x <= half; ++x) {
            k.at<float>(y + half, x + half) =
                std::clamp(r + 0.5f - std::hypot(float(x), float(y)), 0.0f, 1.0f);
        }
    }
    return k / cv::sum(k)[0];
}

// One channel at a time, which lets OpenCV take its Fourier path for the large kernels.
cv::Mat convolve(const cv::Mat& image, const cv::Mat& kernel) {
    std::vector<cv::Mat> planes;
    cv::split(image, planes);
    for (cv::Mat& plane : planes) {
        cv::filter2D(plane, plane, CV_32F, kernel, cv::Point(-1, -1), 0, cv::BORDER_REFLECT);
    }
    cv::Mat out;
    cv::merge(planes, out);
    return out;
}

struct Scene {
    cv::Mat b;         // CV_32FC3 background
    cv::Mat a;         // CV_32FC1 coverage of the foreground
    cv::Mat distance;  // CV_32FC1 signed distance to the silhouette
    cv::Mat photo;     // CV_8UC3
    cv::Mat depth;     // CV_8UC1, a quarter of the photograph's size
};

Scene makeScene(const Shape& shape, const cv::Mat& b) {
    Scene s;
    s.b = b;
    s.a.create(kPhoto, CV_32FC1);
    s.distance.create(kPhoto, CV_32FC1);
    for (int y = 0; y < kPhoto.height; ++y) {
        for (int x = 0; x < kPhoto.width; ++x) {
            const float d = shape.distance(float(x), float(y));
            s.distance.at<float>(y, x) = d;
            s.a.at<float>(y, x) = std::clamp(0.5f - d, 0.0f, 1.0f);
        }
    }
    cv::Mat a3;
    cv::cvtColor(s.a, a3, cv::COLOR_GRAY2BGR);
    cv::Mat f(kPhoto, CV_32FC3, cv::Scalar(kForeground[0], kForeground[1], kForeground[2]));
    cv::Mat photo = a3.mul(f) + (cv::Scalar::all(1.0) - a3).mul(b);
    photo.convertTo(s.photo, CV_8UC3);
    // The front-most disparity of each block of the depth map.
    s.depth.create(kPhoto / kDepthScale, CV_8UC1);
    for (int y = 0; y < s.depth.rows; ++y) {
        for (int x = 0; x < s.depth.cols; ++x) {
            const cv::Mat block =
                s.a(cv::Rect(x * kDepthScale, y * kDepthScale, kDepthScale, kDepthScale));
            s.depth.at<uint8_t>(y, x) =
                cv::countNonZero(block) > 0 ? kNearDisparity : kFarDisparity;
        }
    }
    return s;
}

// A point of the background far from the shape, and the shape's centre.
const cv::Point kOnBackground(200, 200);
const cv::Point kOnForeground(1024, 768);

class DepthEdges : public ::testing::Test {
  protected:
    void SetUp() override {
        zeb_engine_options options;
        zeb_engine_options_init(&options);
        options.device = "cpu";
        ASSERT_EQ(zeb_engine_create(&options, &m_engine), ZEB_OK);
        ASSERT_EQ(zeb_engine_set_aperture(m_engine, ZEB_APERTURE_CIRCLE, 0.0f, 0.0f), ZEB_OK);
        ASSERT_EQ(zeb_engine_set_highlights(m_engine, 0.0f), ZEB_OK);
    }
    void TearDown() override { zeb_engine_destroy(m_engine); }

    cv::Mat render(const Scene& scene, cv::Point focus, float fNumber) {
        PackedImage photo(scene.photo, ZEB_FORMAT_BGRA);
        PackedImage depth(scene.depth);
        EXPECT_EQ(zeb_engine_set_image(m_engine, &photo.image, &depth.image), ZEB_OK);
        const cv::Size size = scene.photo.size();
        OutputImage out(ZEB_FORMAT_BGRA, size);
        EXPECT_EQ(zeb_engine_render_preview(m_engine, focus.x, focus.y, fNumber, &out.image),
                  ZEB_OK)
            << lastError(m_engine);
        cv::Mat bgra(size, CV_8UC4, out.bytes.data()), bgr, picture;
        cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
        bgr.convertTo(picture, CV_32FC3);
        return picture;
    }

    zeb_engine* m_engine = nullptr;
};

double psnr(const cv::Mat& a, const cv::Mat& b, const cv::Mat& where) {
    cv::Mat d = a - b;
    d = d.mul(d);
    const cv::Scalar sum = cv::sum(d.setTo(0, ~where));
    const double mse = (sum[0] + sum[1] + sum[2]) / (3.0 * std::max(1, cv::countNonZero(where)));
    return 10.0 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9));
}

// The radius of the disc whose blur of B best matches `picture` in a corner of the background far
// from every shape: whole pixels first, then halves around the best.
float fitRadius(const Scene& scene, const cv::Mat& picture, float expected) {
    const cv::Rect corner(0, 0, 560, 560), inner(80, 80, 400, 400);
    const cv::Mat b = scene.b(corner), seen = picture(corner)(inner);
    const cv::Mat all(inner.size(), CV_8UC1, cv::Scalar(255));
    const auto score = [&](float r) { return psnr(convolve(b, disc(r))(inner), seen, all); };
    float best = expected;
    for (float r = std::floor(0.7f * expected); r <= 1.4f * expected; r += 1.0f) {
        if (score(r) > score(best)) best = r;
    }
    for (const float r : {best - 0.5f, best + 0.5f}) {
        if (score(r) > score(best)) best = r;
    }
    return best;
}

// Alpha of F over B outside the silhouette, summed over rings of 2 pixels out to 1.5 r.
double outsideCoverage(const Scene& scene, const cv::Mat& picture, float r) {
    const int rings = static_cast<int>(std::ceil(0.75f * r));
    std::vector<double> num(size_t(rings), 0.0), den(size_t(rings), 0.0);
    for (int y = 0; y < kPhoto.height; ++y) {
        const float* d = scene.distance.ptr<float>(y);
        const cv::Vec3f* b = scene.b.ptr<cv::Vec3f>(y);
        const cv::Vec3f* p = picture.ptr<cv::Vec3f>(y);
        for (int x = 0; x < kPhoto.width; ++x) {
            const int ring = static_cast<int>(std::floor((d[x] - 0.5f) / 2.0f));
            if (d[x] <= 0.5f || ring >= rings) continue;
            const cv::Vec3f fb = kForeground - b[x], pb = p[x] - b[x];
            num[size_t(ring)] += fb.dot(pb);
            den[size_t(ring)] += fb.dot(fb);
        }
    }
    double total = 0.0;
    for (int i = 0; i < rings; ++i) {
        if (den[size_t(i)] > 0.0) total += num[size_t(i)] / den[size_t(i)];
    }
    return total;
}

struct Figures {
    float radius;
    double coverage;     // outside the silhouette, fraction of the exact picture's; focus behind
    double bandBehind;   // band PSNR, focus on the background
    double bandSubject;  // band PSNR, focus on the foreground
    double subjectSide;  // the subject side of that band
};

using Renderer = std::function<cv::Mat(const Scene&, cv::Point, float)>;

Figures measure(const Scene& scene, float fNumber, const Renderer& render) {
    Figures fig{};
    const cv::Mat subjectFocus = render(scene, kOnForeground, fNumber);
    fig.radius = fitRadius(scene, subjectFocus, 28.0f / fNumber);
    const cv::Mat k = disc(fig.radius);
    cv::Mat a3;
    cv::cvtColor(scene.a, a3, cv::COLOR_GRAY2BGR);
    const cv::Mat f(kPhoto, CV_32FC3, cv::Scalar(kForeground[0], kForeground[1], kForeground[2]));
    const cv::Mat one(kPhoto, CV_32FC3, cv::Scalar::all(1.0));

    const cv::Mat band = cv::abs(scene.distance) <= 1.5f * fig.radius;
    const cv::Mat subject = band & (scene.distance <= 0.0f);
    const cv::Mat exactSubject = a3.mul(f) + (one - a3).mul(convolve(scene.b, k));
    fig.bandSubject = psnr(subjectFocus, exactSubject, band);
    fig.subjectSide = psnr(subjectFocus, exactSubject, subject);

    const cv::Mat behindFocus = render(scene, kOnBackground, fNumber);
    const cv::Mat exactBehind = convolve(a3.mul(f), k) + (one - convolve(a3, k)).mul(scene.b);
    fig.bandBehind = psnr(behindFocus, exactBehind, band);
    fig.coverage = outsideCoverage(scene, behindFocus, fig.radius) /
                   outsideCoverage(scene, exactBehind, fig.radius);
    return fig;
}

void print(const char* mode, const char* shape, float fNumber, const Figures& fig) {
    std::printf(
        "%-8s %-5s f/%.0f  r %4.1f  coverage %.2f  band, background in focus %.1f dB; "
        "subject in focus %.1f dB, subject side %.1f dB\n",
        mode, shape, fNumber, fig.radius, fig.coverage, fig.bandBehind, fig.bandSubject,
        fig.subjectSide);
}

// The textured background as one plane whose disparity ramps from far on the left to near on the
// right, with no depth edge anywhere: the focus plane crosses it at kFocusColumn.
constexpr int kFocusColumn = 512;
Scene slantedPlane(const cv::Mat& b) {
    Scene s;
    s.b = b.rowRange(0, 512).clone();
    s.b.convertTo(s.photo, CV_8UC3);
    s.depth.create(s.photo.size() / kDepthScale, CV_8UC1);
    for (int x = 0; x < s.depth.cols; ++x) {
        const float d = 40.0f + 160.0f * float(x) / float(s.depth.cols - 1);
        s.depth.col(x).setTo(cv::Scalar(std::lround(d)));
    }
    return s;
}

// How much of the photograph's fine detail a picture keeps, per strip of 16 columns: the energy
// of its high frequencies as a fraction of the photograph's (1 where sharp, towards 0 as the
// blur grows).
std::vector<double> detailPerStrip(const cv::Mat& picture, const cv::Mat& photo) {
    const auto highPass = [](const cv::Mat& image) {
        cv::Mat grey, smooth;
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
        grey.convertTo(grey, CV_32F);
        cv::GaussianBlur(grey, smooth, cv::Size(0, 0), 1.5);
        cv::Mat d = grey - smooth;
        return cv::Mat(d.mul(d));
    };
    const cv::Mat seen = highPass(picture), taken = highPass(photo);
    std::vector<double> out;
    const cv::Range rows(16, picture.rows - 16);
    for (int x = 0; x + 16 <= picture.cols; x += 16) {
        const cv::Range cols(x, x + 16);
        out.push_back(cv::sum(seen(rows, cols))[0] / cv::sum(taken(rows, cols))[0]);
    }
    return out;
}

// A surface that leaves the focus plane gradually blurs gradually: no column where it turns from
// sharp to blurred at once, and without occlusions the layered picture is the classic one within
// the two blurs' differences.
TEST_F(DepthEdges, SlantedPlaneBlursWithoutASeam) {
    const Scene scene = slantedPlane(background());
    cv::Mat photo;
    scene.photo.convertTo(photo, CV_32FC3);
    const cv::Mat all(photo.size(), CV_8UC1, cv::Scalar(255));
    for (const float fNumber : {1.0f, 2.0f}) {
        ASSERT_EQ(zeb_engine_set_render_mode(m_engine, ZEB_RENDER_CLASSIC), ZEB_OK);
        const cv::Mat classic = render(scene, {kFocusColumn, 256}, fNumber);
        ASSERT_EQ(zeb_engine_set_render_mode(m_engine, ZEB_RENDER_LAYERED), ZEB_OK);
        const cv::Mat layered = render(scene, {kFocusColumn, 256}, fNumber);
        const std::vector<double> sharpClassic = detailPerStrip(classic, scene.photo);
        const std::vector<double> sharpLayered = detailPerStrip(layered, scene.photo);
        const auto largestStep = [](const std::vector<double>& detail, size_t& at) {
            double step = 0.0;
            for (size_t i = 1; i < detail.size(); ++i) {
                if (std::fabs(detail[i] - detail[i - 1]) > step) {
                    step = std::fabs(detail[i] - detail[i - 1]);
                    at = i * 16;
                }
            }
            return step;
        };
        size_t classicAt = 0, layeredAt = 0;
        const double classicStep = largestStep(sharpClassic, classicAt);
        const double layeredStep = largestStep(sharpLayered, layeredAt);
        // The two modes' agreement in the strip of 64 columns where they differ most.
        double agreement = 99.0;
        for (int x = 0; x + 64 <= layered.cols; x += 32) {
            const cv::Rect strip(x, 0, 64, layered.rows);
            agreement = std::min(agreement, psnr(layered(strip), classic(strip), all(strip)));
        }
        std::printf("f/%.0f  largest step of the detail: classic %.2f at x %zu, layered %.2f at "
                    "x %zu; layered against classic %.1f dB\n",
                    fNumber, classicStep, classicAt, layeredStep, layeredAt, agreement);
        SCOPED_TRACE("f/" + std::to_string(fNumber));
        EXPECT_LE(layeredStep, classicStep + 0.03) << "at x " << layeredAt;
        EXPECT_GE(agreement, 34.0);
    }
}

class DepthEdgeShapes : public DepthEdges, public ::testing::WithParamInterface<Shape> {};

// The layered mode reaches the lens's picture where the classic mode keeps cut-out silhouettes:
// a blurred foreground spreads over the sharp background as a translucent rim, and a sharp
// subject keeps its outline to the pixel while the background behind it blurs. At f/3 the
// foreground is blurred by two working pixels only: it must spread wholly as well.
TEST_P(DepthEdgeShapes, LayeredModeFollowsTheLens) {
    const Shape& shape = GetParam();
    const Scene scene = makeScene(shape, background());
    const Renderer renderer = [&](const Scene& s, cv::Point p, float f) { return render(s, p, f); };
    for (const float fNumber : {1.0f, 2.0f, 3.0f}) {
        ASSERT_EQ(zeb_engine_set_render_mode(m_engine, ZEB_RENDER_CLASSIC), ZEB_OK);
        const Figures classic = measure(scene, fNumber, renderer);
        ASSERT_EQ(zeb_engine_set_render_mode(m_engine, ZEB_RENDER_LAYERED), ZEB_OK);
        const Figures layered = measure(scene, fNumber, renderer);
        print("classic", shape.name, fNumber, classic);
        print("layered", shape.name, fNumber, layered);
        SCOPED_TRACE(std::string(shape.name) + " at f/" + std::to_string(fNumber));
        EXPECT_GE(layered.coverage, 0.8);
        EXPECT_LE(layered.coverage, 1.2);
        EXPECT_GE(layered.bandBehind, 28.0);
        EXPECT_GE(layered.subjectSide, 32.0);
        EXPECT_GE(layered.bandSubject, classic.bandSubject);
        EXPECT_GE(layered.bandBehind, classic.bandBehind);
        // Both modes blur a plane by the same disc.
        EXPECT_NEAR(layered.radius, classic.radius, 1.0f);
    }
}

// The aloe photograph in both modes: classic stays the default and keeps its bytes whatever mode
// came before, an unknown mode is refused and keeps the mode, and the layered mode too shows the
// photograph itself where nothing is out of focus.
TEST_F(EngineTest, RenderModes) {
    const Photo& photo = aloe();
    const Pictures classic = recordInterfacePictures(photo, 640, 500, 1.4f, 300, 200, 1.0f);
    ASSERT_FALSE(classic.preview.empty());
    ASSERT_EQ(setImage(photo.bgr, photo.depth), ZEB_OK);
    const auto preview = [&](float fNumber) {
        OutputImage out(ZEB_FORMAT_NV21, photo.bgr.size());
        EXPECT_EQ(zeb_engine_render_preview(m_engine, 640, 500, fNumber, &out.image), ZEB_OK)
            << lastError(m_engine);
        return out.bytes;
    };
    EXPECT_TRUE(preview(1.4f) == classic.preview);

    ASSERT_EQ(zeb_engine_set_render_mode(m_engine, ZEB_RENDER_LAYERED), ZEB_OK);
    const std::vector<uint8_t> layered = preview(1.4f);
    EXPECT_FALSE(layered == classic.preview);
    for (const int32_t unknown : {-1, 2, 1 << 30}) {
        EXPECT_EQ(zeb_engine_set_render_mode(m_engine, unknown), ZEB_ERROR_INVALID_ARGUMENT);
        EXPECT_NE(lastError(m_engine).find("render mode"), std::string::npos);
    }
    EXPECT_TRUE(preview(1.4f) == layered);
    EXPECT_EQ(zeb_engine_set_render_mode(nullptr, ZEB_RENDER_LAYERED), ZEB_ERROR_INVALID_ARGUMENT);

    // The mode as an engine option.
    zeb_engine_options options;
    zeb_engine_options_init(&options);
    EXPECT_EQ(options.render_mode, ZEB_RENDER_CLASSIC);
    zeb_engine* other = nullptr;
    options.render_mode = 2;
    EXPECT_EQ(zeb_engine_create(&options, &other), ZEB_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(other, nullptr);
    options.render_mode = ZEB_RENDER_LAYERED;
    ASSERT_EQ(zeb_engine_create(&options, &other), ZEB_OK);
    std::swap(other, m_engine);
    ASSERT_EQ(setImage(photo.bgr, photo.depth), ZEB_OK);
    EXPECT_TRUE(preview(1.4f) == layered);
    std::swap(other, m_engine);
    zeb_engine_destroy(other);

    // The CPU engine's layered picture is the default engine's, within the engines' rounding.
    options.device = "cpu";
    ASSERT_EQ(zeb_engine_create(&options, &other), ZEB_OK);
    std::swap(other, m_engine);
    ASSERT_EQ(setImage(photo.bgr, photo.depth), ZEB_OK);
    const std::vector<uint8_t> onCpu = preview(1.4f);
    std::swap(other, m_engine);
    zeb_engine_destroy(other);
    ASSERT_EQ(onCpu.size(), layered.size());
    int largest = 0;
    for (size_t i = 0; i < onCpu.size(); ++i)
        largest = std::max(largest, std::abs(onCpu[i] - layered[i]));
    EXPECT_LE(largest, 1) << zeb_engine_get_device(m_engine);

    // f/16 and above, and a scene without depth.
    const std::vector<uint8_t> asTaken = PackedImage(photo.bgr, ZEB_FORMAT_NV21).bytes;
    EXPECT_TRUE(preview(16.0f) == asTaken);
    EXPECT_TRUE(preview(22.0f) == asTaken);
    ASSERT_EQ(setImage(photo.bgr, cv::Mat(photo.depth.size(), CV_8UC1, cv::Scalar(90))), ZEB_OK);
    EXPECT_TRUE(preview(1.0f) == asTaken);

    ASSERT_EQ(zeb_engine_set_render_mode(m_engine, ZEB_RENDER_CLASSIC), ZEB_OK);
    ASSERT_EQ(setImage(photo.bgr, photo.depth), ZEB_OK);
    EXPECT_TRUE(preview(1.4f) == classic.preview);
}

INSTANTIATE_TEST_SUITE_P(TwoPlanes, DepthEdgeShapes, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeb::test
