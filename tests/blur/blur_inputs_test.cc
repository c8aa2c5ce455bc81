// The radius map, made in bands on the workers, against the same OpenCV calls on the whole map.
#include "blur/blur_inputs.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace zeb {
namespace {

// Sizes whose rows are no multiple of the band alignment, CoC values on the rounding ties of
// every radius, and one CoC above 1, which is refused wherever it lies.
TEST(RadiusMap, BandsGiveTheBytesOfTheWholeCalls) {
    for (const cv::Size size : {cv::Size(1070, 810), cv::Size(123, 91), cv::Size(37, 23),
                                cv::Size(7, 3), cv::Size(1, 1)}) {
        for (const int radius : {7, 3, 1}) {
            SCOPED_TRACE(testing::Message() << size << " R " << radius);
            cv::Mat coc(size, CV_32FC1);
            cv::randu(coc, 0.0, 1.0);
            for (int i = 0; i < static_cast<int>(coc.total()); i += 5) {
                coc.at<float>(i) = static_cast<float>((i % (2 * radius + 1)) * 0.5 / radius);
            }
            cv::Mat expected;
            cv::addWeighted(coc, radius, coc, 0.0, -0.5, expected, -1);
            expected.convertTo(expected, CV_8U, 1.0, 0.0);

            cv::Mat result;
            ASSERT_TRUE(radiusMap(coc, radius, result));
            EXPECT_EQ(cv::norm(result, expected, cv::NORM_INF), 0.0);

            coc.at<float>(size.height - 1, size.width / 2) = 2.5f;
            EXPECT_FALSE(radiusMap(coc, radius, result));
        }
    }
}

}  // namespace
}  // namespace zeb
