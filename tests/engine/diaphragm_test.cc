// The diaphragm images: the built-in nonagon's geometry, radial profile, rim and fringe, and the
// irises the generator makes for other shapes.
#include "engine/diaphragm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "support/outline.h"

namespace zeb {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Every call wraps the same bytes, made once, as a 256 x 256 single-channel 8-bit image.
TEST(DiaphragmTest, IsOneImageMadeOnce) {
    const cv::Mat first = builtInDiaphragm();
    EXPECT_EQ(first.size(), cv::Size(256, 256));
    EXPECT_EQ(first.type(), CV_8UC1);
    EXPECT_EQ(builtInDiaphragm().data, first.data);
}

// Solid part (64 and more) spans rows 5 to 254 and columns 4 to 253; the brightest value is 247;
// about three quarters of the pixels let light through.
TEST(DiaphragmTest, SolidSpanPeakAndOpenShare) {
    const cv::Mat d = builtInDiaphragm();
    cv::Mat solid = d >= 64;
    cv::Mat points;
    cv::findNonZero(solid, points);
    const cv::Rect span = cv::boundingRect(points);
    EXPECT_EQ(span.y, 5);
    EXPECT_EQ(span.y + span.height - 1, 254);
    EXPECT_EQ(span.x, 4);
    EXPECT_EQ(span.x + span.width - 1, 253);
    double lo, hi;
    cv::minMaxLoc(d, &lo, &hi);
    EXPECT_EQ(hi, 247.0);
    const double open = cv::countNonZero(d) / 65536.0;
    EXPECT_GT(open, 0.70);
    EXPECT_LT(open, 0.78);
}

// Along each corner direction 5 + 40 k degrees the aperture reaches about 127 pixels from the
// centre; midway between two corners only the apothem, 127 cos 20 ~ 119.
TEST(DiaphragmTest, CornersAtFortyDegreeSteps) {
    const cv::Mat d = builtInDiaphragm();
    auto reach = [&](double degrees) {
        const double a = degrees * kPi / 180.0;
        double last = 0.0;
        for (double r = 0.0; r < 140.0; r += 0.25) {
            const int col = static_cast<int>(std::lround(127.5 + r * std::cos(a)));
            const int row = static_cast<int>(std::lround(127.5 + r * std::sin(a)));
            if (col < 0 || row < 0 || col > 255 || row > 255) break;
            if (d.at<uchar>(row, col) >= 64) last = r;
        }
        return last;
    };
    for (int k = 0; k < 9; ++k) {
        EXPECT_NEAR(reach(5.0 + 40.0 * k), 126.0, 2.5) << "corner " << k;
        EXPECT_NEAR(reach(25.0 + 40.0 * k), 119.0, 2.0) << "side " << k;
    }
    // The listed corner pixels lie on the solid part or right at its edge.
    const cv::Point corners[] = {{253, 138}, {217, 217}, {137, 254}, {54, 232}, {4, 160},
                                 {12, 74},   {73, 13},   {159, 5},   {231, 55}};
    for (const cv::Point& p : corners) {
        cv::Mat around = d(cv::Rect(p.x - 1, p.y - 1, 3, 3) & cv::Rect(0, 0, 256, 256));
        double lo, hi;
        cv::minMaxLoc(around, &lo, &hi);
        EXPECT_GE(hi, 64.0) << p;
    }
}

// Mean value on circles of radius r, away from the rim: the profile within a unit or two.
TEST(DiaphragmTest, RadialProfileRisesTowardsTheBlades) {
    const cv::Mat d = builtInDiaphragm();
    const double radius[] = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110};
    const double value[] = {125, 125, 125, 126, 127, 130, 134, 141, 149, 159, 170, 183};
    for (size_t i = 0; i < std::size(radius); ++i) {
        double sum = 0.0;
        for (int a = 0; a < 360; ++a) {
            const double t = a * kPi / 180.0;
            const int col = static_cast<int>(std::lround(126.85 + radius[i] * std::cos(t)));
            const int row = static_cast<int>(std::lround(127.5 + radius[i] * std::sin(t)));
            sum += d.at<uchar>(row, col);
        }
        EXPECT_NEAR(sum / 360.0, value[i], 1.5) << "r = " << radius[i];
    }
}

