#include "demo_scene.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace zeb::tools {

namespace {

// Disparity codes of the scene's layers: the wall and its lights far away, the chart in the
// middle, the leaves and the ball close to the lens. The floor runs from the wall toward the
// viewer.
constexpr int kDepthWall = 18;
constexpr int kDepthFloorNear = 200;
constexpr int kDepthChart = 128;
constexpr int kDepthLeaves = 215;
constexpr int kDepthBall = 240;

constexpr double kHorizon = 0.62;  // where the floor meets the wall
constexpr uint64_t kSeed = 0x5eb2e0c05ULL;

// Maps fractions of the picture to pixels; lengths are fractions of the width.
struct Frame {
    cv::Size size;
    cv::Point at(double u, double v) const {
        return cv::Point(static_cast<int>(std::lround(u * size.width)),
                         static_cast<int>(std::lround(v * size.height)));
    }
    int len(double f) const { return std::max(1, static_cast<int>(std::lround(f * size.width))); }
    double scale() const { return size.width / 1920.0; }
};

double hash01(int i) {
    uint32_t x = static_cast<uint32_t>(i) * 2654435761u + 0x9e3779b9u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return (x & 0xffffff) / static_cast<double>(0x1000000);
}

uchar clamp8(double v) { return cv::saturate_cast<uchar>(v); }

void paintWall(cv::Mat& photo, cv::RNG& rng) {
    const Frame f{photo.size()};
    // Low-frequency blotches: a dim room behind the scene.
    cv::Mat blotch(12, 16, CV_32F);
    rng.fill(blotch, cv::RNG::UNIFORM, -1.0, 1.0);
    cv::resize(blotch, blotch, f.size, 0, 0, cv::INTER_CUBIC);
    const int horizon = f.at(0, kHorizon).y;
    for (int y = 0; y < horizon; ++y) {
        const double t = static_cast<double>(y) / horizon;
        const float* b = blotch.ptr<float>(y);
        cv::Vec3b* row = photo.ptr<cv::Vec3b>(y);
        for (int x = 0; x < f.size.width; ++x) {
            const double n = 10.0 * b[x];
            row[x] = cv::Vec3b(clamp8(48 + 22 * t + n), clamp8(24 + 26 * t + n),
                               clamp8(16 + 22 * t + n));
        }
    }
}

struct Light {
    cv::Point2d centre;  // fractions
    double radius;       // fraction of the width
    cv::Vec3d colour;    // BGR
    double white;        // how far the core is washed out toward white
};

// String lights hanging across the wall and scattered city lights seen through it.
std::vector<Light> makeLights(cv::RNG& rng) {
    std::vector<Light> lights;
    const cv::Vec3d warm(70, 185, 255);
    for (int s = 0; s < 2; ++s) {
        const double v0 = s == 0 ? 0.06 : 0.30;
        const double v1 = s == 0 ? 0.13 : 0.24;
        const double sag = s == 0 ? 0.10 : 0.08;
        for (double u = 0.015 + 0.012 * s; u < 1.0; u += 0.034) {
            const double v = v0 + (v1 - v0) * u + sag * 4.0 * u * (1.0 - u);
            lights.push_back({{u, v}, 0.0045, warm, 0.45});
        }
    }
    const cv::Vec3d palette[] = {{210, 235, 255}, {60, 150, 255},  {255, 185, 110},
                                 {90, 90, 255},   {160, 255, 170}, {255, 120, 220}};
    for (int i = 0; i < 34; ++i) {
        const double u = rng.uniform(0.0, 1.0);
        const double v = rng.uniform(0.36, 0.58);
        lights.push_back({{u, v}, rng.uniform(0.0035, 0.0065), palette[i % 6], 0.2});
    }
    // A light just outside the chart's border would sit inside the sharp margin around the
    // focus plane; the chart hides whatever is behind it anyway.
    const auto nearChart = [](const Light& l) {
        return l.centre.x > 0.28 && l.centre.x < 0.62 && l.centre.y > 0.16 && l.centre.y < 0.74;
    };
    lights.erase(std::remove_if(lights.begin(), lights.end(), nearChart), lights.end());
    return lights;
}

void paintLights(cv::Mat& photo, const std::vector<Light>& lights) {
    const Frame f{photo.size()};
    // The glow is wide and soft: drawn and blurred at a quarter of the size, then enlarged.
    const Frame small{cv::Size(f.size.width / 4, f.size.height / 4)};
    cv::Mat glow = cv::Mat::zeros(small.size, CV_32FC3);
    cv::Mat core = cv::Mat::zeros(f.size, CV_32FC3);
    cv::Mat coverage = cv::Mat::zeros(f.size, CV_32FC1);
    for (const Light& l : lights) {
        const int r = f.len(l.radius);
        cv::circle(glow, small.at(l.centre.x, l.centre.y), std::max(1, r / 2),
                   cv::Scalar(l.colour[0], l.colour[1], l.colour[2]), cv::FILLED, cv::LINE_AA);
        // The core is brighter than the glow and clips in its strongest channel, as a light in a
        // photograph does.
        const cv::Vec3d hot = l.white * cv::Vec3d(255, 255, 255) + (1.0 - l.white) * l.colour;
        const cv::Point c = f.at(l.centre.x, l.centre.y);
        cv::circle(core, c, r, cv::Scalar(hot[0], hot[1], hot[2]), cv::FILLED, cv::LINE_AA);
        cv::circle(coverage, c, r, cv::Scalar(1.0), cv::FILLED, cv::LINE_AA);
    }
    cv::GaussianBlur(glow, glow, cv::Size(0, 0), small.len(0.005));
    cv::resize(glow, glow, f.size, 0, 0, cv::INTER_LINEAR);
    cv::Mat lit;
    photo.convertTo(lit, CV_32FC3);
    lit += 0.6 * glow;
    cv::Mat coverage3;
    cv::cvtColor(coverage, coverage3, cv::COLOR_GRAY2BGR);
    lit = lit.mul(cv::Scalar::all(1.0) - coverage3) + core.mul(coverage3);
    lit.convertTo(photo, CV_8UC3);
}

// Wooden planks running away from the viewer toward a vanishing point above the horizon.
void paintFloor(cv::Mat& photo, cv::RNG& rng) {
    const Frame f{photo.size()};
    const double vpU = 0.5;
    const double vpV = 0.30;
    const double plank = 0.11;  // plank width at the bottom edge, fraction of the width
    cv::Mat grain(f.size.height / 8 + 1, f.size.width / 2 + 1, CV_32F);
    rng.fill(grain, cv::RNG::NORMAL, 0.0, 1.0);
    cv::GaussianBlur(grain, grain, cv::Size(0, 0), 6.0, 0.6);
    cv::resize(grain, grain, f.size, 0, 0, cv::INTER_LINEAR);
    const int top = f.at(0, kHorizon).y;
    for (int y = top; y < f.size.height; ++y) {
        const double v = static_cast<double>(y) / f.size.height;
        const double dv = v - vpV;
        const double near = (v - kHorizon) / (1.0 - kHorizon);
        const float* g = grain.ptr<float>(y);
        cv::Vec3b* row = photo.ptr<cv::Vec3b>(y);
        for (int x = 0; x < f.size.width; ++x) {
            const double u = static_cast<double>(x) / f.size.width;
            // Where this floor point's plank line meets the bottom edge.
            const double bottomU = vpU + (u - vpU) * (1.0 - vpV) / dv;
            const double across = bottomU / plank + 20.0;
            const int index = static_cast<int>(std::floor(across));
            const double frac = across - index;
            const double along = 0.35 / dv + 1.7 * hash01(index);
            const double joint = along - std::floor(along);
            const double gapWidth = 0.035;
            const double tone = 0.78 + 0.38 * hash01(index * 7 + 3) + 0.05 * g[x];
            double shade = 0.55 + 0.45 * near;
            if (frac < gapWidth || joint < 0.012 / dv * 0.3) shade *= 0.35;
            const double streak = 0.08 * std::sin(frac * 40.0 + 6.0 * hash01(index)) * g[x];
            const double k = tone * shade * (1.0 + streak);
            row[x] = cv::Vec3b(clamp8(46 * k), clamp8(92 * k), clamp8(150 * k));
        }
    }
}

void fillMask(const cv::Mat& mask, cv::Mat& photo, const cv::Mat& texture) {
    texture.copyTo(photo, mask);
}

// The chart: a framed board with a Siemens star, colour patches, text and bars.
cv::Mat chartMask(const Frame& f) {
    cv::Mat mask = cv::Mat::zeros(f.size, CV_8UC1);
    cv::rectangle(mask, f.at(0.30, 0.20), f.at(0.60, 0.70), cv::Scalar(255), cv::FILLED);
    const int leg = f.len(0.011);
    cv::line(mask, f.at(0.33, 0.69), f.at(0.305, 0.85), cv::Scalar(255), leg);
    cv::line(mask, f.at(0.57, 0.69), f.at(0.595, 0.85), cv::Scalar(255), leg);
    return mask;
}

void paintChart(cv::Mat& photo, cv::RNG& rng) {
    const Frame f{photo.size()};
    const double s = f.scale();
    cv::Mat tex(f.size, CV_8UC3, cv::Scalar(34, 62, 96));  // dark wood of frame and legs
    const cv::Scalar paper(222, 236, 242);
    const cv::Scalar ink(30, 26, 24);
    cv::rectangle(tex, f.at(0.31, 0.215), f.at(0.59, 0.685), paper, cv::FILLED);

    // Siemens star.
    const cv::Point centre = f.at(0.43, 0.44);
    const double radius = 0.075 * f.size.width;
    const int spokes = 24;
    for (int i = 0; i < spokes; ++i) {
        const double a0 = 2.0 * CV_PI * i / spokes;
        const double a1 = 2.0 * CV_PI * (i + 0.5) / spokes;
        std::vector<cv::Point> tri;
        tri.push_back(centre);
        for (int k = 0; k <= 8; ++k) {
            const double a = a0 + (a1 - a0) * k / 8.0;
            tri.emplace_back(centre.x + static_cast<int>(radius * std::cos(a)),
                             centre.y + static_cast<int>(radius * std::sin(a)));
        }
        cv::fillPoly(tex, std::vector<std::vector<cv::Point>>{tri}, ink, cv::LINE_AA);
    }
    cv::circle(tex, centre, static_cast<int>(radius), ink, std::max(1, f.len(0.0015)), cv::LINE_AA);

    // Colour patches.
    const cv::Scalar patches[] = {{60, 60, 200},  {60, 170, 70},   {190, 90, 40},  {40, 200, 230},
                                  {170, 60, 170}, {200, 190, 60},  {90, 130, 200}, {120, 120, 120},
                                  {40, 90, 160},  {230, 230, 230}, {60, 60, 60},   {140, 200, 120}};
    for (int i = 0; i < 12; ++i) {
        const double u = 0.525 + 0.033 * (i % 2);
        const double v = 0.315 + 0.042 * (i / 2);
        cv::rectangle(tex, f.at(u, v), f.at(u + 0.028, v + 0.036), patches[i], cv::FILLED);
    }

    cv::putText(tex, "zebrefocus", f.at(0.325, 0.285), cv::FONT_HERSHEY_DUPLEX, 1.75 * s, ink,
                std::max(1, static_cast<int>(std::lround(2.5 * s))), cv::LINE_AA);
    const char* lines[] = {"The quick brown fox jumps over the lazy dog.",
                           "Sharp where it is focused, soft where it is not.",
                           "f/1.0  f/1.4  f/2.0  f/2.8  f/4.0  f/16"};
    for (int i = 0; i < 3; ++i) {
        cv::putText(tex, lines[i], f.at(0.322, 0.585 + 0.027 * i), cv::FONT_HERSHEY_SIMPLEX,
                    0.62 * s, ink, std::max(1, static_cast<int>(std::lround(1.2 * s))),
                    cv::LINE_AA);
    }
    // Bars that get finer to the right.
    double u = 0.322;
    for (int i = 0; u < 0.58; ++i) {
        const double w = 0.006 / (1.0 + 0.12 * i);
        cv::rectangle(tex, f.at(u, 0.655), f.at(u + w, 0.675), ink, cv::FILLED);
        u += 2.0 * w;
    }
    cv::Mat paperNoise(f.size, CV_8UC3);
    rng.fill(paperNoise, cv::RNG::UNIFORM, 0, 6);
    tex -= paperNoise;
    fillMask(chartMask(f), photo, tex);
}

cv::Mat leavesMask(const Frame& f) {
    cv::Mat mask = cv::Mat::zeros(f.size, CV_8UC1);
    const double angles[] = {-35.0, -70.0, -8.0};
    for (double a : angles) {
        cv::ellipse(mask, f.at(0.88, 0.95), cv::Size(f.len(0.13), f.len(0.035)), a, 0, 360,
                    cv::Scalar(255), cv::FILLED);
    }
    return mask;
}

void paintLeaves(cv::Mat& photo) {
    const Frame f{photo.size()};
    cv::Mat tex(f.size, CV_8UC3, cv::Scalar(40, 120, 50));
    const double angles[] = {-35.0, -70.0, -8.0};
    const cv::Scalar shades[] = {{40, 130, 55}, {30, 100, 40}, {60, 160, 80}};
    for (int i = 0; i < 3; ++i) {
        const cv::Point c = f.at(0.88, 0.95);
        cv::ellipse(tex, c, cv::Size(f.len(0.13), f.len(0.035)), angles[i], 0, 360, shades[i],
                    cv::FILLED, cv::LINE_AA);
        const double a = angles[i] * CV_PI / 180.0;
        const int r = f.len(0.13);
        const cv::Point tip(c.x + static_cast<int>(r * std::cos(a)),
                            c.y + static_cast<int>(r * std::sin(a)));
        cv::line(tex, c, tip, cv::Scalar(120, 210, 160), f.len(0.002), cv::LINE_AA);
        for (int k = 1; k < 6; ++k) {
            const cv::Point p(c.x + static_cast<int>(r * k / 6.0 * std::cos(a)),
                              c.y + static_cast<int>(r * k / 6.0 * std::sin(a)));
            const double side = a + 0.7;
            const cv::Point q(p.x + static_cast<int>(f.len(0.025) * std::cos(side)),
                              p.y + static_cast<int>(f.len(0.025) * std::sin(side)));
            cv::line(tex, p, q, cv::Scalar(90, 180, 120), f.len(0.0012), cv::LINE_AA);
        }
    }
    fillMask(leavesMask(f), photo, tex);
}

constexpr double kBallU = 0.14;
constexpr double kBallV = 0.86;
constexpr double kBallR = 0.085;  // fraction of the width

// A red ball lit from the upper left, speckled, with a highlight: the nearest object.
void paintBall(cv::Mat& photo, cv::Mat& depthFull, cv::RNG& rng) {
    const Frame f{photo.size()};
    const cv::Point c = f.at(kBallU, kBallV);
    const double r = kBallR * f.size.width;
    std::vector<cv::Point3d> specks;
    for (int i = 0; i < 160; ++i) {
        specks.emplace_back(rng.uniform(-1.0, 1.0), rng.uniform(-1.0, 1.0),
                            rng.uniform(0.006, 0.016));
    }
    const cv::Vec3d light = cv::normalize(cv::Vec3d(-0.5, -0.6, 0.62));
    const int y0 = std::max(0, static_cast<int>(c.y - r));
    const int y1 = std::min(f.size.height - 1, static_cast<int>(c.y + r));
    for (int y = y0; y <= y1; ++y) {
        for (int x = std::max(0, static_cast<int>(c.x - r));
             x <= std::min(f.size.width - 1, static_cast<int>(c.x + r)); ++x) {
            const double nx = (x - c.x) / r;
            const double ny = (y - c.y) / r;
            const double rr = nx * nx + ny * ny;
            if (rr > 1.0) continue;
            const double nz = std::sqrt(1.0 - rr);
            const cv::Vec3d n(nx, ny, nz);
            const double diffuse = std::max(0.0, n.dot(light));
            double specular = std::pow(
                std::max(0.0, cv::Vec3d(0, 0, 1).dot(2.0 * n.dot(light) * n - light)), 40.0);
            double speck = 0.0;
            for (const cv::Point3d& p : specks) {
                const double dx = nx - p.x;
                const double dy = ny - p.y;
                if (dx * dx + dy * dy < p.z * p.z * 4.0) speck = 1.0;
            }
            const double k = 0.22 + 0.85 * diffuse;
            cv::Vec3d colour(30 * k, 40 * k, 205 * k);
            if (speck > 0) colour = cv::Vec3d(70 * k, 190 * k, 235 * k);
            colour += cv::Vec3d(255, 255, 255) * specular;
            photo.at<cv::Vec3b>(y, x) =
                cv::Vec3b(clamp8(colour[0]), clamp8(colour[1]), clamp8(colour[2]));
            depthFull.at<uchar>(y, x) = clamp8(kDepthBall - 12 + 12 * nz);
        }
    }
}

}  // namespace

