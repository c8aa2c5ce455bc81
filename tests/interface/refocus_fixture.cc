#include "refocus_fixture.h"

#include <libyuv/convert_from.h>

#include <algorithm>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/test_env.h"
#include "pixels/pixel_formats.h"
#include "zeb/refocus.h"

namespace zeb::test {

const Photo& aloe() {
    static const Photo photo = [] {
        Photo p;
        const cv::Mat& image = aloePhoto();
        const cv::Mat& disparity = aloeDisparity();
        const cv::Rect even(0, 0, image.cols & ~3, image.rows & ~3);
        p.bgr = image(even).clone();
        cv::resize(disparity(even), p.depth, cv::Size(even.width / 4, even.height / 4), 0, 0,
                   cv::INTER_NEAREST);
        return p;
    }();
    return photo;
}

std::vector<uint8_t> encode(const cv::Mat& bgr, int format) {
    cv::Mat packed;
    switch (format) {
        case ZEB_FORMAT_RGBA:
        case ZEB_FORMAT_BGRA:
        case ZEB_FORMAT_I420:
        case ZEB_FORMAT_YV12:
            cv::cvtColor(bgr, packed, pixelFormat(format)->fromBgr);
            break;
        case ZEB_FORMAT_NV21: {
            cv::Mat i420;
            cv::cvtColor(bgr, i420, pixelFormat(ZEB_FORMAT_I420)->fromBgr);
            const int w = bgr.cols, h = bgr.rows;
            packed.create(i420.size(), CV_8UC1);
            const uint8_t* y = i420.ptr();
            const uint8_t* u = y + w * h;
            const uint8_t* v = u + (w / 2) * (h / 2);
            libyuv::I420ToNV21(y, w, u, w / 2, v, w / 2, packed.ptr(), w, packed.ptr() + w * h, w,
                               w, h);
            break;
        }
        default:
            ADD_FAILURE() << "no encoding for format " << format;
            return {};
    }
    return std::vector<uint8_t>(packed.datastart, packed.dataend);
}

zeb_img_buf record(std::vector<uint8_t>& bytes, int width, int height, int format) {
    return zeb_img_buf{bytes.data(), width, height, format};
}

OutputBuffer::OutputBuffer(size_t capacity, int format)
    : m_capacity(capacity), m_bytes(capacity + kGuardBytes, kGuard) {
    m_record = zeb_img_buf{m_bytes.data(), -1, -1, format};
}

cv::Mat OutputBuffer::toBgr() const {
    const int w = m_record.width, h = m_record.height;
    uint8_t* data = const_cast<uint8_t*>(m_bytes.data());
    cv::Mat bgr;
    const PixelFormat* layout = pixelFormat(m_record.format);
    if (layout != nullptr && layout->toBgr >= 0) {
        cv::cvtColor(packedMat(*layout, w, h, data), bgr, layout->toBgr);
    }
    return bgr;
}

bool OutputBuffer::guardsIntact() const {
    return std::all_of(m_bytes.begin() + m_capacity, m_bytes.end(),
                       [](uint8_t b) { return b == kGuard; });
}

bool OutputBuffer::untouched() const {
    return std::all_of(m_bytes.begin(), m_bytes.end(), [](uint8_t b) { return b == kGuard; });
}

void RefocusTest::SetUp() { ASSERT_EQ(zeb_refocus_init(), 0); }

void RefocusTest::TearDown() { zeb_refocus_uninit(); }

int RefocusTest::setImage(const cv::Mat& bgr, const cv::Mat& depth, int format) {
    std::vector<uint8_t> src = encode(bgr, format);
    cv::Mat depthCopy = depth.clone();
    zeb_img_buf srcRec = record(src, bgr.cols, bgr.rows, format);
    zeb_img_buf depthRec{depthCopy.ptr(), depth.cols, depth.rows, ZEB_FORMAT_GRAY};
    return zeb_refocus_setRefocusImage(&srcRec, &depthRec);
}

cv::Mat RefocusTest::preview(int x, int y, float fNumber, cv::Size size) {
    OutputBuffer out(zeb_buffer_bytes(ZEB_FORMAT_BGRA, size.width, size.height), ZEB_FORMAT_BGRA);
    if (zeb_refocus_doRefocus(x, y, fNumber, out.record()) != 0) return cv::Mat();
    EXPECT_TRUE(out.guardsIntact());
    return out.toBgr();
}

}  // namespace zeb::test
