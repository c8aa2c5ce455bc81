// The interface's conversion of a photograph band by band, as set image fills the engine's source
// buffer, against its conversion of the whole image at once (OpenCV's colour conversions, libyuv
// moving the planes): the same bytes in every readable layout, packed and strided. And a picture
// written band by band into every 4:2:0 layout against OpenCV's conversion of it whole.
#include "pixels/image_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "strided_planes.h"
#include "support/guarded_buffer.h"
#include "support/test_data.h"

namespace zeb::test {
namespace {

// The 4:2:0 layouts an output may have, each plane in a mapping of its own that ends at a guard
// page.
const Layout kYuvLayouts[] = {
    {"NV21, rows padded", ZEB_FORMAT_NV21, 16, 8},
    {"I420, odd strides", ZEB_FORMAT_I420, 3, 5},
    {"YV12, rows padded", ZEB_FORMAT_YV12, 64, 32},
    {"YUV_420_888 planar, odd strides", ZEB_FORMAT_YUV_420_888, 7, 3, 1},
    {"YUV_420_888 V,U interleaved, tight", ZEB_FORMAT_YUV_420_888, 0, 0, 2, true},
    {"YUV_420_888 U,V interleaved, odd strides", ZEB_FORMAT_YUV_420_888, 5, 1, 2, false},
};

bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// Converts `image` in bands of `bandRows` (the last one shorter) into a fresh matrix.
cv::Mat inBands(const zeb_image& image, int bandRows) {
    cv::Mat out(image.height, image.width, CV_8UC3, cv::Scalar::all(1));
    for (int first = 0; first < image.height; first += bandRows) {
        cv::Mat rows = out.rowRange(first, std::min(image.height, first + bandRows));
        imageRowsToBgr(image, first, rows);
    }
    return out;
}

TEST(ImageRowsToBgr, BandsGiveTheBytesOfTheWholeConversion) {
    const int w = 322, h = 246;
    const cv::Mat bgr = aloePhotoAt(cv::Size(w, h));
    const Yuv420 yuv = toYuv420(bgr);
    const int bands[] = {2, 16, 100};

    // Strided planes, each in a mapping of its own that ends at a guard page: also a layout that
    // can only be read.
    std::vector<Layout> layouts = {
        {"RGBA, rows padded", ZEB_FORMAT_RGBA, 12, 0},
        {"BGRA, tight", ZEB_FORMAT_BGRA, 0, 0},
        {"YUV_420_888 U and V apart at pixel stride 2", ZEB_FORMAT_YUV_420_888, 3, 9, 2, false,
         true},
    };
    layouts.insert(layouts.end(), std::begin(kYuvLayouts), std::end(kYuvLayouts));
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        StridedImage photo(layout, w, h);
        if (layout.format == ZEB_FORMAT_RGBA || layout.format == ZEB_FORMAT_BGRA) {
            cv::Mat packed;
            cv::cvtColor(
                bgr, packed,
                layout.format == ZEB_FORMAT_RGBA ? cv::COLOR_BGR2RGBA : cv::COLOR_BGR2BGRA);
            photo.write(std::vector<uint8_t>(packed.datastart, packed.dataend));
        } else {
            photo.write(yuv);
        }
        cv::Mat whole, staging;
        imageToBgr(photo.image(), whole, staging);
        for (int rows : bands) EXPECT_TRUE(sameBytes(inBands(photo.image(), rows), whole)) << rows;
    }

    // Planes one after another in one buffer, which OpenCV converts as one matrix when whole.
    for (int format : {ZEB_FORMAT_NV21, ZEB_FORMAT_I420, ZEB_FORMAT_YV12}) {
        SCOPED_TRACE(format);
        std::vector<uint8_t> bytes(yuv.y);
        if (format == ZEB_FORMAT_NV21) {
            for (size_t i = 0; i < yuv.u.size(); ++i) {
                bytes.push_back(yuv.v[i]);
                bytes.push_back(yuv.u[i]);
            }
        } else {
            const std::vector<uint8_t>& first = format == ZEB_FORMAT_I420 ? yuv.u : yuv.v;
            const std::vector<uint8_t>& second = format == ZEB_FORMAT_I420 ? yuv.v : yuv.u;
            bytes.insert(bytes.end(), first.begin(), first.end());
            bytes.insert(bytes.end(), second.begin(), second.end());
        }
        zeb_image image;
        ASSERT_EQ(zeb_image_init_packed(format, w, h, bytes.data(), bytes.size(), &image), ZEB_OK);
        cv::Mat whole, staging;
        imageToBgr(image, whole, staging);
        for (int rows : bands) EXPECT_TRUE(sameBytes(inBands(image, rows), whole)) << rows;
    }
}

// Widths around the vector groups of 32 pixels (a group needs 34 pixels in its row), on rows that
// end at a guard page, with the corners of the colour cube, where chroma reaches its extremes, on
// rows of their own.
TEST(BgrRowsToImage, BandsGiveOpenCvsBytesInEveryYuvLayout) {
    const int h = 20;
    for (int w : {2, 32, 34, 66, 96, 322}) {
        GuardedBuffer pixels(size_t(w) * h * 3);
        cv::Mat bgr(h, w, CV_8UC3, pixels.data());
        aloePhotoAt(cv::Size(w, h)).copyTo(bgr);
        for (int i = 0; i < 8; ++i) {
            const cv::Scalar corner((i & 1) * 255, (i >> 1 & 1) * 255, (i >> 2 & 1) * 255);
            bgr.row(i).colRange(0, (w + 1) / 2).setTo(corner);
            bgr.row(i + 8).colRange(w / 2, w).setTo(corner);
        }
        const Yuv420 expected = toYuv420(bgr);
        for (const Layout& layout : kYuvLayouts) {
            for (int bandRows : {2, 16}) {
                SCOPED_TRACE(layout.name + ", width " + std::to_string(w) + ", bands of " +
                             std::to_string(bandRows));
                StridedImage out(layout, w, h);
                cv::Mat staging;
                for (int first = 0; first < h; first += bandRows) {
                    bgrRowsToImage(bgr.rowRange(first, std::min(h, first + bandRows)), first,
                                   out.image(), staging);
                }
                const Yuv420 written = out.read();
                EXPECT_EQ(written.y, expected.y);
                EXPECT_EQ(written.u, expected.u);
                EXPECT_EQ(written.v, expected.v);
                EXPECT_TRUE(out.paddingIntact());
            }
        }
    }
}

}  // namespace
}  // namespace zeb::test