TEST(DiaphragmTest, RowThroughTheCentre) {
    const uchar* row = builtInDiaphragm().ptr<uchar>(128);
    for (int c = 0; c <= 6; ++c) EXPECT_EQ(row[c], c == 2 ? 1 : 0) << "column " << c;
    EXPECT_NEAR(row[7], 112, 8);
    const int left[] = {239, 232, 224, 214, 206, 199, 192, 187, 184, 182, 181, 179, 178};
    for (int i = 0; i < 13; ++i) EXPECT_NEAR(row[8 + i], left[i], 2) << "column " << 8 + i;
    for (int c = 100; c <= 150; ++c) EXPECT_NEAR(row[c], 125.5, 1) << "column " << c;
    const int right[] = {201, 206, 213, 222, 230, 236, 238};
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(row[244 + i], right[i], 2) << "column " << 244 + i;
    EXPECT_NEAR(row[251], 10, 4);
    for (int c = 252; c <= 255; ++c) EXPECT_EQ(row[c], 0) << "column " << c;
}

// The rim: on every side the value climbs above 200 within the last 9 pixels, peaks between 234
// and 247 and falls to 0 within two pixels; outside only a faint fringe of 1 within 9 pixels.
TEST(DiaphragmTest, BrightRimAndFaintFringe) {
    const cv::Mat d = builtInDiaphragm();
    for (int k = 0; k < 9; ++k) {
        const double a = (25.0 + 40.0 * k) * kPi / 180.0;
        int peak = 0;
        double peakAt = 0.0, firstAbove200 = -1.0, lastOpen = 0.0;
        for (double r = 100.0; r < 128.0; r += 0.5) {
            const int col = static_cast<int>(std::lround(126.85 + r * std::cos(a)));
            const int row = static_cast<int>(std::lround(127.5 + r * std::sin(a)));
            const int v = d.at<uchar>(row, col);
            if (v > 200 && firstAbove200 < 0) firstAbove200 = r;
            if (v > peak) peak = v, peakAt = r;
            if (v > 1) lastOpen = r;
        }
        EXPECT_GE(peak, 234) << "side " << k;
        EXPECT_LE(peak, 247) << "side " << k;
        EXPECT_GE(lastOpen - firstAbove200, 4.0) << "side " << k;
        EXPECT_LE(lastOpen - firstAbove200, 9.5) << "side " << k;
        EXPECT_LE(lastOpen - peakAt, 2.0) << "side " << k;
    }
    const int ones = cv::countNonZero(d == 1);
    EXPECT_GT(ones, 450);
    EXPECT_LT(ones, 700);
    // Every value-1 pixel is within 9 pixels (+ rounding) of the solid part.
    cv::Mat solid = d >= 64, dilated;
    cv::dilate(solid, dilated, cv::Mat::ones(21, 21, CV_8U));
    EXPECT_EQ(cv::countNonZero((d == 1) & ~dilated), 0);
}

cv::Mat made(const ApertureShape& shape) {
    cv::Mat image(kDiaphragmSize, kDiaphragmSize, CV_8UC1, cv::Scalar(77));
    makeDiaphragm(shape, image.data);
    return image;
}

const cv::Point2d kCentre(126.85, 127.5);

