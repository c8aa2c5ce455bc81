// The sharp blend against its per-pixel formula, on masks with long runs of 0 and 255 (which the
// blend copies rather than computes), every value between, and runs that end at a row's edges.
#include "engine/sharp_blend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

namespace zeb {
namespace {

uchar blended(uchar source, uchar blurred, uchar mask) {
    const float b = static_cast<float>(mask / 255.0);
    const float w = b > 0.001f ? static_cast<float>(std::pow(static_cast<double>(b), 0.5)) : 0.0f;
    const volatile float s = static_cast<float>(source) * w;
    const volatile float d = static_cast<float>(blurred) * (1.0f - w);
    return static_cast<uchar>(static_cast<int>(s + d));
}

TEST(SharpBlend, MatchesTheFormulaOnEveryKindOfRun) {
    const cv::Size size(301, 40);
    cv::Mat source(size, CV_8UC3), blurred(size, CV_8UC3), mask(size, CV_8UC1);
    cv::randu(source, 0, 256);
    cv::randu(blurred, 0, 256);
    cv::RNG rng(7);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            // Row y: runs of 0, of 255 and of mixed values, the run lengths varying by row.
            const int kind = (x / (1 + y % 9)) % 3;
            mask.at<uchar>(y, x) = kind == 0   ? 0
                                   : kind == 1 ? 255
                                               : static_cast<uchar>(rng.uniform(0, 256));
        }
    }
    for (int m = 0; m < 256; ++m) mask.at<uchar>(size.height - 1, m) = static_cast<uchar>(m);

    cv::Mat result = blurred.clone();
    blendSharpSource(source, mask, result);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(result.at<cv::Vec3b>(y, x)[c],
                          blended(source.at<cv::Vec3b>(y, x)[c], blurred.at<cv::Vec3b>(y, x)[c],
                                  mask.at<uchar>(y, x)))
                    << "at " << x << ", " << y << " mask " << int(mask.at<uchar>(y, x));
            }
        }
    }
}

// The mask in bands against the whole-image calls it stands for, at sizes whose rows are no
// multiple of the bands, on a CoC map with a sharp region, its edges and plain noise.
TEST(SharpBlend, MaskInBandsGivesTheBytesOfTheWholeCalls) {
    for (const cv::Size size : {cv::Size(1040, 780), cv::Size(203, 157), cv::Size(7, 5),
                                cv::Size(45, 33), cv::Size(19, 34), cv::Size(9, 3)}) {
        SCOPED_TRACE(size);
        cv::Mat coc(size, CV_32FC1);
        cv::randu(coc, 0.0, 0.6);
        coc(cv::Rect(size.width / 4, size.height / 4, size.width / 2, size.height / 2)) *= 0.2;
        cv::Mat expected(size, CV_8UC1);
        for (int i = 0; i < size.height; ++i) {
            for (int j = 0; j < size.width; ++j) {
                const float c = coc.at<float>(i, j);
                expected.at<uchar>(i, j) =
                    c < 0.3f ? static_cast<uchar>(static_cast<int>((0.3f - c) / 0.3f * 255.0)) : 0;
            }
        }
        cv::erode(expected, expected, cv::Mat::ones(3, 3, CV_8U), cv::Point(-1, -1), 1,
                  cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
        cv::GaussianBlur(expected, expected, cv::Size(3, 3), 0.5, 0.0, cv::BORDER_DEFAULT);

        cv::Mat mask;
        makeSharpMask(coc, mask);
        EXPECT_EQ(cv::norm(mask, expected, cv::NORM_INF), 0.0);
    }
}

}  // namespace
}  // namespace zeb
