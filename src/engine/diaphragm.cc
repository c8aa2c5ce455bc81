// Generator of the diaphragm images: a regular polygon of blades (or a circle) whose transmission
// rises towards a bright rim. Pixel (row r, column c) is evaluated at its centre (x = c, y = r);
// angles run from the direction of increasing column towards increasing row.
#include "engine/diaphragm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/core/utility.hpp>

namespace zeb {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Centre of the aperture: half a pixel left of the image centre in x, as measured on the
// reference aperture the built-in image reproduces.
constexpr double kCentreX = 126.85;
constexpr double kCentreY = 127.5;
// Distance of the corners from the centre.
constexpr double kCircumradius = 127.0;
// Largest transmission anywhere in the image.
constexpr double kPeak = 247.0;

// Transmission of the open aperture against the distance from the centre (pixels): flat in the
// middle and rising towards the blades, like the vignetted pupil of a fast lens. Linear between
// the samples and flat beyond them.
constexpr std::array<double, 11> kProfileRadius = {20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
constexpr std::array<double, 11> kProfileValue = {125, 126, 127, 130, 134, 141,
                                                  149, 159, 170, 183, 195};

// Extra brightness of the rim against the depth inside a side (pixels 0, 1, ... 9). The nearest
// blade adds its rim in full and the second nearest a quarter of its own, so the corners, close
// to two blades, are the brightest spots.
constexpr std::array<double, 10> kRimBoost = {44, 44, 38.5, 31.5, 23.5, 16.5, 10.5, 5.5, 2, 0};
constexpr double kSecondRimShare = 0.25;
// Depth inside every side from which on the rim adds nothing.
constexpr double kRimDepth = static_cast<double>(kRimBoost.size() - 1);

// Stray light: value 1 on a sparse lattice of one pixel in ten within this distance outside the
// sides.
constexpr double kFringeWidth = 9.0;
constexpr int kFringeModulus = 10;
constexpr int kFringeResidue = 2;

double profile(double r) {
    if (r <= kProfileRadius.front()) return kProfileValue.front();
    for (size_t i = 1; i < kProfileRadius.size(); ++i) {
        if (r <= kProfileRadius[i]) {
            const double t =
                (r - kProfileRadius[i - 1]) / (kProfileRadius[i] - kProfileRadius[i - 1]);
            return kProfileValue[i - 1] + t * (kProfileValue[i] - kProfileValue[i - 1]);
        }
    }
    return kProfileValue.back();
}

double rimBoost(double depthInside) {
    if (depthInside < -0.5) return 0.0;
    const double d = std::max(0.0, depthInside);
    const size_t i = static_cast<size_t>(d);
    if (i + 1 >= kRimBoost.size()) return 0.0;
    const double t = d - static_cast<double>(i);
    return kRimBoost[i] + t * (kRimBoost[i + 1] - kRimBoost[i]);
}

// The sides of one iris. A rounded blade bows outwards: its signed distance is blended with the
// circle's through the corners, so that roundness 1 leaves the circle and only one rim.
struct Iris {
    explicit Iris(const ApertureShape& shape)
        : sides(shape.blades == ApertureShape::kCircle ? 1 : shape.blades),
          roundness(shape.blades == ApertureShape::kCircle ? 1.0 : shape.roundness),
          apothem(kCircumradius * std::cos(kPi / sides)),
          secondRimShare(kSecondRimShare * (1.0 - roundness)) {
        // Outward normals of the sides, each midway between two corners.
        for (int k = 0; k < sides; ++k) {
            const double angle =
                (ApertureShape::kFirstCorner + shape.rotation + (k + 0.5) * 360.0 / sides) * kPi /
                180.0;
            nx[k] = std::cos(angle);
            ny[k] = std::sin(angle);
        }
    }
    int sides;
    double roundness;
    double apothem;
    double secondRimShare;
    double nx[ApertureShape::kMaxBlades];
    double ny[ApertureShape::kMaxBlades];
};

unsigned char pixelValue(const Iris& iris, int row, int col) {
    const double x = col - kCentreX;
    const double y = row - kCentreY;
    const double r = std::hypot(x, y);
    // Deep inside every side: no rim, full coverage.
    if (iris.apothem - r >= kRimDepth) {
        return static_cast<unsigned char>(std::round(std::min(kPeak, profile(r))));
    }
    // Signed distance outside the iris (negative inside), as the largest distance beyond any
    // side.
    double outside = -1e9;
    double rim1 = 0.0;  // the two largest rim boosts
    double rim2 = 0.0;
    for (int k = 0; k < iris.sides; ++k) {
        double beyond = x * iris.nx[k] + y * iris.ny[k] - iris.apothem;
        if (iris.roundness > 0.0) {
            beyond = (1.0 - iris.roundness) * beyond + iris.roundness * (r - kCircumradius);
        }
        outside = std::max(outside, beyond);
        if (-beyond >= kRimDepth) continue;
        const double boost = rimBoost(-beyond);
        if (boost > rim1) {
            rim2 = rim1;
            rim1 = boost;
        } else if (boost > rim2) {
            rim2 = boost;
        }
    }
    const double rim = rim1 + iris.secondRimShare * rim2;
    // Share of the pixel covered by the iris: a one-pixel ramp across the boundary.
    const double coverage = std::clamp(0.5 - outside, 0.0, 1.0);
    double value = 0.0;
    if (coverage > 0.0) {
        const double open = std::min(kPeak, profile(r) + rim);
        value = std::round(open * coverage);
    }
    if (value == 0.0 && outside > 1.5 && outside <= kFringeWidth &&
        (7 * row + 3 * col) % kFringeModulus == kFringeResidue) {
        value = 1.0;
    }
    return static_cast<unsigned char>(value);
}

void generateRows(const Iris& iris, unsigned char* image, int rowBegin, int rowEnd) {
    for (int row = rowBegin; row < rowEnd; ++row) {
        unsigned char* line = image + static_cast<size_t>(row) * kDiaphragmSize;
        for (int col = 0; col < kDiaphragmSize; ++col) line[col] = pixelValue(iris, row, col);
    }
}

using Image = std::array<unsigned char, kDiaphragmSize * kDiaphragmSize>;

}  // namespace

cv::Mat builtInDiaphragm() {
    static Image image = [] {
        Image made{};
        // On the calling thread, without OpenCV's workers: the first call may come from a static
        // initialiser.
        generateRows(Iris(ApertureShape()), made.data(), 0, kDiaphragmSize);
        return made;
    }();
    return cv::Mat(kDiaphragmSize, kDiaphragmSize, CV_8UC1, image.data());
}

void makeDiaphragm(const ApertureShape& shape, unsigned char* image) {
    const Iris iris(shape);
    cv::parallel_for_(cv::Range(0, kDiaphragmSize), [&](const cv::Range& rows) {
        generateRows(iris, image, rows.start, rows.end);
    });
}

}  // namespace zeb
