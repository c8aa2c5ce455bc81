// The working-size passes after the point blur, in bands on worker threads, against the same
// OpenCV calls on the whole image as renders made them before.
#include "engine/blur_finish.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "point_blur_reference.h"

namespace zeb {
namespace {

// Widths whose rows are no multiple of the band alignment, heights no multiple of the bands.
TEST(FinishBlur, BandsGiveTheBytesOfTheWholeImage) {
    for (const cv::Size size : {cv::Size(1040, 780), cv::Size(203, 157), cv::Size(7, 3)}) {
        for (const double gain : {6.0, 0.0, 11.5}) {
            SCOPED_TRACE(testing::Message() << size << " gain " << gain);
            cv::Mat exposure = test::exposureImage(size);
            if (gain == 0.0) exposure = exposure * 40.0;
            cv::Mat expected = exposure.clone();
            if (gain > 0) {
                cv::log(expected, expected);
                expected.convertTo(expected, -1, 255.0 / gain, 0.0);
            }
            cv::GaussianBlur(expected, expected, cv::Size(3, 3), 0.7, 0.0, cv::BORDER_DEFAULT);
            expected.convertTo(expected, CV_8UC3, 1.0, 0.0);

            cv::Mat blurred = exposure.clone(), result;
            finishBlur(blurred, gain, result);
            ASSERT_EQ(result.type(), CV_8UC3);
            EXPECT_EQ(cv::norm(result, expected, cv::NORM_INF), 0.0);
        }
    }
}

}  // namespace
}  // namespace zeb
