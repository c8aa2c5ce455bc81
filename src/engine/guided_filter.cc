#include "engine/guided_filter.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <type_traits>

namespace zeb {
namespace {

// Plain normalised means over the k x k window centred on each pixel of the n planes `in`;
// reflect-101 borders, so every window counts k x k samples, also at the image border. The
// planes of the working grid are small and OpenCV filters each on one thread: they are filtered
// side by side on its workers, each by a call of its own.
void boxMeans(const cv::Mat* in, cv::Mat* out, int n, int k) {
    cv::parallel_for_(cv::Range(0, n), [&](const cv::Range& planes) {
        for (int i = planes.start; i < planes.end; ++i) {
            cv::blur(in[i], out[i], cv::Size(k, k), cv::Point(-1, -1), cv::BORDER_DEFAULT);
        }
    });
}

// Runs perPixel(i) for every i in [0, n) on OpenCV's workers, in runs of consecutive pixels.
template <typename PerPixel>
void forEachPixel(size_t n, const PerPixel& perPixel) {
    constexpr size_t kRun = 4096;
    const int runs = static_cast<int>((n + kRun - 1) / kRun);
    cv::parallel_for_(cv::Range(0, runs), [&](const cv::Range& range) {
        const size_t end = std::min(n, static_cast<size_t>(range.end) * kRun);
        for (size_t i = static_cast<size_t>(range.start) * kRun; i < end; ++i) perPixel(i);
    });
}

// m itself when it already has `depth`, else a converted copy (no scaling; integer targets
// round to nearest and saturate).
cv::Mat toDepth(const cv::Mat& m, int depth) {
    if (m.depth() == depth) return m;
    cv::Mat converted;
    m.convertTo(converted, depth, 1.0, 0.0);
    return converted;
}

// Splits the contiguous three-channel `interleaved` into three planes in one linear pass.
template <typename T>
void splitPlanes(const cv::Mat& interleaved, cv::Mat& p0, cv::Mat& p1, cv::Mat& p2) {
    const int type = cv::DataType<T>::type;
    p0.create(interleaved.size(), type);
    p1.create(interleaved.size(), type);
    p2.create(interleaved.size(), type);
    const T* in = interleaved.ptr<T>();
    T* out0 = p0.ptr<T>();
    T* out1 = p1.ptr<T>();
    T* out2 = p2.ptr<T>();
    const size_t n = interleaved.total();
    for (size_t i = 0; i < n; ++i) {
        out0[i] = in[3 * i];
        out1[i] = in[3 * i + 1];
        out2[i] = in[3 * i + 2];
    }
}

// The bilinear subsampling of an 8-bit three-channel guide by an even `scale` that divides both
// sides, as cv::resize gives it from the guide made float: every grid sample lies halfway
// between two pixels in each direction, at weights of exactly 0.5, so it is the mean of a 2 x 2
// block of integers, exact in float whatever the order of the sums. Writes the three planes.
void subsampleByBlocks(const cv::Mat& guide, int scale, cv::Mat& p0, cv::Mat& p1, cv::Mat& p2) {
    const cv::Size grid(guide.cols / scale, guide.rows / scale);
    p0.create(grid, CV_32FC1);
    p1.create(grid, CV_32FC1);
    p2.create(grid, CV_32FC1);
    const int offset = scale / 2 - 1;
    cv::parallel_for_(cv::Range(0, grid.height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar* r0 = guide.ptr<uchar>(scale * y + offset);
            const uchar* r1 = guide.ptr<uchar>(scale * y + offset + 1);
            float* out[3] = {p0.ptr<float>(y), p1.ptr<float>(y), p2.ptr<float>(y)};
            for (int x = 0; x < grid.width; ++x) {
                const int i = 3 * (scale * x + offset);
                for (int c = 0; c < 3; ++c) {
                    const int sum = r0[i + c] + r0[i + 3 + c] + r1[i + c] + r1[i + 3 + c];
                    out[c][x] = static_cast<float>(sum) * 0.25f;
                }
            }
        }
    });
}

// The grid stage in four passes on the workers: the products of the guide planes g with each
// other and with the input p; the box means of the planes, the products and the input; per pixel
// the inverse of the regularised guide covariance and the coefficients; their box means. Every
// sum and product is evaluated in the planes' own precision and in the order of the matrix
// formulas it replaces.
template <typename T>
void gridCoefficients(const cv::Mat* g, const cv::Mat& p, int k, T eps, cv::Mat* mean, cv::Mat* inv,
                      cv::Mat* meanCoef) {
    const int type = cv::DataType<T>::type;
    const size_t n = p.total();
    // Planes, then the second moments of the pairs (0,0), (0,1), (0,2), (1,1), (1,2), (2,2),
    // then the input and its products with the three planes.
    cv::Mat in[13] = {g[0], g[1], g[2]};
    in[9] = p;
    for (int e = 3; e < 13; ++e) {
        if (e != 9) in[e].create(p.size(), type);
    }
    {
        const T* a = g[0].ptr<T>();
        const T* b = g[1].ptr<T>();
        const T* c = g[2].ptr<T>();
        const T* pp = p.ptr<T>();
        T* out[13] = {};
        for (int e = 3; e < 13; ++e) out[e] = in[e].ptr<T>();
        forEachPixel(n, [&](size_t i) {
            out[3][i] = a[i] * a[i];
            out[4][i] = a[i] * b[i];
            out[5][i] = a[i] * c[i];
            out[6][i] = b[i] * b[i];
            out[7][i] = b[i] * c[i];
            out[8][i] = c[i] * c[i];
            out[10][i] = a[i] * pp[i];
            out[11][i] = b[i] * pp[i];
            out[12][i] = c[i] * pp[i];
        });
    }
    cv::Mat means[13];
    boxMeans(in, means, 13, k);
    for (int c = 0; c < 3; ++c) mean[c] = means[c];

    for (int e = 0; e < 6; ++e) inv[e].create(p.size(), type);
    cv::Mat coef[4];
    for (cv::Mat& c : coef) c.create(p.size(), type);
    const T* m0 = means[0].ptr<T>();
    const T* m1 = means[1].ptr<T>();
    const T* m2 = means[2].ptr<T>();
    const T* s00 = means[3].ptr<T>();
    const T* s01 = means[4].ptr<T>();
    const T* s02 = means[5].ptr<T>();
    const T* s11 = means[6].ptr<T>();
    const T* s12 = means[7].ptr<T>();
    const T* s22 = means[8].ptr<T>();
    const T* mp = means[9].ptr<T>();
    const T* sp0 = means[10].ptr<T>();
    const T* sp1 = means[11].ptr<T>();
    const T* sp2 = means[12].ptr<T>();
    T* i00 = inv[0].ptr<T>();
    T* i01 = inv[1].ptr<T>();
    T* i02 = inv[2].ptr<T>();
    T* i11 = inv[3].ptr<T>();
    T* i12 = inv[4].ptr<T>();
    T* i22 = inv[5].ptr<T>();
    T* a0 = coef[0].ptr<T>();
    T* a1 = coef[1].ptr<T>();
    T* a2 = coef[2].ptr<T>();
    T* b = coef[3].ptr<T>();
    forEachPixel(n, [&](size_t i) {
        // Regularised covariance: eps on the diagonal only.
        const T v00 = (s00[i] - m0[i] * m0[i]) + eps;
        const T v01 = s01[i] - m0[i] * m1[i];
        const T v02 = s02[i] - m0[i] * m2[i];
        const T v11 = (s11[i] - m1[i] * m1[i]) + eps;
        const T v12 = s12[i] - m1[i] * m2[i];
        const T v22 = (s22[i] - m2[i] * m2[i]) + eps;
        // Cofactors of the symmetric matrix, then division by the determinant.
        const T c00 = v11 * v22 - v12 * v12;
        const T c01 = v12 * v02 - v01 * v22;
        const T c02 = v01 * v12 - v11 * v02;
        const T c11 = v00 * v22 - v02 * v02;
        const T c12 = v02 * v01 - v00 * v12;
        const T c22 = v00 * v11 - v01 * v01;
        const T det = c00 * v00 + c01 * v01 + c02 * v02;
        const T j00 = c00 / det;
        const T j01 = c01 / det;
        const T j02 = c02 / det;
        const T j11 = c11 / det;
        const T j12 = c12 / det;
        const T j22 = c22 / det;
        i00[i] = j00;
        i01[i] = j01;
        i02[i] = j02;
        i11[i] = j11;
        i12[i] = j12;
        i22[i] = j22;
        // Covariance of each guide plane with the input.
        const T cp0 = sp0[i] - m0[i] * mp[i];
        const T cp1 = sp1[i] - m1[i] * mp[i];
        const T cp2 = sp2[i] - m2[i] * mp[i];
        const T w0 = j00 * cp0 + j01 * cp1 + j02 * cp2;
        const T w1 = j01 * cp0 + j11 * cp1 + j12 * cp2;
        const T w2 = j02 * cp0 + j12 * cp1 + j22 * cp2;
        a0[i] = w0;
        a1[i] = w1;
        a2[i] = w2;
        b[i] = ((mp[i] - w0 * m0[i]) - w1 * m1[i]) - w2 * m2[i];
    });
    boxMeans(coef, meanCoef, 4, k);
}

// q = a0 * g0 + a1 * g1 + a2 * g2 + b for the `cols` pixels of one row, the guide values G taken
// from the interleaved three-channel row `g` (converted to T exactly as the working guide was),
// written as Out (rounded and saturated when Out is an integer type).
template <typename T, typename G, typename Out>
void combineRow(const T* a0, const T* a1, const T* a2, const T* b, const G* g, Out* q, int cols) {
    for (int x = 0; x < cols; ++x) {
        const T g0 = static_cast<T>(g[3 * x]);
        const T g1 = static_cast<T>(g[3 * x + 1]);
        const T g2 = static_cast<T>(g[3 * x + 2]);
        const T v = a0[x] * g0 + a1[x] * g1 + a2[x] * g2 + b[x];
        q[x] = cv::saturate_cast<Out>(v);
    }
}

// Every row, from coefficient planes of the guide's size.
template <typename T, typename G, typename Out>
void combine(const cv::Mat* meanCoef, const cv::Mat& guide, cv::Mat& out) {
    cv::parallel_for_(cv::Range(0, guide.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            combineRow<T, G, Out>(meanCoef[0].ptr<T>(y), meanCoef[1].ptr<T>(y),
                                  meanCoef[2].ptr<T>(y), meanCoef[3].ptr<T>(y), guide.ptr<G>(y),
                                  out.ptr<Out>(y), guide.cols);
        }
    });
}

