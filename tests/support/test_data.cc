#include "support/test_data.h"

#include <opencv2/imgcodecs.hpp>
#include <stdexcept>

#ifndef ZEB_TEST_DATA_DIR
#error "ZEB_TEST_DATA_DIR names the folder of aloeL.jpg"
#endif

namespace zeb::test {
namespace {

cv::Mat decoded(const char* name, int flags) {
    cv::Mat image = cv::imread(dataFile(name), flags);
    if (image.empty()) throw std::runtime_error("cannot read " + dataFile(name));
    return image;
}

}  // namespace

std::string dataFile(const std::string& name) {
    return std::string(ZEB_TEST_DATA_DIR) + "/" + name;
}

const cv::Mat& aloePhoto() {
    static const cv::Mat photo = decoded("aloeL.jpg", cv::IMREAD_COLOR);
    return photo;
}

const cv::Mat& aloeDisparity() {
    static const cv::Mat disparity = decoded("aloeGT.png", cv::IMREAD_GRAYSCALE);
    return disparity;
}

cv::Mat aloePhotoAt(cv::Size size, int interpolation) {
    cv::Mat out;
    cv::resize(aloePhoto(), out, size, 0, 0, interpolation);
    return out;
}

cv::Mat aloeDepthAt(cv::Size size, int interpolation) {
    cv::Mat out;
    cv::resize(aloeDisparity(), out, size, 0, 0, interpolation);
    return out;
}

}  // namespace zeb::test
