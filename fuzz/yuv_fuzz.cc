// The YUV helpers on fuzzed matrices: any size, type and pixels, whole or as a region of a larger
// matrix, through every split, merge and conversion.
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "fuzz_input.h"
#include "zeb/image_buf.h"
#include "zeb/yuv.h"

namespace {

constexpr int kTypes[] = {CV_8UC1, CV_8UC1, CV_8UC1, CV_8UC2, CV_8UC3, CV_8UC4, CV_16UC1};

cv::Mat matrix(zeb::fuzz::Input& in) {
    const int rows = in.range(0, 48);
    const int cols = in.range(0, 48);
    const int type = kTypes[in.byte() % 7];
    cv::Mat m(rows, cols, type);
    if (!m.empty()) in.fill(m.data, m.total() * m.elemSize());
    // Now and then a region of a larger matrix, whose rows are not back to back.
    if (in.byte() % 4 == 0 && rows > 2 && cols > 2) {
        return m(cv::Rect(1, 1, cols - 2, rows - 2));
    }
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zeb::fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zeb::fuzz::Input in(data, size);
    cv::Mat a = matrix(in);
    cv::Mat b = matrix(in);
    cv::Mat c = matrix(in);
    cv::Mat out1, out2, out3;
    const int format = ZEB_FORMAT_GRAY + in.byte() % 10;
    switch (in.byte() % 12) {
        case 0:
            YUV_YV12Split(a, out1, out2, out3);
            break;
        case 1:
            YUV_YV12Merge(out1, a, b, c);
            break;
        case 2:
            UVSplitSP(a, out1, out2);
            break;
        case 3:
            UVMergeSP(a, b, out1);
            break;
        case 4:
            YUVMerge(a, b, out1);
            break;
        case 5:
        case 6: {
            // The raw conversions write as many bytes as the packed input holds.
            std::vector<uint8_t> dst(a.total() * a.elemSize() + 1);
            if (in.byte() % 2) {
                YV12toNV21(a, dst.data());
            } else {
                YV12toNV12(a, dst.data());
            }
            break;
        }
        case 7:
            YV12toNV21(a, out1);
            break;
        case 8:
            YV12toNV12(a, a);  // in place
            break;
        case 9:
            YUVtoBGR(a, format);
            break;
        case 10:
            BGRtoYUV(a, format);
            break;
        default:
            YUV_YV12Merge(a, a, b, c);  // the output over an input
            break;
    }
    return 0;
}