// Grid rows per band of the enlargement in bands: 32 rows of the guide at a scale of 4.
constexpr int kBandGridRows = 8;

// Every row, from float coefficient planes on the grid of a power-of-two `scale` that divides
// both sides of the 8-bit guide, enlarged (bilinear) band by band into scratch of the band's
// own. A band is enlarged from its grid rows and one more on either side: the sample positions
// are then those of the whole enlargement shifted by whole rows, exact in float for such a
// scale, and the rows inside the band are the whole enlargement's. The rows beyond it, where
// the band's border differs from the image's, are dropped.
template <typename Out>
void combineInBands(const cv::Mat* grid, const cv::Mat& guide, int scale, cv::Mat& out) {
    const int gridRows = grid[0].rows;
    const int bands = (gridRows + kBandGridRows - 1) / kBandGridRows;
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        cv::Mat scratch[4];
        for (int band = range.start; band < range.end; ++band) {
            const int first = band * kBandGridRows;
            const int last = std::min(gridRows, first + kBandGridRows);
            const int from = std::max(0, first - 1);
            const int to = std::min(gridRows, last + 1);
            const cv::Size size(guide.cols, scale * (to - from));
            for (int k = 0; k < 4; ++k) {
                cv::resize(grid[k].rowRange(from, to), scratch[k], size, 0.0, 0.0,
                           cv::INTER_LINEAR);
            }
            for (int y = scale * first; y < scale * last; ++y) {
                const int r = y - scale * from;
                combineRow<float, uchar, Out>(scratch[0].ptr<float>(r), scratch[1].ptr<float>(r),
                                              scratch[2].ptr<float>(r), scratch[3].ptr<float>(r),
                                              guide.ptr<uchar>(y), out.ptr<Out>(y), guide.cols);
            }
        }
    });
}

