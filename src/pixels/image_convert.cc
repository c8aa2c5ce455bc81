#include "pixels/image_convert.h"

#include <libyuv/convert.h>
#include <libyuv/convert_from.h>

#include <opencv2/imgproc.hpp>

#include "pixels/bt601_rows.h"
#include "pixels/color_space.h"
#include "pixels/image_layout.h"
#include "pixels/pixel_formats.h"

namespace zeb {
namespace {

const zeb_plane& plane(const zeb_image& image, int p) { return image.planes[p]; }

// Colour conversions of the record formats (zeb_image's packed and planar layouts share them).
int toBgrCode(int format) { return pixelFormat(format)->toBgr; }
int fromBgrCode(int format) { return pixelFormat(format)->fromBgr; }

cv::Mat planeMat(const zeb_image& image, int p, int rows, int cols, int type) {
    const zeb_plane& pl = plane(image, p);
    return cv::Mat(rows, cols, type, pl.data, static_cast<size_t>(pl.row_stride));
}

// True when the planes lie one after another without padding, the layout of a packed record,
// which OpenCV converts as one matrix of (h + h/2) rows.
bool stacked(const zeb_image& image) {
    const int w = image.width, h = image.height;
    const size_t luma = size_t(w) * size_t(h);
    if (plane(image, 0).row_stride != w) return false;
    if (planeCount(image.format) == 2) {
        return plane(image, 1).data == plane(image, 0).data + luma &&
               plane(image, 1).row_stride == w;
    }
    return plane(image, 1).data == plane(image, 0).data + luma &&
           plane(image, 2).data == plane(image, 1).data + luma / 4 &&
           plane(image, 1).row_stride == w / 2 && plane(image, 2).row_stride == w / 2 &&
           plane(image, 1).pixel_stride == 1;
}

cv::Mat stackedMat(const zeb_image& image) {
    return cv::Mat(yuv420Rows(image.height), image.width, CV_8UC1, plane(image, 0).data);
}

// A packed 4:2:0 matrix of the image's size in `staging`, and pointers to its three planes.
struct Planar {
    cv::Mat mat;
    uint8_t* y;
    uint8_t* first;   // plane after the luma plane
    uint8_t* second;  // plane after that
};
Planar planar(int width, int height, cv::Mat& staging) {
    const int rows = yuv420Rows(height);
    // Staging made for a band of more rows serves a shorter one as it is.
    if (staging.type() != CV_8UC1 || staging.cols != width || staging.rows < rows ||
        !staging.isContinuous()) {
        staging.create(rows, width, CV_8UC1);
    }
    const cv::Mat mat = staging.rowRange(0, rows);
    uint8_t* y = staging.ptr();
    uint8_t* first = y + size_t(width) * size_t(height);
    return {mat, y, first, first + size_t(width / 2) * size_t(height / 2)};
}

// The U and V planes of a YUV_420_888 image interleaved in one, rows at one stride: U first (as
// NV12) or V first (as NV21).
bool interleaved(const zeb_image& image) {
    return plane(image, 1).pixel_stride == 2 &&
           plane(image, 1).row_stride == plane(image, 2).row_stride;
}
bool interleavedUv(const zeb_image& image) {
    return interleaved(image) && plane(image, 2).data == plane(image, 1).data + 1;
}
bool interleavedVu(const zeb_image& image) {
    return interleaved(image) && plane(image, 1).data == plane(image, 2).data + 1;
}

}  // namespace

bool readableFormat(int format) {
    const PixelFormat* f = imageFormat(format);
    return f != nullptr && f->photo;
}

bool writableFormat(int format) {
    const PixelFormat* f = imageFormat(format);
    return f != nullptr && f->output;
}

bool writableLayout(const zeb_image& image) {
    if (image.format != ZEB_FORMAT_YUV_420_888) return true;
    return plane(image, 1).pixel_stride == 1 || interleavedUv(image) || interleavedVu(image);
}

void imageToBgr(const zeb_image& image, cv::Mat& bgr, cv::Mat& staging, int colorSpace) {
    const int w = image.width, h = image.height;
    if (colorSpace != ZEB_COLOR_SPACE_BT601_LIMITED && isYuv420(image.format)) {
        yuvToBgr(image, colorSpace, bgr);
        return;
    }
    switch (image.format) {
        case ZEB_FORMAT_RGBA:
        case ZEB_FORMAT_BGRA:
            cv::cvtColor(planeMat(image, 0, h, w, CV_8UC4), bgr, toBgrCode(image.format));
            return;
        case ZEB_FORMAT_NV21:
            if (stacked(image)) {
                cv::cvtColor(stackedMat(image), bgr, toBgrCode(ZEB_FORMAT_NV21));
            } else {
                cv::cvtColorTwoPlane(planeMat(image, 0, h, w, CV_8UC1),
                                     planeMat(image, 1, h / 2, w / 2, CV_8UC2), bgr,
                                     toBgrCode(ZEB_FORMAT_NV21));
            }
            return;
        case ZEB_FORMAT_I420:
        case ZEB_FORMAT_YV12: {
            const int code = toBgrCode(image.format);
            if (stacked(image)) {
                cv::cvtColor(stackedMat(image), bgr, code);
                return;
            }
            // Both chroma planes keep their order in memory, so I420's copy serves YV12 too.
            const Planar p = planar(w, h, staging);
            libyuv::I420Copy(plane(image, 0).data, plane(image, 0).row_stride, plane(image, 1).data,
                             plane(image, 1).row_stride, plane(image, 2).data,
                             plane(image, 2).row_stride, p.y, w, p.first, w / 2, p.second, w / 2, w,
                             h);
            cv::cvtColor(p.mat, bgr, code);
            return;
        }
        case ZEB_FORMAT_YUV_420_888: {
            if (interleavedUv(image) || interleavedVu(image)) {
                const bool uFirst = interleavedUv(image);
                cv::cvtColorTwoPlane(planeMat(image, 0, h, w, CV_8UC1),
                                     planeMat(image, uFirst ? 1 : 2, h / 2, w / 2, CV_8UC2), bgr,
                                     toBgrCode(uFirst ? ZEB_FORMAT_NV12 : ZEB_FORMAT_NV21));
                return;
            }
            const Planar p = planar(w, h, staging);
            libyuv::Android420ToI420(
                plane(image, 0).data, plane(image, 0).row_stride, plane(image, 1).data,
                plane(image, 1).row_stride, plane(image, 2).data, plane(image, 2).row_stride,
                plane(image, 1).pixel_stride, p.y, w, p.first, w / 2, p.second, w / 2, w, h);
            cv::cvtColor(p.mat, bgr, toBgrCode(ZEB_FORMAT_I420));
            return;
        }
        default:
            CV_Error(cv::Error::StsBadArg, "unreadable layout");
    }
}

void imageRowsToBgr(const zeb_image& image, int firstRow, cv::Mat& rows, int colorSpace) {
    CV_Assert(readableFormat(image.format) && rows.type() == CV_8UC3 && rows.cols == image.width &&
              firstRow >= 0 && firstRow + rows.rows <= image.height);
    const bool packed = !isYuv420(image.format);
    CV_Assert(packed || (firstRow % 2 == 0 && rows.rows % 2 == 0));
    // The band is an image of its own: each plane starts at the band's first row. A 4:2:0 pixel
    // reads only the chroma sample of its own pair of rows.
    zeb_image band = image;
    band.height = rows.rows;
    for (int p = 0; p < planeCount(image.format); ++p) {
        const int row = p == 0 || packed ? firstRow : firstRow / 2;
        band.planes[p].data += size_t(row) * size_t(image.planes[p].row_stride);
    }
    const uchar* out = rows.data;
    cv::Mat staging;
    imageToBgr(band, rows, staging, colorSpace);
    CV_Assert(rows.data == out);
}

void bgrRowsToImage(const cv::Mat& rows, int firstRow, const zeb_image& image, cv::Mat& staging,
                    int colorSpace) {
    const int w = image.width, h = rows.rows;
    const zeb_plane& p0 = plane(image, 0);
    const zeb_plane& p1 = plane(image, 1);
    const zeb_plane& p2 = plane(image, 2);
    // Row `row` of a plane.
    const auto at = [](const zeb_plane& pl, int row) {
        return pl.data + size_t(row) * size_t(pl.row_stride);
    };
    if (!isYuv420(image.format)) {
        cv::Mat dst(h, w, CV_8UC4, at(p0, firstRow), static_cast<size_t>(p0.row_stride));
        cv::cvtColor(rows, dst, fromBgrCode(image.format));
        return;
    }
    if (colorSpace != ZEB_COLOR_SPACE_BT601_LIMITED) {
        bgrRowsToYuv(rows, firstRow, colorSpace, image);
        return;
    }
    const int cy = firstRow / 2;
    uint8_t* dy = at(p0, firstRow);
    if (hasBt601Rows()) {
        // Straight into the caller's planes, with OpenCV's bytes.
        Bt601Planes out{dy, p0.row_stride, nullptr, 0, nullptr, 0, 1};
        const auto chroma = [&](const zeb_plane& u, const zeb_plane& v, int step) {
            out.u = at(u, cy);
            out.uStride = u.row_stride;
            out.v = at(v, cy);
            out.vStride = v.row_stride;
            out.step = step;
        };
        switch (image.format) {
            case ZEB_FORMAT_NV21:
                chroma(p1, p1, 2);
                out.u = out.v + 1;
                break;
            case ZEB_FORMAT_I420:
                chroma(p1, p2, 1);
                break;
            case ZEB_FORMAT_YV12:
                chroma(p2, p1, 1);
                break;
            case ZEB_FORMAT_YUV_420_888:
                chroma(p1, p2, interleavedUv(image) || interleavedVu(image) ? 2 : 1);
                break;
            default:
                CV_Error(cv::Error::StsBadArg, "unwritable layout");
        }
        bt601Rows(rows, out);
        return;
    }
    // Elsewhere through YV12 (Y, V, U), which OpenCV writes for NV21 too. Each pair of rows is
    // converted by itself, so a band gives the rows of the whole picture.
    const Planar p = planar(w, h, staging);
    cv::cvtColor(rows, p.mat, fromBgrCode(ZEB_FORMAT_YV12));
    const uint8_t* y = p.y;
    const uint8_t* v = p.first;
    const uint8_t* u = p.second;
    const int cw = w / 2;
    switch (image.format) {
        case ZEB_FORMAT_NV21:
            libyuv::I420ToNV21(y, w, u, cw, v, cw, dy, p0.row_stride, at(p1, cy), p1.row_stride, w,
                               h);
            return;
        case ZEB_FORMAT_I420:
            libyuv::I420Copy(y, w, u, cw, v, cw, dy, p0.row_stride, at(p1, cy), p1.row_stride,
                             at(p2, cy), p2.row_stride, w, h);
            return;
        case ZEB_FORMAT_YV12:
            libyuv::I420Copy(y, w, v, cw, u, cw, dy, p0.row_stride, at(p1, cy), p1.row_stride,
                             at(p2, cy), p2.row_stride, w, h);
            return;
        case ZEB_FORMAT_YUV_420_888:
            if (interleavedUv(image)) {
                libyuv::I420ToNV12(y, w, u, cw, v, cw, dy, p0.row_stride, at(p1, cy), p1.row_stride,
                                   w, h);
            } else if (interleavedVu(image)) {
                libyuv::I420ToNV21(y, w, u, cw, v, cw, dy, p0.row_stride, at(p2, cy), p2.row_stride,
                                   w, h);
            } else {
                libyuv::I420Copy(y, w, u, cw, v, cw, dy, p0.row_stride, at(p1, cy), p1.row_stride,
                                 at(p2, cy), p2.row_stride, w, h);
            }
            return;
        default:
            CV_Error(cv::Error::StsBadArg, "unwritable layout");
    }
}

}  // namespace zeb