DemoScene makeDemoScene(cv::Size photoSize, cv::Size depthSize) {
    cv::RNG rng(kSeed);
    const Frame f{photoSize};
    cv::Mat photo(photoSize, CV_8UC3, cv::Scalar(0, 0, 0));
    // The disparity is drawn at the photograph's size and reduced by area averaging, which gives
    // the soft object borders of a depth map from stereo matching.
    cv::Mat depthFull(photoSize, CV_8UC1, cv::Scalar(kDepthWall));

    paintWall(photo, rng);
    paintLights(photo, makeLights(rng));

    paintFloor(photo, rng);
    const int horizon = f.at(0, kHorizon).y;
    for (int y = horizon; y < photoSize.height; ++y) {
        const double near = (static_cast<double>(y) / photoSize.height - kHorizon) / (1 - kHorizon);
        depthFull.row(y).setTo(kDepthWall + near * (kDepthFloorNear - kDepthWall));
    }

    paintChart(photo, rng);
    depthFull.setTo(kDepthChart, chartMask(f));
    paintLeaves(photo);
    depthFull.setTo(kDepthLeaves, leavesMask(f));
    paintBall(photo, depthFull, rng);

    // Sensor noise.
    cv::Mat noise(photoSize, CV_16SC3);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 2.0);
    cv::Mat photo16;
    photo.convertTo(photo16, CV_16SC3);
    photo16 += noise;
    photo16.convertTo(photo, CV_8UC3);

    DemoScene scene;
    scene.photo = photo;
    cv::resize(depthFull, scene.depth, depthSize, 0, 0, cv::INTER_AREA);
    return scene;
}

}  // namespace zeb::tools
