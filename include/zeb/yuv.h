// OpenCV-typed helpers kept for existing callers (they link ZebRefocus::opencv or
// zebrefocus-opencv); the engine interface, zeb/engine.h, takes camera planes directly.
//
// Plane conversions for 4:2:0 images held in OpenCV matrices. A packed image of width w and height
// h is a single-channel 8-bit matrix of (h + h/2) rows and w columns: the luma plane, then the
// chroma bytes. Outputs are (re)allocated like cv::Mat::create. Inputs that do not fit the 4:2:0
// layout are refused with an error line (tag "zeb_libs") and leave the outputs untouched.
#pragma once

#include <opencv2/core.hpp>

#include "zeb/export.h"

// Packed YV12 into its Y, U and V planes.
ZEB_API void YUV_YV12Split(cv::Mat& yuv, cv::Mat& y, cv::Mat& u, cv::Mat& v);

// Y, U and V planes into packed YV12 (Y, then V, then U).
ZEB_API void YUV_YV12Merge(cv::Mat& yuv, cv::Mat& y, cv::Mat& u, cv::Mat& v);

// An interleaved chroma plane into its even (`first`) and odd (`second`) samples: U and V for
// NV12, V and U for NV21.
ZEB_API void UVSplitSP(cv::Mat& uv, cv::Mat& first, cv::Mat& second);

// The reverse of UVSplitSP.
ZEB_API void UVMergeSP(cv::Mat& first, cv::Mat& second, cv::Mat& uv);

// A luma plane and an interleaved chroma plane into a packed semi-planar image.
ZEB_API void YUVMerge(cv::Mat& y, cv::Mat& uv, cv::Mat& yuv);

// Packed YV12 into NV21 / NV12 written to `dst`, which holds 3/2 * w * h bytes. The input is
// checked like the matrix variants; the caller vouches for the size of `dst`.
ZEB_API void YV12toNV21(cv::Mat& yv12, unsigned char* dst);
ZEB_API void YV12toNV12(cv::Mat& yv12, unsigned char* dst);

// Packed YV12 into a packed NV21 / NV12 matrix (not the input itself).
ZEB_API void YV12toNV21(cv::Mat& yv12, cv::Mat& nv21);
ZEB_API void YV12toNV12(cv::Mat& yv12, cv::Mat& nv12);

// A packed YUV image (ZEB_FORMAT_NV12 ... ZEB_FORMAT_YV12) into BGR, in place. Returns 0 or -1.
ZEB_API int YUVtoBGR(cv::Mat& image, int format);

// A BGR or BGRA image of even size into the packed YUV `format`, in place. Returns 0 or -1.
ZEB_API int BGRtoYUV(cv::Mat& image, int format);
