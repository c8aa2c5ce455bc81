// Debug dumps of the refocus inputs, written while "sys.zeb.refocus.dump" reads 1. The three
// files of one photograph share the time stamp of its input dump.
#pragma once

#include <opencv2/core.hpp>

namespace zeb {

// Writes REFOCUS_<time>_main_dump.jpg (the BGR source) and REFOCUS_<time>_disp_dump.jpg (the depth
// map) into the dump directory and remembers the time. The matrices are not changed.
void dumpInputImages(const cv::Mat& bgr, const cv::Mat& depth);

// Writes REFOCUS_<time>_main_org_dump.jpg with the time of the last input dump; does nothing
// before the first one.
void dumpSaveSource(const cv::Mat& bgr);

}  // namespace zeb
