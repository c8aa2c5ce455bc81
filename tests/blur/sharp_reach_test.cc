// The reach of the sharp region against its plain definition: the region grown one pixel at a
// time by 3 x 3 dilations, counting the squares that hold a sharp pixel.
#include "blur/sharp_reach.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace zeb {
namespace {

cv::Mat dilatedReach(const cv::Mat& radius, int levels) {
    cv::Mat sharp, reach;
    cv::compare(radius, 1, sharp, cv::CMP_LE);
    cv::bitwise_and(sharp, 1, sharp);
    sharp.copyTo(reach);
    for (int d = 1; d < levels; ++d) {
        cv::dilate(sharp, sharp, cv::Mat());
        reach += sharp;
    }
    return reach;
}

// Sizes below, at and beyond a vector and a band, every number of levels the blur radii give,
// and sharp regions from none through single pixels at the corners to nearly all.
TEST(SharpReach, CountsTheSquaresOfTheGrownRegion) {
    const cv::Size sizes[] = {{1, 1}, {1, 40}, {45, 1}, {7, 5}, {70, 33}, {1101, 97}};
    const double sharpShares[] = {0.0, 0.002, 0.05, 0.4, 0.97};
    cv::RNG rng(26);
    for (const cv::Size size : sizes) {
        for (const int levels : {1, 2, 3, 5, 9}) {
            for (const double share : sharpShares) {
                SCOPED_TRACE(testing::Message() << size << " levels " << levels << " share "
                                                << share);
                cv::Mat radius(size, CV_8UC1);
                for (int i = 0; i < int(radius.total()); ++i) {
                    radius.at<uchar>(i) =
                        uchar(rng.uniform(0.0, 1.0) < share ? rng.uniform(0, 2)
                                                            : rng.uniform(2, 256));
                }
                if (share == 0.002) {
                    radius.at<uchar>(0, 0) = 1;
                    radius.at<uchar>(size.height - 1, size.width - 1) = 0;
                }
                cv::Mat rowReach, reach;
                sharpReach(radius, levels, rowReach, reach);
                ASSERT_EQ(reach.size(), size);
                EXPECT_EQ(cv::norm(reach, dilatedReach(radius, levels), cv::NORM_INF), 0.0);
            }
        }
    }
}

}  // namespace
}  // namespace zeb
