#include "zeb/rotate.h"

#include <android/log.h>
#include <gtest/gtest.h>

#include <functional>

#include "support/log_capture.h"
#include "support/mats.h"

namespace {

using zeb::test::LogCapture;
using zeb::test::sameBytes;

cv::Mat rotated(void (*rotate)(cv::Mat&, int), const cv::Mat& image, int degree) {
    cv::Mat copy = image.clone();
    rotate(copy, degree);
    return copy;
}

// Rows (a, b, c) and (d, e, f).
const cv::Mat kSmall = (cv::Mat_<uint8_t>(2, 3) << 'a', 'b', 'c', 'd', 'e', 'f');

TEST(Rotation, QuarterTurnsByHand) {
    EXPECT_TRUE(sameBytes(rotated(AnticlockwiseRotation, kSmall, 90),
                          (cv::Mat_<uint8_t>(3, 2) << 'c', 'f', 'b', 'e', 'a', 'd')));
    EXPECT_TRUE(sameBytes(rotated(ClockwiseRotation, kSmall, 90),
                          (cv::Mat_<uint8_t>(3, 2) << 'd', 'a', 'e', 'b', 'f', 'c')));
    EXPECT_TRUE(sameBytes(rotated(ClockwiseRotation, kSmall, 180),
                          (cv::Mat_<uint8_t>(2, 3) << 'f', 'e', 'd', 'c', 'b', 'a')));
}

TEST(Rotation, AgreesWithOpenCvRotateForAnyElementType) {
    cv::Mat image(5, 7, CV_32FC3);
    cv::randu(image, -1.0, 1.0);
    const struct {
        int degree;
        int anticlockwise;  // cv::rotate code of the same turn
        int clockwise;
    } turns[] = {{90, cv::ROTATE_90_COUNTERCLOCKWISE, cv::ROTATE_90_CLOCKWISE},
                 {180, cv::ROTATE_180, cv::ROTATE_180},
                 {270, cv::ROTATE_90_CLOCKWISE, cv::ROTATE_90_COUNTERCLOCKWISE}};
    for (const auto& t : turns) {
        SCOPED_TRACE(t.degree);
        cv::Mat expectA, expectC;
        cv::rotate(image, expectA, t.anticlockwise);
        cv::rotate(image, expectC, t.clockwise);
        EXPECT_TRUE(sameBytes(rotated(AnticlockwiseRotation, image, t.degree), expectA));
        EXPECT_TRUE(sameBytes(rotated(ClockwiseRotation, image, t.degree), expectC));
    }
}

class InvalidDegree : public ::testing::TestWithParam<int> {};

TEST_P(InvalidDegree, LogsAndLeavesTheImage) {
    LogCapture log;
    for (auto rotate : {AnticlockwiseRotation, ClockwiseRotation}) {
        log.clear();
        cv::Mat image = kSmall.clone();
        const uint8_t* data = image.data;
        rotate(image, GetParam());
        EXPECT_TRUE(sameBytes(image, kSmall));
        EXPECT_EQ(image.data, data);
        EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, "zeb_libs", "Invalid degree!")) << log.dump();
        EXPECT_EQ(log.lines().size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Degrees, InvalidDegree, ::testing::Values(45, -90, 450, 361));

TEST(Rotation, FullTurnsAndEmptyImages) {
    LogCapture log;
    for (int degree : {0, 360}) {
        EXPECT_TRUE(sameBytes(rotated(AnticlockwiseRotation, kSmall, degree), kSmall));
        EXPECT_TRUE(sameBytes(rotated(ClockwiseRotation, kSmall, degree), kSmall));
    }
    EXPECT_TRUE(log.lines().empty()) << log.dump();

    for (int degree : {0, 90, 45}) {
        cv::Mat empty;
        AnticlockwiseRotation(empty, degree);
        cv::Mat noRows(0, 4, CV_8UC1);
        ClockwiseRotation(noRows, degree);
    }
    EXPECT_EQ(log.count("NULL input mat!"), 6) << log.dump();
    EXPECT_EQ(log.lines().size(), 6u) << log.dump();
    EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, "zeb_libs", "NULL input mat!"));
}

TEST(Rotation, ImageLibraryErrorIsCaught) {
    // Three dimensions cannot be transposed: the error stays inside and the image is kept.
    const int sizes[] = {2, 3, 4};
    cv::Mat cube(3, sizes, CV_8UC1, cv::Scalar(7));
    const uint8_t* data = cube.data;
    LogCapture log;
    EXPECT_NO_THROW(ClockwiseRotation(cube, 90));
    EXPECT_EQ(cube.data, data);
    EXPECT_EQ(cube.dims, 3);
    ASSERT_EQ(log.lines().size(), 1u) << log.dump();
    EXPECT_EQ(log.lines()[0].priority, ANDROID_LOG_ERROR);
    EXPECT_EQ(log.lines()[0].text.rfind("ClockwiseRotation: image library error: ", 0), 0u);
}

}  // namespace
