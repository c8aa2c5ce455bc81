#include "strided_planes.h"

#include <libyuv/convert.h>

#include <algorithm>
#include <cstring>
#include <opencv2/imgproc.hpp>

namespace zeb::test {

uint8_t* StridedImage::plane(size_t bytes, int rows, int rowBytes, int stride) {
    m_buffers.push_back(std::make_unique<GuardedBuffer>(bytes, m_fill));
    uint8_t* start = m_buffers.back()->data();
    m_planes.push_back({start, rows, rowBytes, stride});
    return start;
}

StridedImage::StridedImage(const Layout& layout, int width, int height, uint8_t fill)
    : m_layout(layout), m_fill(fill), m_width(width), m_height(height) {
    const int w = width, h = height, cw = w / 2, ch = h / 2;
    m_image.format = layout.format;
    m_image.width = w;
    m_image.height = h;
    auto extent = [](int rows, int stride, int rowBytes) {
        return size_t(rows - 1) * size_t(stride) + size_t(rowBytes);
    };
    if (layout.format == ZEB_FORMAT_RGBA || layout.format == ZEB_FORMAT_BGRA ||
        layout.format == ZEB_FORMAT_GRAY) {
        const int bytes = layout.format == ZEB_FORMAT_GRAY ? 1 : 4;
        const int stride = bytes * w + layout.lumaPad;
        const size_t size = extent(h, stride, bytes * w);
        m_image.planes[0] = {plane(size, h, bytes * w, stride), size, stride, bytes};
        m_y = m_image.planes[0].data;
        m_yStride = stride;
        return;
    }
    m_yStride = w + layout.lumaPad;
    const size_t ySize = extent(h, m_yStride, w);
    m_y = plane(ySize, h, w, m_yStride);
    m_image.planes[0] = {m_y, ySize, m_yStride, 1};
    if (layout.apart) {
        m_cPixel = 2;
        m_cStride = 2 * cw + layout.chromaPad;
        const size_t size = extent(ch, m_cStride, 2 * cw - 1);
        m_u = plane(size, ch, 2 * cw - 1, m_cStride);
        m_v = plane(size, ch, 2 * cw - 1, m_cStride);
        m_image.planes[1] = {m_u, size, m_cStride, 2};
        m_image.planes[2] = {m_v, size, m_cStride, 2};
        return;
    }
    const bool interleaved = layout.format == ZEB_FORMAT_NV21 ||
                             (layout.format == ZEB_FORMAT_YUV_420_888 && layout.pixelStride == 2);
    if (interleaved) {
        m_cPixel = 2;
        m_cStride = 2 * cw + layout.chromaPad;
        const size_t size = extent(ch, m_cStride, 2 * cw);
        uint8_t* first = plane(size, ch, 2 * cw, m_cStride);
        const bool vFirst = layout.format == ZEB_FORMAT_NV21 || layout.vFirst;
        m_v = vFirst ? first : first + 1;
        m_u = vFirst ? first + 1 : first;
        if (layout.format == ZEB_FORMAT_NV21) {
            m_image.planes[1] = {first, size, m_cStride, 2};
        } else {
            // As Android reports them: each plane ends at its own last sample.
            m_image.planes[1] = {m_u, size - 1, m_cStride, 2};
            m_image.planes[2] = {m_v, size - 1, m_cStride, 2};
        }
        return;
    }
    m_cStride = cw + layout.chromaPad;
    const size_t size = extent(ch, m_cStride, cw);
    m_u = plane(size, ch, cw, m_cStride);
    m_v = plane(size, ch, cw, m_cStride);
    const bool vFirst = layout.format == ZEB_FORMAT_YV12;
    m_image.planes[1] = {vFirst ? m_v : m_u, size, m_cStride, 1};
    m_image.planes[2] = {vFirst ? m_u : m_v, size, m_cStride, 1};
}

void StridedImage::write(const Yuv420& yuv) {
    const int cw = m_width / 2, ch = m_height / 2;
    for (int r = 0; r < m_height; ++r) {
        std::memcpy(m_y + size_t(r) * m_yStride, yuv.y.data() + size_t(r) * m_width, m_width);
    }
    for (int r = 0; r < ch; ++r) {
        for (int i = 0; i < cw; ++i) {
            const size_t at = size_t(r) * m_cStride + size_t(i) * m_cPixel;
            m_u[at] = yuv.u[size_t(r) * cw + i];
            m_v[at] = yuv.v[size_t(r) * cw + i];
        }
    }
}

void StridedImage::write(const std::vector<uint8_t>& packed) {
    const int rowBytes = m_planes[0].rowBytes;
    for (int r = 0; r < m_height; ++r) {
        std::memcpy(m_y + size_t(r) * m_yStride, packed.data() + size_t(r) * rowBytes, rowBytes);
    }
}

Yuv420 StridedImage::read() const {
    const int w = m_width, h = m_height, cw = w / 2, ch = h / 2;
    Yuv420 yuv{w, h, std::vector<uint8_t>(size_t(w) * h), std::vector<uint8_t>(size_t(cw) * ch),
               std::vector<uint8_t>(size_t(cw) * ch)};
    libyuv::Android420ToI420(m_y, m_yStride, m_u, m_cStride, m_v, m_cStride, m_cPixel, yuv.y.data(),
                             w, yuv.u.data(), cw, yuv.v.data(), cw, w, h);
    return yuv;
}

std::vector<uint8_t> StridedImage::readPacked() const {
    const int rowBytes = m_planes[0].rowBytes;
    std::vector<uint8_t> packed(size_t(rowBytes) * m_height);
    for (int r = 0; r < m_height; ++r) {
        std::memcpy(packed.data() + size_t(r) * rowBytes, m_y + size_t(r) * m_yStride, rowBytes);
    }
    return packed;
}

bool StridedImage::paddingIntact() const {
    for (const Plane& p : m_planes) {
        for (int r = 0; r + 1 < p.rows; ++r) {
            const uint8_t* pad = p.start + size_t(r) * p.stride + p.rowBytes;
            if (!std::all_of(pad, pad + (p.stride - p.rowBytes),
                             [this](uint8_t b) { return b == m_fill; })) {
                return false;
            }
        }
    }
    return true;
}

bool StridedImage::untouched() const {
    return std::all_of(m_buffers.begin(), m_buffers.end(),
                       [](const auto& buffer) { return buffer->untouched(); });
}

Yuv420 toYuv420(const cv::Mat& bgr) {
    cv::Mat i420;
    cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
    const int w = bgr.cols, h = bgr.rows;
    const uint8_t* y = i420.ptr();
    const size_t luma = size_t(w) * h, chroma = luma / 4;
    return {w, h, std::vector<uint8_t>(y, y + luma),
            std::vector<uint8_t>(y + luma, y + luma + chroma),
            std::vector<uint8_t>(y + luma + chroma, y + luma + 2 * chroma)};
}

}  // namespace zeb::test