// The result for an input of `srcDepth`: an 8-bit one straight from `fill`, any other made in
// T and then converted. fill(out, (Out*)nullptr) writes every row of `out` as Out.
template <typename T, typename Fill>
cv::Mat resultFor(cv::Size size, int srcDepth, const Fill& fill) {
    cv::Mat out;
    if (srcDepth == CV_8U) {
        out.create(size, CV_8UC1);
        fill(out, static_cast<uchar*>(nullptr));
        return out;
    }
    out.create(size, cv::DataType<T>::type);
    fill(out, static_cast<T*>(nullptr));
    return toDepth(out, srcDepth);
}

template <typename T, typename G>
cv::Mat combineTo(const cv::Mat* meanCoef, const cv::Mat& guide, int srcDepth) {
    return resultFor<T>(guide.size(), srcDepth, [&](cv::Mat& out, auto* as) {
        combine<T, G, std::remove_pointer_t<decltype(as)>>(meanCoef, guide, out);
    });
}

}  // namespace

ColorGuidedFilter::ColorGuidedFilter(int boxSize, double eps) : m_boxSize(boxSize), m_eps(eps) {}

void ColorGuidedFilter::computeCoefficients(const cv::Mat& src) {
    CV_Assert(src.channels() == 1 && src.size() == m_guide0.size());
    const cv::Mat p = toDepth(src, m_depth);
    const cv::Mat g[3] = {m_guide0, m_guide1, m_guide2};
    cv::Mat mean[3], inv[6], meanCoef[4];
    if (m_depth == CV_64F) {
        gridCoefficients<double>(g, p, m_boxSize, m_eps, mean, inv, meanCoef);
    } else {
        gridCoefficients<float>(g, p, m_boxSize, static_cast<float>(m_eps), mean, inv, meanCoef);
    }
    m_meanGuide0 = mean[0];
    m_meanGuide1 = mean[1];
    m_meanGuide2 = mean[2];
    m_inv00 = inv[0];
    m_inv01 = inv[1];
    m_inv02 = inv[2];
    m_inv11 = inv[3];
    m_inv12 = inv[4];
    m_inv22 = inv[5];
    m_meanA0 = meanCoef[0];
    m_meanA1 = meanCoef[1];
    m_meanA2 = meanCoef[2];
    m_meanB = meanCoef[3];
}

