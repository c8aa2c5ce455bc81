// A render through an engine handle writes its picture into the caller's layout band by band as
// the blend finishes each; the bytes must be those of the whole picture (the facade's result)
// converted at once, as OpenCV and libyuv convert it.
#include <gtest/gtest.h>
#include <libyuv/convert_from.h>
#include <libyuv/planar_functions.h>

#include <opencv2/imgproc.hpp>
#include <vector>

#include "engine/zeb_refocus.h"
#include "support/test_data.h"
#include "zeb/engine.h"
#include "zeb/image_buf.h"

namespace zeb {
namespace {

// The whole picture in a packed layout: RGBA and BGRA by OpenCV; the 4:2:0 layouts through
// OpenCV's YV12, their planes placed by libyuv.
std::vector<uint8_t> wholePicture(const cv::Mat& bgr, int format) {
    const int w = bgr.cols, h = bgr.rows, cw = w / 2;
    if (format == ZEB_FORMAT_RGBA || format == ZEB_FORMAT_BGRA) {
        cv::Mat out;
        cv::cvtColor(bgr, out, format == ZEB_FORMAT_RGBA ? cv::COLOR_BGR2RGBA : cv::COLOR_BGR2BGRA);
        return std::vector<uint8_t>(out.datastart, out.dataend);
    }
    cv::Mat yv12;
    cv::cvtColor(bgr, yv12, cv::COLOR_BGR2YUV_YV12);
    const uint8_t* y = yv12.ptr();
    const uint8_t* v = y + size_t(w) * h;
    const uint8_t* u = v + size_t(cw) * (h / 2);
    std::vector<uint8_t> out(size_t(w) * h * 3 / 2);
    uint8_t* first = out.data() + size_t(w) * h;
    uint8_t* second = first + size_t(cw) * (h / 2);
    if (format == ZEB_FORMAT_NV21) {
        libyuv::I420ToNV21(y, w, u, cw, v, cw, out.data(), w, first, w, w, h);
    } else if (format == ZEB_FORMAT_I420) {
        libyuv::I420Copy(y, w, u, cw, v, cw, out.data(), w, first, cw, second, cw, w, h);
    } else {
        libyuv::I420Copy(y, w, v, cw, u, cw, out.data(), w, first, cw, second, cw, w, h);
    }
    return out;
}

// Heights that are no multiple of the bands, at f/2 (blend), f/1 and f/16 (the photograph).
TEST(FusedRender, BandsGiveTheBytesOfTheWholePicture) {
    const struct {
        cv::Size size;
        float fNumber;
    } cases[] = {{{1280, 1108}, 2.0f}, {{1280, 1108}, 16.0f}, {{644, 482}, 1.0f}};
    const int formats[] = {ZEB_FORMAT_RGBA, ZEB_FORMAT_BGRA, ZEB_FORMAT_NV21, ZEB_FORMAT_I420,
                           ZEB_FORMAT_YV12};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " f/" << c.fNumber);
        cv::Mat photo = test::aloePhotoAt(c.size);
        cv::Mat depth = test::aloeDepthAt(c.size / 4);
        const cv::Point focus(c.size.width / 3, c.size.height / 2);

        ZEBRefocus facade;
        ASSERT_EQ(facade.init(kDefaultInitWidth, kDefaultInitHeight, "any"), 0);
        ASSERT_EQ(facade.prepare(photo, depth), 0);
        cv::Mat whole;
        ASSERT_EQ(facade.do_refocus(focus.x, focus.y, whole, c.fNumber), 0);

        zeb_engine_options options;
        zeb_engine_options_init(&options);
        options.device = "any";
        zeb_engine* engine = nullptr;
        ASSERT_EQ(zeb_engine_create(&options, &engine), ZEB_OK);
        cv::Mat bgra;
        cv::cvtColor(photo, bgra, cv::COLOR_BGR2BGRA);
        zeb_image source, map;
        zeb_image_init_packed(ZEB_FORMAT_BGRA, photo.cols, photo.rows, bgra.data, bgra.total() * 4,
                              &source);
        zeb_image_init_packed(ZEB_FORMAT_GRAY, depth.cols, depth.rows, depth.data, depth.total(),
                              &map);
        ASSERT_EQ(zeb_engine_set_image(engine, &source, &map), ZEB_OK);
        for (const int format : formats) {
            SCOPED_TRACE(format);
            std::vector<uint8_t> bytes(zeb_buffer_bytes(format, c.size.width, c.size.height), 7);
            zeb_image out;
            ASSERT_EQ(zeb_image_init_packed(format, c.size.width, c.size.height, bytes.data(),
                                            bytes.size(), &out),
                      ZEB_OK);
            ASSERT_EQ(zeb_engine_render_preview(engine, focus.x, focus.y, c.fNumber, &out), ZEB_OK);
            EXPECT_TRUE(bytes == wholePicture(whole, format));
        }
        zeb_engine_destroy(engine);
    }
}

}  // namespace
}  // namespace zeb
