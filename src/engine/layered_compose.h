// The full-resolution pass of the layered render, band by band: the sharp photograph blended
// over the enlarged far field through a mask whose edges follow the photograph's own, then the
// near field composited over both.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace zeb {

class LayeredComposer {
  public:
    // `source` (CV_8UC3) is the photograph at output size; `workSource` (CV_8UC3), `workMask`
    // (CV_8UC1, layeredSharpMask) and `near` (CV_16UC4, gatherNearField) are at working size;
    // `mask` is workMask enlarged bilinearly to the output size. All are only read.
    LayeredComposer(const cv::Mat& source, const cv::Mat& workSource, const cv::Mat& workMask,
                    const cv::Mat& mask, const cv::Mat& near);

    // Rows firstRow ... endRow - 1 of `picture` (CV_8UC3 at output size, the enlarged far field)
    // become the finished picture. Safe to call for different rows from several threads.
    void composeRows(cv::Mat& picture, int firstRow, int endRow) const;

  private:
    // Where an output column or row falls between two working ones, as a bilinear enlargement.
    struct Tap {
        int first;
        int second;
        float weight;  // of `second`
    };
    static std::vector<Tap> taps(int outSize, int workSize);

    // The mask of output row y, with its transitions refined by the photograph's colours.
    void refineMaskRow(int y, uchar* mask) const;
    void refineMask(int y, int x, uchar* mask) const;
    // `between` has room for 4 floats per working column.
    void compositeNearRow(int y, uchar* picture, float* between) const;
    // Calls body(x) for the output columns of row y whose working neighbours carry `flag`.
    template <typename Body>
    void forFlagged(int y, uchar flag, Body&& body) const;

    const cv::Mat& m_source;
    const cv::Mat& m_workSource;
    const cv::Mat& m_workMask;
    const cv::Mat& m_mask;
    const cv::Mat& m_near;
    std::vector<Tap> m_columns;
    std::vector<Tap> m_rows;
    // Per working pixel, what its 2 x 2 block with the next row and column holds: an edge of
    // the sharp mask, near-field coverage. Output pixels elsewhere are left as they are.
    cv::Mat m_flags;
    // The first output column of each working column, and the width.
    std::vector<int> m_columnStart;
};

}  // namespace zeb