cv::Mat ColorGuidedFilter::filter(const cv::Mat& guide, const cv::Mat& src, int scale) {
    CV_Assert(guide.channels() == 3 && src.channels() == 1);
    const bool isFloatGuide = guide.depth() == CV_32F || guide.depth() == CV_64F;
    m_depth = guide.depth() == CV_64F ? CV_64F : CV_32F;
    const bool isDouble = m_depth == CV_64F;
    const int workType = CV_MAKETYPE(m_depth, 3);
    const int R = guide.rows;
    const int C = guide.cols;
    // An 8-bit guide is read directly by the final combination, so in a subsampled run its float
    // copy is needed only until it has been subsampled: it then lives in the block that receives
    // the four upsampled coefficient planes, and a run touches that much fresh memory only once.
    const bool shareBlock = scale > 1 && guide.depth() == CV_8U;
    // Subsampled by an even factor of both sides, an 8-bit guide needs no float copy at all; by
    // a power of two, the coefficients are enlarged band by band and there is no block.
    const bool byBlocks = shareBlock && scale % 2 == 0 && R % scale == 0 && C % scale == 0;
    const bool inBands = byBlocks && (scale & (scale - 1)) == 0;
    cv::Mat block;
    if (shareBlock && !inBands) block.create(4 * R, C, m_depth);

    // Working guide: a float guide is copied as it is, anything else converted to float with
    // its numeric values (an 8-bit guide stays in 0 to 255).
    cv::Mat work;
    if (!byBlocks) {
        work = shareBlock ? cv::Mat(R, C, workType, block.data) : cv::Mat(R, C, workType);
        if (isFloatGuide) {
            guide.copyTo(work);
        } else {
            guide.convertTo(work, CV_32F, 1.0, 0.0);
        }
    }
    if (scale <= 1) {
        CV_Assert(src.size() == guide.size());
        if (isDouble) {
            splitPlanes<double>(work, m_guide0, m_guide1, m_guide2);
        } else {
            splitPlanes<float>(work, m_guide0, m_guide1, m_guide2);
        }
        computeCoefficients(src);
    } else {
        const cv::Size grid(C / scale, R / scale);
        // Bilinear resampling treats every channel alike, so subsampling the interleaved guide
        // gives the planes that subsampling each full-resolution plane would.
        if (byBlocks) {
            subsampleByBlocks(guide, scale, m_guide0, m_guide1, m_guide2);
        } else {
            cv::Mat small;
            cv::resize(work, small, grid, 0.0, 0.0, cv::INTER_LINEAR);
            if (isDouble) {
                splitPlanes<double>(small, m_guide0, m_guide1, m_guide2);
            } else {
                splitPlanes<float>(small, m_guide0, m_guide1, m_guide2);
            }
        }
        // The input is subsampled in its own element type and only then converted.
        cv::Mat smallSrc;
        cv::resize(src, smallSrc, grid, 0.0, 0.0, cv::INTER_LINEAR);
        computeCoefficients(smallSrc);
        if (inBands) {
            const cv::Mat grid[4] = {m_meanA0, m_meanA1, m_meanA2, m_meanB};
            return resultFor<float>(guide.size(), src.depth(), [&](cv::Mat& out, auto* as) {
                combineInBands<std::remove_pointer_t<decltype(as)>>(grid, guide, scale, out);
            });
        }
        cv::Mat* planes[4] = {&m_meanA0, &m_meanA1, &m_meanA2, &m_meanB};
        for (int k = 0; k < 4; ++k) {
            cv::Mat full = shareBlock ? block.rowRange(k * R, (k + 1) * R) : cv::Mat(R, C, m_depth);
            cv::resize(*planes[k], full, full.size(), 0.0, 0.0, cv::INTER_LINEAR);
            *planes[k] = full;
        }
    }

    const cv::Mat meanCoef[4] = {m_meanA0, m_meanA1, m_meanA2, m_meanB};
    if (shareBlock) return combineTo<float, uchar>(meanCoef, guide, src.depth());
    return isDouble ? combineTo<double, double>(meanCoef, work, src.depth())
                    : combineTo<float, float>(meanCoef, work, src.depth());
}

}  // namespace zeb
