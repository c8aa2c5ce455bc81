// The working-size pass after the point blur, in bands on worker threads, against the OpenCV calls
// on the whole image that renders made before: within a level, and on few samples at all.
#include "engine/blur_finish.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "point_blur_reference.h"

namespace zeb {
namespace {

// Widths whose rows are no multiple of the vector lanes, heights no multiple of the bands, the
// narrowest images whose borders reflect onto themselves; each read where it lies inside a wider
// image, as the device's mapped result is.
TEST(FinishBlur, StaysWithinALevelOfOpenCvsCalls) {
    for (const cv::Size size : {cv::Size(1040, 780), cv::Size(203, 157), cv::Size(7, 3),
                                cv::Size(1, 2), cv::Size(2, 1)}) {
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

            cv::Mat wider(size.height, size.width + 5, CV_32FC3, cv::Scalar::all(-1.0f));
            const cv::Mat blurred = wider.colRange(2, 2 + size.width);
            exposure.copyTo(blurred);
            cv::Mat result;
            finishBlur(blurred, gain, result);
            ASSERT_EQ(result.type(), CV_8UC3);
            ASSERT_EQ(result.size(), size);
            cv::Mat diff;
            cv::absdiff(result, expected, diff);
            EXPECT_LE(cv::norm(diff, cv::NORM_INF), 1.0);
            const double differing = cv::countNonZero(diff.reshape(1));
            EXPECT_LE(differing, 0.001 * double(diff.total() * 3));
        }
    }
}

}  // namespace
}  // namespace zeb