// The nine-bladed image as the library has always made it, kept in the test tree.
TEST(DiaphragmTest, DefaultShapeGivesTheReferenceBytes) {
    const cv::Mat reference = cv::imread(
        std::string(ZEB_ENGINE_TEST_DATA) + "/nine_blade_diaphragm.png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(reference.type(), CV_8UC1);
    ASSERT_EQ(reference.size(), cv::Size(kDiaphragmSize, kDiaphragmSize));
    EXPECT_EQ(cv::countNonZero(builtInDiaphragm() != reference), 0);
    EXPECT_EQ(cv::countNonZero(made(ApertureShape()) != reference), 0);
}

struct ShapeCase {
    int blades;
    double rotation;
};

// The outline of each iris: its strongest harmonic is the blade count, its corners point at
// 5 degrees plus the rotation, reach 127 pixels, and the sides the apothem 127 cos(180 / n).
// Every iris keeps the profile and the bright rim of the built-in one.
TEST(DiaphragmTest, BladeCountAndRotationShapeTheOutline) {
    const ShapeCase cases[] = {{5, 18.0}, {5, -18.0}, {6, 0.0},    {7, 100.0},
                               {8, -7.5}, {12, 3.0},  {16, 360.0}, {16, 11.25}};
    for (const ShapeCase& c : cases) {
        ApertureShape shape;
        shape.blades = c.blades;
        shape.rotation = c.rotation;
        const cv::Mat image = made(shape);
        const test::Outline outline(image, kCentre, 63, 140.0);
        const std::string name =
            std::to_string(c.blades) + " blades at " + std::to_string(c.rotation);
        EXPECT_EQ(outline.strongest(40), c.blades) << name;
        const double corner = ApertureShape::kFirstCorner + c.rotation;
        EXPECT_LT(test::directionError(outline.peakDirection(c.blades), corner, c.blades), 0.5)
            << name << ": corner at " << outline.peakDirection(c.blades);
        const double apothem = 127.0 * std::cos(CV_PI / c.blades);
        double lo, hi;
        cv::minMaxLoc(image, &lo, &hi);
        EXPECT_EQ(hi, 247.0) << name;
        EXPECT_NEAR(image.at<uchar>(128, 127), 125, 1) << name;
        for (int k = 0; k < c.blades; ++k) {
            const double a = corner + 360.0 * k / c.blades;
            EXPECT_NEAR(outline.reach(static_cast<int>(std::lround(a))), 126.0, 2.0) << name;
            const double side = a + 180.0 / c.blades;
            EXPECT_NEAR(outline.reach(static_cast<int>(std::lround(side))), apothem, 1.5) << name;
            // Two pixels inside the middle of each side: the rim.
            const double t = side * CV_PI / 180.0;
            const cv::Point rim(cvRound(kCentre.x + (apothem - 2) * std::cos(t)),
                                cvRound(kCentre.y + (apothem - 2) * std::sin(t)));
            EXPECT_GT(image.at<uchar>(rim), 200) << name << ": rim at " << rim;
        }
    }
}

// Rounded blades bow outwards between the corners, which stay put; at roundness 1 and for the
// circle the outline is the circle through the corners, with a single rim all round.
TEST(DiaphragmTest, RoundnessBowsTheBladesIntoACircle) {
    double previous = 1e9;
    for (double roundness : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        ApertureShape shape;
        shape.blades = 6;
        shape.roundness = roundness;
        const test::Outline outline(made(shape), kCentre, 63, 140.0);
        EXPECT_LT(outline.harmonic(6), previous) << "roundness " << roundness;
        previous = outline.harmonic(6);
        const double apothem = 127.0 * std::cos(CV_PI / 6);
        for (int k = 0; k < 6; ++k) {
            EXPECT_NEAR(outline.reach(5 + 60 * k), 126.0, 1.5) << "roundness " << roundness;
            EXPECT_NEAR(outline.reach(35 + 60 * k), apothem + roundness * (127.0 - apothem), 1.5)
                << "roundness " << roundness;
        }
    }
    ApertureShape round;
    round.blades = 6;
    round.roundness = 1.0;
    ApertureShape circle;
    circle.blades = ApertureShape::kCircle;
    circle.rotation = 40.0;
    const cv::Mat roundImage = made(round);
    EXPECT_EQ(cv::countNonZero(roundImage != made(circle)), 0);
    const test::Outline outline(roundImage, kCentre, 63, 140.0);
    for (int a = 0; a < 360; ++a) EXPECT_NEAR(outline.reach(a), 126.5, 1.5) << a << " degrees";
    double lo, hi;
    cv::minMaxLoc(roundImage, &lo, &hi);
    EXPECT_LE(hi, 247.0);
    EXPECT_GT(hi, 200.0);
}

}  // namespace
}  // namespace zeb
