// The engine's BGR rows straight into limited-range BT.601 4:2:0 planes, with the bytes of
// OpenCV's conversion (cv::COLOR_BGR2YUV_YV12): luma of every pixel, each chroma pair from the
// top left pixel of its 2 x 2 block, in 20-bit fixed point. Vector code on hosts with AVX2; the
// caller converts through OpenCV elsewhere.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>

namespace zeb {

// Where a band's samples go: row 0 of each plane receives the band's first row (chroma: its
// first pair of rows). Chroma samples lie `step` bytes apart in a row: 1 (planar) or 2 (U and V
// interleaved, either first).
struct Bt601Planes {
    uint8_t* y;
    int yStride;
    uint8_t* u;
    int uStride;
    uint8_t* v;
    int vStride;
    int step;
};

// True when bt601Rows runs on this host.
bool hasBt601Rows();

// Writes the BGR `rows` (CV_8UC3, an even number of rows of even width) into `planes`. Only where
// hasBt601Rows() is true.
void bt601Rows(const cv::Mat& rows, const Bt601Planes& planes);

}  // namespace zeb
