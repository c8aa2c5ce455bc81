// The CoC map, made in bands on the workers, against the whole-image OpenCV calls it stands for:
// the distance from the focus depth (less half the band of sharpness), min-max normalised by
// cv::normalize.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "engine_test_access.h"

namespace zeb {
namespace {

cv::Mat wholeCocMap(const cv::Mat& depth, cv::Point focus, float band) {
    cv::Mat coc;
    cv::absdiff(depth, cv::Scalar(depth.at<float>(focus)), coc);
    if (band > 0.0f) {
        cv::subtract(coc, cv::Scalar(band / 2.0), coc);
        cv::max(coc, 0.0, coc);
    }
    cv::normalize(coc, coc, 0.0, 1.0, cv::NORM_MINMAX, CV_32F);
    return coc;
}

// Sizes whose rows are no multiple of the band alignment; depths of 8-bit codes as the refined
// map gives them, and of arbitrary floats; a flat map, whose CoC is 0 everywhere.
TEST(CocMap, BandsGiveTheBytesOfTheWholeCalls) {
    for (const cv::Size size : {cv::Size(1040, 780), cv::Size(203, 157), cv::Size(7, 5)}) {
        for (const float band : {0.0f, 40.0f}) {
            for (const int kind : {0, 1, 2}) {
                SCOPED_TRACE(testing::Message() << size << " band " << band << " kind " << kind);
                cv::Mat depth(size, CV_32FC1);
                cv::randu(depth, 0.0, 255.0);
                if (kind == 0) {
                    depth.convertTo(depth, CV_8U);
                    depth.convertTo(depth, CV_32F);
                }
                if (kind == 2) depth.setTo(cv::Scalar(93));
                const cv::Point focus(size.width / 3, size.height / 2);

                ZEBRefocus engine;
                ASSERT_EQ(engine.setFocusRange({band, 1.0f, 1.0f}), 0);
                ZEBRefocusTestAccess access(engine);
                access.workDepth() = depth.clone();
                access.computeCocMap(focus.x, focus.y);
                EXPECT_EQ(cv::norm(access.cocMap(), wholeCocMap(depth, focus, band), cv::NORM_INF),
                          0.0);
            }
        }
    }
}

}  // namespace
}  // namespace zeb
