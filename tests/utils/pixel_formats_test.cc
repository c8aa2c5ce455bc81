// The pixel-format table against layouts made without it: channel orders read back pixel by
// pixel, 4:2:0 layouts built by libyuv from one I420 frame.
#include "pixels/pixel_formats.h"

#include <gtest/gtest.h>
#include <libyuv.h>

#include <opencv2/imgproc.hpp>
#include <vector>

#include "support/mats.h"

namespace {

using zeb::pixelFormat;
using zeb::test::converted;

// One pixel of known colour in each packed layout: the channels land where the format says.
TEST(PixelFormats, PackedLayoutsHoldTheirChannelOrder) {
    const cv::Mat bgr(1, 1, CV_8UC3, cv::Scalar(10, 20, 30));  // B, G, R
    struct Case {
        int format;
        std::vector<int> bytes;
    };
    const Case cases[] = {
        {ZEB_FORMAT_RGB, {30, 20, 10}},
        {ZEB_FORMAT_RGBA, {30, 20, 10, 255}},
        {ZEB_FORMAT_BGRA, {10, 20, 30, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const zeb::PixelFormat& f = *pixelFormat(c.format);
        const cv::Mat packed = converted(bgr, f.fromBgr);
        ASSERT_EQ(packed.channels(), f.channels);
        for (int i = 0; i < f.channels; ++i) EXPECT_EQ(packed.ptr()[i], c.bytes[i]) << i;
        EXPECT_EQ(cv::norm(converted(packed, f.toBgr), bgr, cv::NORM_INF), 0.0);
    }
}

// NV12, NV21, I420 and YV12 made by libyuv from one I420 frame decode to that frame's picture,
// and the encoders the table names write the same bytes.
TEST(PixelFormats, Yuv420LayoutsMatchLibyuv) {
    const int w = 64, h = 48, cw = w / 2, ch = h / 2;
    cv::Mat bgr(h, w, CV_8UC3);
    cv::randu(bgr, 0, 256);
    const cv::Mat i420 = converted(bgr, cv::COLOR_BGR2YUV_I420);
    const uint8_t* y = i420.ptr();
    const uint8_t* u = y + w * h;
    const uint8_t* v = u + cw * ch;
    const cv::Mat expected = converted(i420, cv::COLOR_YUV2BGR_I420);

    for (int format : {ZEB_FORMAT_NV12, ZEB_FORMAT_NV21, ZEB_FORMAT_I420, ZEB_FORMAT_YV12}) {
        SCOPED_TRACE(format);
        const zeb::PixelFormat& f = *pixelFormat(format);
        ASSERT_TRUE(f.yuv420);
        cv::Mat packed(h + h / 2, w, CV_8UC1);
        uint8_t* py = packed.ptr();
        uint8_t* pc = py + w * h;
        switch (format) {
            case ZEB_FORMAT_NV12:
                libyuv::I420ToNV12(y, w, u, cw, v, cw, py, w, pc, w, w, h);
                break;
            case ZEB_FORMAT_NV21:
                libyuv::I420ToNV21(y, w, u, cw, v, cw, py, w, pc, w, w, h);
                break;
            case ZEB_FORMAT_I420:
                libyuv::I420Copy(y, w, u, cw, v, cw, py, w, pc, cw, pc + cw * ch, cw, w, h);
                break;
            default:
                libyuv::I420Copy(y, w, v, cw, u, cw, py, w, pc, cw, pc + cw * ch, cw, w, h);
                break;
        }
        EXPECT_EQ(cv::norm(converted(packed, f.toBgr), expected, cv::NORM_INF), 0.0);
        if (f.fromBgr >= 0) {
            EXPECT_EQ(cv::norm(converted(bgr, f.fromBgr), packed, cv::NORM_INF), 0.0);
        }
    }
}

}  // namespace
