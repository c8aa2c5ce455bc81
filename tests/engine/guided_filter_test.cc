// ColorGuidedFilter against a literal matrix-formula reference and against OpenCV's own guided
// filter.
#include "engine/guided_filter.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>

#include "engine_test_access.h"
#include "support/test_env.h"

namespace zeb {
namespace {

constexpr int kBox = 5;
constexpr double kEps = 6.5025;

// The filter written the slow way: one OpenCV call per matrix formula, planes split with
// cv::split and subsampled one by one. Float guide planes only.
cv::Mat box(const cv::Mat& m) {
    cv::Mat out;
    cv::blur(m, out, cv::Size(kBox, kBox), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    return out;
}

cv::Mat mul(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat out;
    cv::multiply(a, b, out);
    return out;
}

cv::Mat sub(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat out;
    cv::subtract(a, b, out);
    return out;
}

cv::Mat add(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat out;
    cv::add(a, b, out);
    return out;
}

cv::Mat referenceFilter(const cv::Mat& guide, const cv::Mat& src, int scale) {
    cv::Mat work;
    guide.convertTo(work, CV_32F);
    std::vector<cv::Mat> full;
    cv::split(work, full);
    std::vector<cv::Mat> g = full;
    cv::Mat p = src;
    if (scale > 1) {
        const cv::Size grid(guide.cols / scale, guide.rows / scale);
        for (int c = 0; c < 3; ++c) cv::resize(full[c], g[c], grid, 0, 0, cv::INTER_LINEAR);
        cv::resize(src, p, grid, 0, 0, cv::INTER_LINEAR);
    }
    p.convertTo(p, CV_32F);

    cv::Mat mu[3];
    for (int c = 0; c < 3; ++c) mu[c] = box(g[c]);
    const int pairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
    cv::Mat v[6];
    for (int n = 0; n < 6; ++n) {
        const int i = pairs[n][0];
        const int j = pairs[n][1];
        v[n] = sub(box(mul(g[i], g[j])), mul(mu[i], mu[j]));
        if (i == j) cv::add(v[n], cv::Scalar(kEps), v[n]);
    }
    const cv::Mat &v00 = v[0], &v01 = v[1], &v02 = v[2], &v11 = v[3], &v12 = v[4], &v22 = v[5];
    cv::Mat inv[6] = {sub(mul(v11, v22), mul(v12, v12)), sub(mul(v12, v02), mul(v01, v22)),
                      sub(mul(v01, v12), mul(v11, v02)), sub(mul(v00, v22), mul(v02, v02)),
                      sub(mul(v02, v01), mul(v00, v12)), sub(mul(v00, v11), mul(v01, v01))};
    const cv::Mat det = add(add(mul(inv[0], v00), mul(inv[1], v01)), mul(inv[2], v02));
    for (cv::Mat& e : inv) cv::divide(e, det, e, 1.0, -1);

    const cv::Mat muP = box(p);
    cv::Mat cov[3];
    for (int c = 0; c < 3; ++c) cov[c] = sub(box(mul(g[c], p)), mul(mu[c], muP));
    const int rows[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
    cv::Mat a[3];
    for (int r = 0; r < 3; ++r) {
        a[r] = add(add(mul(inv[rows[r][0]], cov[0]), mul(inv[rows[r][1]], cov[1])),
                   mul(inv[rows[r][2]], cov[2]));
    }
    const cv::Mat b = sub(sub(sub(muP, mul(a[0], mu[0])), mul(a[1], mu[1])), mul(a[2], mu[2]));
    cv::Mat meanA[3] = {box(a[0]), box(a[1]), box(a[2])};
    cv::Mat meanB = box(b);
    if (scale > 1) {
        for (cv::Mat& m : meanA) cv::resize(m, m, guide.size(), 0, 0, cv::INTER_LINEAR);
        cv::resize(meanB, meanB, guide.size(), 0, 0, cv::INTER_LINEAR);
    }
    const cv::Mat q = add(
        add(add(mul(meanA[0], full[0]), mul(meanA[1], full[1])), mul(meanA[2], full[2])), meanB);
    cv::Mat out;
    q.convertTo(out, src.depth());
    return out;
}

double maxAbsDiff(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

class GuidedFilterTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // An odd size, so that the subsampled grid truncates.
        s_guide = test::aloePhotoAt(cv::Size(641, 555));
        s_depth = test::aloeDepthAt(s_guide.size());
    }
    static cv::Mat s_guide;
    static cv::Mat s_depth;
};
cv::Mat GuidedFilterTest::s_guide;
cv::Mat GuidedFilterTest::s_depth;

// The fused passes keep every sum and product of the matrix formulas: the results are the same
// floats, at full resolution and subsampled, for 8-bit and float input.
TEST_F(GuidedFilterTest, EqualsTheMatrixFormulas) {
    cv::Mat depthF;
    s_depth.convertTo(depthF, CV_32F);
    for (int scale : {1, 2, 4}) {
        for (const cv::Mat& src : {s_depth, depthF}) {
            ColorGuidedFilter filter(kBox, kEps);
            const cv::Mat out = filter.filter(s_guide, src, scale);
            const cv::Mat expected = referenceFilter(s_guide, src, scale);
            ASSERT_EQ(out.type(), src.type());
            ASSERT_EQ(out.size(), s_guide.size());
            EXPECT_EQ(maxAbsDiff(out, expected), 0.0)
                << "scale " << scale << " type " << src.type();
        }
    }
}

// An 8-bit guide subsampled by an even factor of both sides skips its float copy, and by a power
// of two its coefficients are enlarged band by band (bands of 8 grid rows): the same results as
// the whole-image calls of the formulas, for 8-bit and float input, beside sizes and factors
// that take the float copy and the whole enlargement.
TEST_F(GuidedFilterTest, WholeFactorsOfTheSizeEqualTheMatrixFormulas) {
    const struct {
        cv::Size size;
        int scale;
    } cases[] = {{{640, 556}, 4},  {{640, 556}, 2}, {{642, 558}, 2}, {{642, 558}, 4},
                 {{643, 556}, 4},  {{640, 557}, 4}, {{642, 555}, 3}, {{642, 558}, 6},
                 {{1040, 780}, 4}, {{8, 8}, 4},     {{24, 16}, 8},   {{64, 160}, 8}};
    for (const auto& c : cases) {
        const cv::Mat guide = test::aloePhotoAt(c.size);
        const cv::Mat depth = test::aloeDepthAt(c.size);
        cv::Mat depthF;
        depth.convertTo(depthF, CV_32F);
        for (const cv::Mat& src : {depth, depthF}) {
            ColorGuidedFilter filter(kBox, kEps);
            const cv::Mat out = filter.filter(guide, src, c.scale);
            ASSERT_EQ(out.type(), src.type());
            EXPECT_EQ(maxAbsDiff(out, referenceFilter(guide, src, c.scale)), 0.0)
                << c.size << " scale " << c.scale << " type " << src.type();
        }
    }
}

// OpenCV's guidedFilter with radius 2 is the same 5 x 5 filter with eps on the covariance
// diagonal; only its box means reflect the border pixel. Padded by reflect-101 beyond its reach
// and cropped, it must agree up to float rounding. In 0..255 units the covariance is a small
// difference of numbers near 65025, so float rounding alone moves a few outputs by ~0.02: both
// filters are that far from the same filter evaluated in double precision.
TEST_F(GuidedFilterTest, AgreesWithOpenCvGuidedFilterAtFullResolution) {
    cv::Mat depthF;
    s_depth.convertTo(depthF, CV_32F);
    ColorGuidedFilter filter(kBox, kEps);
    const cv::Mat ours = filter.filter(s_guide, depthF, 1);

    constexpr int kPad = 8;
    cv::Mat guidePad, srcPad, peer;
    cv::copyMakeBorder(s_guide, guidePad, kPad, kPad, kPad, kPad, cv::BORDER_REFLECT_101);
    cv::copyMakeBorder(depthF, srcPad, kPad, kPad, kPad, kPad, cv::BORDER_REFLECT_101);
    cv::ximgproc::guidedFilter(guidePad, srcPad, peer, 2, kEps, CV_32F);
    const cv::Mat cropped = peer(cv::Rect(kPad, kPad, s_guide.cols, s_guide.rows));

    const double diff = maxAbsDiff(ours, cropped);
    const double mean = cv::norm(ours, cropped, cv::NORM_L1) / static_cast<double>(ours.total());
    std::printf("|ColorGuidedFilter - cv::ximgproc::guidedFilter|: max %.3g, mean %.3g\n", diff,
                mean);
    EXPECT_LT(diff, 0.05);
    EXPECT_LT(mean, 1e-4);

    cv::Mat guideD, srcD;
    s_guide.convertTo(guideD, CV_64F);
    depthF.convertTo(srcD, CV_64F);
    ColorGuidedFilter exact(kBox, kEps);
    cv::Mat exactF;
    exact.filter(guideD, srcD, 1).convertTo(exactF, CV_32F);
    EXPECT_LT(maxAbsDiff(ours, exactF), 0.05);
    EXPECT_LT(maxAbsDiff(cropped, exactF), 0.05);
}

TEST_F(GuidedFilterTest, ConstantInputStaysConstantAtAnyScale) {
    const cv::Mat constant(s_guide.size(), CV_32FC1, cv::Scalar(93.0));
    for (int scale : {-1, 0, 1, 2, 3, 4}) {
        ColorGuidedFilter filter(kBox, kEps);
        const cv::Mat out = filter.filter(s_guide, constant, scale);
        EXPECT_LT(maxAbsDiff(out, constant), 1e-3) << "scale " << scale;
    }
}

TEST_F(GuidedFilterTest, FloatGuideEqualsEightBitGuide) {
    cv::Mat guideF;
    s_guide.convertTo(guideF, CV_32F);
    for (int scale : {1, 4}) {
        ColorGuidedFilter a(kBox, kEps), b(kBox, kEps);
        EXPECT_EQ(maxAbsDiff(a.filter(s_guide, s_depth, scale), b.filter(guideF, s_depth, scale)),
                  0.0);
        EXPECT_EQ(ColorGuidedFilterTestAccess(b).depth(), CV_32F);
    }
}

TEST_F(GuidedFilterTest, SubsampledGridTruncatesAndOutputKeepsTheGuideSize) {
    cv::Mat guide, halfDepth;
    cv::resize(s_guide, guide, cv::Size(1001, 750));
    cv::resize(s_depth, halfDepth, cv::Size(500, 375));
    ColorGuidedFilter filter(kBox, kEps);
    const cv::Mat out = filter.filter(guide, halfDepth, 4);
    ColorGuidedFilterTestAccess fields(filter);
    EXPECT_EQ(fields.guide0().size(), cv::Size(250, 187));
    EXPECT_EQ(fields.inv00().size(), cv::Size(250, 187));
    EXPECT_EQ(fields.meanA0().size(), cv::Size(1001, 750));
    EXPECT_EQ(fields.meanB().size(), cv::Size(1001, 750));
    EXPECT_EQ(out.size(), cv::Size(1001, 750));
    EXPECT_EQ(out.type(), CV_8UC1);
}

// An 8-bit input gives the float result rounded to nearest and saturated; a second run on the
// same object gives what a fresh object gives.
TEST_F(GuidedFilterTest, EightBitResultIsTheRoundedFloatResult) {
    cv::Mat depthF;
    s_depth.convertTo(depthF, CV_32F);
    ColorGuidedFilter filter(kBox, kEps);
    const cv::Mat asFloat = filter.filter(s_guide, depthF, 1);
    const cv::Mat asByte = filter.filter(s_guide, s_depth, 1);
    cv::Mat rounded;
    asFloat.convertTo(rounded, CV_8U);
    EXPECT_EQ(maxAbsDiff(asByte, rounded), 0.0);
    double lo, hi;
    cv::minMaxLoc(asFloat, &lo, &hi);
    EXPECT_TRUE(lo < 0.0 || hi > 255.0) << "no value to saturate in this scene";
    ColorGuidedFilter fresh(kBox, kEps);
    EXPECT_EQ(maxAbsDiff(fresh.filter(s_guide, depthF, 1), filter.filter(s_guide, depthF, 1)), 0.0);
}

TEST_F(GuidedFilterTest, InputOutsideTheContractRaises) {
    ColorGuidedFilter filter(kBox, kEps);
    cv::Mat grey;
    cv::cvtColor(s_guide, grey, cv::COLOR_BGR2GRAY);
    EXPECT_THROW(filter.filter(grey, s_depth, 4), cv::Exception);
    EXPECT_THROW(filter.filter(s_guide, s_guide, 4), cv::Exception);
    EXPECT_THROW(filter.filter(s_guide, s_depth(cv::Rect(0, 0, 100, 100)), 1), cv::Exception);
}

}  // namespace
}  // namespace zeb
