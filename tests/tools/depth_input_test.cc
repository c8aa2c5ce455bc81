// How zeb-refocus prepares a depth map: the working resolution it chooses, the filling of the
// stereo matcher's holes, and the checks of maps as photographers have them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <opencv2/imgproc.hpp>
#include <string>
#include <utility>
#include <vector>

#include "depth_input.h"
#include "depth_map.h"
#include "stereo_depth.h"
#include "zeb/limits.h"

namespace {

using zeb::tools::planDepth;

struct PlanCase {
    const char* name;
    cv::Size photo;
    cv::Size depth;
    double workScale;
    cv::Size expected;
    int interpolation;
};

class DepthPlanTest : public testing::TestWithParam<PlanCase> {};

TEST_P(DepthPlanTest, ChoosesTheWorkingResolution) {
    const PlanCase& c = GetParam();
    const zeb::tools::DepthPlan plan = planDepth(c.photo, c.depth, c.workScale);
    ASSERT_TRUE(plan.usable) << plan.note;
    EXPECT_EQ(plan.size, c.expected) << plan.note;
    if (plan.size != c.depth) {
        EXPECT_EQ(plan.interpolation, c.interpolation) << plan.note;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DepthPlanTest,
    testing::Values(
        // A full-size map is area-averaged to a quarter; 277.5 rounds up.
        PlanCase{"full_size", {1282, 1110}, {1282, 1110}, 0.25, {321, 278}, cv::INTER_AREA},
        // A map at or below the working size is used as it is.
        PlanCase{"quarter", {4160, 3120}, {1040, 780}, 0.25, {1040, 780}, 0},
        PlanCase{"smaller", {4160, 3120}, {520, 390}, 0.25, {520, 390}, 0},
        // Work scale 1 keeps the given size.
        PlanCase{"scale_one", {1282, 1110}, {1282, 1110}, 1.0, {1282, 1110}, 0},
        PlanCase{"half", {1282, 1110}, {1282, 1110}, 0.5, {641, 555}, cv::INTER_AREA},
        // Another aspect ratio: nearest neighbour to the photograph's, at most the working height.
        PlanCase{"aspect", {1282, 1110}, {480, 360}, 0.25, {321, 278}, cv::INTER_NEAREST},
        PlanCase{"aspect_small", {1282, 1110}, {160, 120}, 0.25, {139, 120}, cv::INTER_NEAREST},
        // Never below the engine's 4 x 4.
        PlanCase{"tiny_photo", {8, 8}, {8, 8}, 0.25, {4, 4}, cv::INTER_AREA},
        // Beyond the default init's blur buffers the map shrinks until it fits.
        PlanCase{"too_large", {8000, 6000}, {8000, 6000}, 1.0, {2256, 1692}, cv::INTER_AREA},
        // A map of fewer than 4 rows is enlarged to 4, the width with the photograph's aspect.
        PlanCase{"three_rows", {400, 12}, {100, 3}, 0.25, {133, 4}, cv::INTER_NEAREST},
        PlanCase{"three_columns", {12, 400}, {3, 100}, 1.0, {4, 117}, cv::INTER_NEAREST},
        // A tall narrow photograph: 4 columns take 350 rows at its aspect ratio.
        PlanCase{"tall_narrow", {10, 1000}, {10, 1000}, 0.25, {4, 350}, cv::INTER_AREA}),
    [](const testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

// Whatever the sizes, a usable plan is a map the default engine holds, of at least 4 x 4, with
// the photograph's aspect ratio to within one column (the engine maps the focus point by the
// ratio of the heights); a photograph that has none is refused with the reason.
TEST(DepthPlan, EveryUsablePlanFitsTheEngineWithThePhotographsAspect) {
    const std::vector<std::pair<cv::Size, cv::Size>> cases = {
        {{120000, 40}, {120000, 40}}, {{120000, 40}, {30000, 10}}, {{40, 120000}, {40, 120000}},
        {{60000, 3}, {60000, 3}},     {{3, 3}, {3, 3}},            {{1, 1}, {1, 1}},
        {{1, 5000}, {4, 4}},          {{5000, 1}, {1, 1}},         {{4160, 3120}, {4160, 3}},
        {{100000, 2}, {1000, 1000}},  {{2, 2000000}, {2, 2000000}}};
    for (const auto& [photo, depth] : cases) {
        for (double scale : {0.01, 0.25, 1.0}) {
            const zeb::tools::DepthPlan plan = planDepth(photo, depth, scale);
            SCOPED_TRACE(testing::Message() << photo << " " << depth << " " << scale << ": "
                                            << plan.note);
            if (!plan.usable) {
                EXPECT_NE(plan.note.find("too elongated"), std::string::npos);
                continue;
            }
            EXPECT_GE(plan.size.width, 4);
            EXPECT_GE(plan.size.height, 4);
            EXPECT_TRUE(zeb::depthFitsBuffers(plan.size.width, plan.size.height,
                                              zeb::kDefaultInitWidth, zeb::kDefaultInitHeight));
            const int64_t mismatch = int64_t(photo.width) * plan.size.height -
                                     int64_t(plan.size.width) * photo.height;
            EXPECT_LT(std::abs(mismatch), photo.height);
        }
    }
}

TEST(DepthPlan, RefusesAPhotographTooElongatedForAnyMap) {
    for (const cv::Size photo : {cv::Size(200000, 4), cv::Size(2000000, 60)}) {
        const zeb::tools::DepthPlan plan = planDepth(photo, photo, 0.25);
        EXPECT_FALSE(plan.usable) << plan.note;
        EXPECT_NE(plan.note.find("is more than the blur buffers hold"), std::string::npos)
            << plan.note;
    }
}

// Pairs the matcher cannot take are refused with the sizes before any work; a wide pair is
// reduced by a whole factor first, which leaves a short one with too few rows (or none).
TEST(StereoDepth, RefusesPairsTooSmallToMatchBeforeReducingThem) {
    struct Case {
        cv::Size size;
        const char* says;
    };
    for (const Case& c : {Case{{3200, 8}, "3200 x 8 (reduced to 1600 x 4 to be matched)"},
                          Case{{4801, 12}, "4801 x 12 (reduced to 1200 x 3 to be matched)"},
                          Case{{1601, 1}, "1601 x 1 (reduced to 800 x 0 to be matched)"},
                          Case{{1600, 4}, "1600 x 4; the matcher needs at least 5 rows"},
                          Case{{16, 100}, "16 x 100; the matcher needs at least 5 rows and "
                                          "more than 16 columns"}}) {
        const cv::Mat left(c.size, CV_8UC3, cv::Scalar(90, 120, 150));
        zeb::tools::StereoDepth result;
        std::string error;
        EXPECT_FALSE(zeb::tools::computeStereoDepth(left, left.clone(), result, error));
        EXPECT_NE(error.find(std::string("the stereo pair is too small to match: ") + c.says),
                  std::string::npos)
            << error;
    }
}

// Rows of 16ths of a pixel, -16 where the matcher found nothing.
struct FillCase {
    const char* name;
    std::vector<short> row;
    std::vector<short> filled;
};

class HoleFillTest : public testing::TestWithParam<FillCase> {};

TEST_P(HoleFillTest, FillsWithTheFartherNeighbour) {
    const FillCase& c = GetParam();
    cv::Mat row(1, static_cast<int>(c.row.size()), CV_16SC1, const_cast<short*>(c.row.data()));
    cv::Mat d = row.clone();
    zeb::tools::fillDisparityHoles(d);
    EXPECT_EQ(std::vector<short>(d.begin<short>(), d.end<short>()), c.filled);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HoleFillTest,
    testing::Values(FillCase{"between", {800, -16, -16, 320}, {800, 320, 320, 320}},
                    FillCase{"between_near_right", {320, -16, 800}, {320, 320, 800}},
                    FillCase{"left_border", {-16, -16, 480, 160}, {480, 480, 480, 160}},
                    FillCase{"right_border", {160, 480, -16}, {160, 480, 480}},
                    FillCase{"zero_is_found", {0, -16, 480}, {0, 0, 480}},
                    FillCase{"nothing_found", {-16, -16, -16}, {0, 0, 0}}),
    [](const testing::TestParamInfo<FillCase>& info) { return std::string(info.param.name); });

}  // namespace

// ---- Depth maps as photographers have them --------------------------------------------------

namespace {

using zeb::tools::checkDepthMap;

// A disparity ramp of `levels` values across the columns.
cv::Mat ramp(cv::Size size, int levels, int type = CV_8UC1, double top = 255.0) {
    cv::Mat m(size, type);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const double v = std::floor(double(x) * levels / size.width) * top / (levels - 1);
            if (type == CV_16UC1) {
                m.at<uint16_t>(y, x) = static_cast<uint16_t>(v);
            } else {
                m.at<uint8_t>(y, x) = static_cast<uint8_t>(v);
            }
        }
    }
    return m;
}

// A 16-bit map is scaled from the range it uses (0 to 851 here, which an 8-bit reading would cut
// to 4 codes) to the full 8 bits, exactly as the linear map from that range.
TEST(DepthCheck, SixteenBitMapIsScaledFromItsUsedRange) {
    cv::Mat map = ramp({640, 480}, 852, CV_16UC1, 851.0);
    map.at<uint16_t>(0, 639) = 851;
    const auto check = checkDepthMap(map, "d", {640, 480}, 1, std::nullopt);
    ASSERT_TRUE(check.error.empty()) << check.error;
    cv::Mat expected;
    map.convertTo(expected, CV_8U, 255.0 / 851.0);
    EXPECT_EQ(cv::norm(check.disparity, expected, cv::NORM_INF), 0.0);
    double lo = 0;
    double hi = 0;
    cv::minMaxLoc(check.disparity, &lo, &hi);
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(hi, 255.0);
}

// A colour map is refused with a reason unless a channel is picked; a grey picture stored with
// three equal channels is grey.
TEST(DepthCheck, ColourMapNeedsAChannel) {
    const cv::Mat grey = ramp({64, 48}, 64);
    cv::Mat colour;
    cv::merge(std::vector<cv::Mat>{grey, 255 - grey, grey / 2}, colour);
    const auto refused = checkDepthMap(colour, "depth map 'c.png'", {64, 48}, 1, std::nullopt);
    EXPECT_NE(refused.error.find("depth map 'c.png' is in colour"), std::string::npos);
    EXPECT_TRUE(refused.disparity.empty());
    for (int channel = 0; channel < 3; ++channel) {
        const auto picked = checkDepthMap(colour, "d", {64, 48}, 1, channel);
        ASSERT_TRUE(picked.error.empty());
        cv::Mat plane;
        cv::extractChannel(colour, plane, channel);
        EXPECT_EQ(cv::norm(picked.disparity, plane, cv::NORM_INF), 0.0) << channel;
    }
    cv::Mat same;
    cv::cvtColor(grey, same, cv::COLOR_GRAY2BGR);
    const auto taken = checkDepthMap(same, "d", {64, 48}, 1, std::nullopt);
    ASSERT_TRUE(taken.error.empty());
    EXPECT_EQ(cv::norm(taken.disparity, grey, cv::NORM_INF), 0.0);
}

// A map whose aspect ratio is that of the photograph as stored, not as shown upright, is turned
// with the photograph's orientation, as its pixels were; one that already matches, or a
// photograph without a quarter turn, keeps it as it is.
TEST(DepthCheck, MapOfTheStoredPhotographIsTurnedWithIt) {
    const cv::Mat stored = ramp({80, 60}, 80);  // the sensor's landscape
    const cv::Size upright(1200, 1600);          // the photograph shown portrait
    for (int orientation : {5, 6, 7, 8}) {
        const auto check = checkDepthMap(stored, "d", upright, orientation, std::nullopt);
        ASSERT_TRUE(check.error.empty());
        EXPECT_EQ(check.disparity.size(), cv::Size(60, 80)) << orientation;
        EXPECT_EQ(cv::norm(check.disparity,
                           zeb::tools::applyOrientation(stored, orientation), cv::NORM_INF),
                  0.0);
    }
    // Turned by 90 degrees clockwise, the left column becomes the top row.
    const auto turned = checkDepthMap(stored, "d", upright, 6, std::nullopt);
    EXPECT_EQ(turned.disparity.at<uint8_t>(0, 59), stored.at<uint8_t>(59, 0));
    EXPECT_EQ(checkDepthMap(ramp({60, 80}, 60), "d", upright, 6, std::nullopt).disparity.size(),
              cv::Size(60, 80));
    EXPECT_EQ(checkDepthMap(stored, "d", {1600, 1200}, 1, std::nullopt).disparity.size(),
              cv::Size(80, 60));
}

// OpenCV applies the same eight orientations when it reads a JPEG: its reading of a tagged file
// is the program's turn of the untagged pixels.
TEST(DepthCheck, OrientationsAreOpenCvs) {
    cv::Mat photo(30, 40, CV_8UC3);
    cv::randu(photo, 0, 256);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const cv::Mat turned = zeb::tools::applyOrientation(photo, orientation);
        const bool quarter = orientation >= 5;
        EXPECT_EQ(turned.size(), quarter ? cv::Size(30, 40) : cv::Size(40, 30)) << orientation;
    }
    // 6 and 8 undo each other, 2, 3, 4, 5 and 7 undo themselves.
    const auto twice = [&](int a, int b) {
        return cv::norm(zeb::tools::applyOrientation(zeb::tools::applyOrientation(photo, a), b),
                        photo, cv::NORM_INF);
    };
    EXPECT_EQ(twice(6, 8), 0.0);
    for (int o : {2, 3, 4, 5, 7}) EXPECT_EQ(twice(o, o), 0.0) << o;
}

}  // namespace
