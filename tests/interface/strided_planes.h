// Images laid out plane by plane as a camera delivers them: each plane in its own mapping that ends
// at a guard page, rows padded to a chosen stride, chroma planar or interleaved.
#pragma once

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "support/guarded_buffer.h"
#include "zeb/engine.h"

namespace zeb::test {

// How the planes lie: the format, the bytes added at the end of each luma and chroma row, and for
// ZEB_FORMAT_YUV_420_888 the chroma pixel stride (1, or 2 with V first or U first).
struct Layout {
    std::string name;
    int format;
    int lumaPad;
    int chromaPad;
    int pixelStride = 1;
    bool vFirst = false;
    // Pixel stride 2 with U and V in buffers of their own, every other byte unused.
    bool apart = false;
};

// Packed 4:2:0 samples: Y (w x h), U and V (w/2 x h/2).
struct Yuv420 {
    int width;
    int height;
    std::vector<uint8_t> y, u, v;
};

// A width x height image in `layout`: every plane ends exactly where the guard page begins (the
// last row without its padding), padding and unused bytes hold `fill`.
class StridedImage {
  public:
    StridedImage(const Layout& layout, int width, int height, uint8_t fill = 0xA5);
    // Fills the planes with the samples of `yuv` (4:2:0 layouts) or the packed pixels of `packed`
    // (RGBA, BGRA), leaving the padding alone.
    void write(const Yuv420& yuv);
    void write(const std::vector<uint8_t>& packed);
    // The samples the planes hold, as packed 4:2:0 (through libyuv's Android420ToI420).
    Yuv420 read() const;
    // The packed pixels of an RGBA or BGRA image.
    std::vector<uint8_t> readPacked() const;
    // True while no padding byte changed.
    bool paddingIntact() const;
    // True while no byte at all changed.
    bool untouched() const;
    const zeb_image& image() const { return m_image; }
    zeb_image& image() { return m_image; }

  private:
    struct Plane {
        uint8_t* start;
        int rows;
        int rowBytes;  // bytes a row covers
        int stride;
    };
    uint8_t* plane(size_t bytes, int rows, int rowBytes, int stride);
    Layout m_layout;
    uint8_t m_fill;
    int m_width;
    int m_height;
    std::vector<Plane> m_planes;
    // Where the samples are: luma, and chroma U and V with their stride and pixel stride.
    uint8_t* m_y = nullptr;
    uint8_t* m_u = nullptr;
    uint8_t* m_v = nullptr;
    int m_yStride = 0;
    int m_cStride = 0;
    int m_cPixel = 1;
    std::vector<std::unique_ptr<GuardedBuffer>> m_buffers;
    zeb_image m_image{};
};

// The planes of an 8-bit BGR image as packed 4:2:0 samples (OpenCV's BGR to I420).
Yuv420 toYuv420(const cv::Mat& bgr);

}  // namespace zeb::test
