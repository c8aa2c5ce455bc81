#include "blur/mask_table.h"

#include <cstring>

namespace zeb {

void packMaskTable(const std::vector<cv::Mat>& masks, cv::Mat& table) {
    table = cv::Mat::zeros(static_cast<int>(masks.size()), kMaskRowLength, CV_32FC3);
    for (int k = 0; k < table.rows; ++k) {
        const cv::Mat mask = masks[k].isContinuous() ? masks[k] : masks[k].clone();
        CV_Assert(mask.type() == CV_32FC3 && mask.total() <= size_t(kMaskRowLength));
        std::memcpy(table.ptr<float>(k), mask.ptr<float>(), mask.total() * mask.elemSize());
    }
}

}  // namespace zeb
