// How zeb-refocus prepares a depth map: the working resolution it chooses and the filling of the
// stereo matcher's holes.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <vector>

#include "depth_map.h"
#include "stereo_depth.h"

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
        PlanCase{"too_large", {8000, 6000}, {8000, 6000}, 1.0, {2256, 1692}, cv::INTER_AREA}),
    [](const testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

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
