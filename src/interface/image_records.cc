#include "interface/image_records.h"

#include <opencv2/imgproc.hpp>

#include "zeb/yuv.h"

namespace zeb {
namespace {

bool isYuv(int format) { return format >= ZEB_FORMAT_NV12 && format <= ZEB_FORMAT_YV12; }

// A packed 4:2:0 image: the luma rows with the chroma rows below them.
cv::Mat yuvHeader(const zeb_img_buf* buf) {
    return cv::Mat(buf->height + (buf->height >> 1), buf->width, CV_8UC1, buf->data);
}

}  // namespace

bool validRecord(const zeb_img_buf* buf) {
    return buf != nullptr && buf->data != nullptr && buf->width > 0 && buf->height > 0;
}

bool oddYuv(int format, int width, int height) {
    return isYuv(format) && ((width & 1) != 0 || (height & 1) != 0);
}

bool convertibleFormat(int format) {
    return format == ZEB_FORMAT_RGBA || format == ZEB_FORMAT_BGRA || format == ZEB_FORMAT_NV21 ||
           format == ZEB_FORMAT_I420 || format == ZEB_FORMAT_YV12;
}

bool sourceToBgr(const zeb_img_buf* src, cv::Mat& bgr) {
    switch (src->format) {
        case ZEB_FORMAT_RGBA:
        case ZEB_FORMAT_BGRA:
            cv::cvtColor(cv::Mat(src->height, src->width, CV_8UC4, src->data), bgr,
                         src->format == ZEB_FORMAT_RGBA ? cv::COLOR_RGBA2BGR : cv::COLOR_BGRA2BGR);
            return true;
        case ZEB_FORMAT_NV21:
            cv::cvtColor(yuvHeader(src), bgr, cv::COLOR_YUV2BGR_NV21);
            return true;
        case ZEB_FORMAT_I420:
            cv::cvtColor(yuvHeader(src), bgr, cv::COLOR_YUV2BGR_I420);
            return true;
        case ZEB_FORMAT_YV12:
            cv::cvtColor(yuvHeader(src), bgr, cv::COLOR_YUV2BGR_YV12);
            return true;
        default:
            return false;
    }
}

bool writeOutput(const cv::Mat& result, zeb_img_buf* out, int& channels) {
    const zeb_img_buf sized{out->data, result.cols, result.rows, out->format};
    switch (out->format) {
        case ZEB_FORMAT_RGBA:
        case ZEB_FORMAT_BGRA: {
            cv::Mat dst(sized.height, sized.width, CV_8UC4, sized.data);
            cv::cvtColor(result, dst,
                         out->format == ZEB_FORMAT_RGBA ? cv::COLOR_BGR2RGBA : cv::COLOR_BGR2BGRA);
            channels = 4;
            break;
        }
        case ZEB_FORMAT_NV21: {
            // OpenCV writes YV12; the chroma planes are interleaved into the caller's buffer.
            cv::Mat yv12;
            cv::cvtColor(result, yv12, cv::COLOR_BGR2YUV_YV12);
            YV12toNV21(yv12, out->data);
            channels = 1;
            break;
        }
        case ZEB_FORMAT_I420:
        case ZEB_FORMAT_YV12: {
            cv::Mat dst = yuvHeader(&sized);
            cv::cvtColor(
                result, dst,
                out->format == ZEB_FORMAT_I420 ? cv::COLOR_BGR2YUV_I420 : cv::COLOR_BGR2YUV_YV12);
            channels = 1;
            break;
        }
        default:
            return false;
    }
    out->width = sized.width;
    out->height = sized.height;
    return true;
}

}  // namespace zeb
