// How zeb-refocus prepares a depth map: the working resolution it chooses and the filling of the
// stereo matcher's holes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <string>
#include <utility>
#include <vector>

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
