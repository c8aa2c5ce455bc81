#include "blur/sharp_reach.h"

#include <algorithm>
#include <opencv2/core/hal/intrin.hpp>
#include <vector>

#include "utils/row_bands.h"

namespace zeb {
namespace {

using cv::v_uint8;

constexpr int kLanes = v_uint8::nlanes;
constexpr int kBandRows = 16;

// Row reach of one row: with G = levels at a sharp pixel and 0 elsewhere (and beyond the row),
// the largest G(x + dx) - |dx|, saturated at 0. `padded` holds G with levels - 1 zeros on each
// side and room for a vector beyond.
void rowReachOf(const uchar* radius, int cols, int levels, std::vector<uchar>& padded,
                uchar* out) {
    const int side = levels - 1;
    padded.assign(size_t(cols + 2 * side + kLanes), 0);
    uchar* g = padded.data() + side;
    const auto level = uchar(levels);
    for (int x = 0; x < cols; ++x) g[x] = radius[x] <= 1 ? level : 0;
    int x = 0;
    for (; x + kLanes <= cols; x += kLanes) {
        v_uint8 best = cv::vx_load(g + x);
        for (int k = 1; k <= side; ++k) {
            // Saturating: a step beyond the sharp pixel's level leaves 0.
            best = cv::v_max(best, cv::v_max(cv::vx_load(g + x - k), cv::vx_load(g + x + k)) -
                                       cv::vx_setall_u8(uchar(k)));
        }
        cv::vx_store(out + x, best);
    }
    for (; x < cols; ++x) {
        int best = g[x];
        for (int k = 1; k <= side; ++k) best = std::max({best, g[x - k] - k, g[x + k] - k});
        out[x] = uchar(best);
    }
}

// Reach of row y from the row reaches around it: the largest min(rowReach(y + dy), levels - |dy|).
void columnReachOf(const cv::Mat& rowReach, int y, int levels, uchar* out) {
    const int cols = rowReach.cols;
    const uchar* centre = rowReach.ptr<uchar>(y);
    std::copy(centre, centre + cols, out);
    for (int k = 1; k < levels; ++k) {
        const bool above = y - k >= 0, below = y + k < rowReach.rows;
        if (!above && !below) break;
        const uchar* a = rowReach.ptr<uchar>(above ? y - k : y + k);
        const uchar* b = rowReach.ptr<uchar>(below ? y + k : y - k);
        const auto cap = uchar(levels - k);
        const v_uint8 capv = cv::vx_setall_u8(cap);
        int x = 0;
        for (; x + kLanes <= cols; x += kLanes) {
            const v_uint8 near = cv::v_min(cv::v_max(cv::vx_load(a + x), cv::vx_load(b + x)), capv);
            cv::vx_store(out + x, cv::v_max(cv::vx_load(out + x), near));
        }
        for (; x < cols; ++x) out[x] = std::max(out[x], std::min(std::max(a[x], b[x]), cap));
    }
}

}  // namespace

void sharpReach(const cv::Mat& radius, int levels, cv::Mat& rowReach, cv::Mat& reach) {
    CV_Assert(radius.type() == CV_8UC1 && levels >= 1 && levels <= 254);
    rowReach.create(radius.size(), CV_8UC1);
    reach.create(radius.size(), CV_8UC1);
    forEachRowBand(radius.rows, kBandRows, [&](int first, int end) {
        std::vector<uchar> padded;
        for (int y = first; y < end; ++y) {
            rowReachOf(radius.ptr<uchar>(y), radius.cols, levels, padded, rowReach.ptr<uchar>(y));
        }
    });
    forEachRowBand(radius.rows, kBandRows, [&](int first, int end) {
        for (int y = first; y < end; ++y) columnReachOf(rowReach, y, levels, reach.ptr<uchar>(y));
    });
}

}  // namespace zeb
