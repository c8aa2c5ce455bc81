#include "zeb/rotate.h"

#include "utils/boundary.h"
#include "utils/log.h"

using zeb::kTagLibs;

namespace {

bool hasPixels(const cv::Mat& image) { return image.data != nullptr && image.total() != 0; }

// An invalid degree is logged and then matches no case below, so the image stays as it is.
void checkDegree(int degree) {
    if (static_cast<unsigned>(degree) > 360u || degree % 90 != 0) {
        ZEB_LOGE(kTagLibs, "Invalid degree!");
    }
}

// The transpose of `image` flipped with `flipCode`, assigned to `image` only once complete.
void transposeAndFlip(cv::Mat& image, int flipCode) {
    cv::Mat rotated = image.t();
    cv::flip(rotated, rotated, flipCode);
    image = rotated;
}

void rotate(const char* where, cv::Mat& image, int degree, int flip90, int flip270) {
    if (!hasPixels(image)) {
        ZEB_LOGE(kTagLibs, "NULL input mat!");
        return;
    }
    checkDegree(degree);
    zeb::guardedVoid(kTagLibs, where, [&] {
        switch (degree) {
            case 90:
                transposeAndFlip(image, flip90);
                break;
            case 180:
                cv::flip(image, image, -1);
                break;
            case 270:
                transposeAndFlip(image, flip270);
                break;
            default:
                break;
        }
    });
}

}  // namespace

void AnticlockwiseRotation(cv::Mat& image, int degree) {
    rotate("AnticlockwiseRotation", image, degree, 0, 1);
}

void ClockwiseRotation(cv::Mat& image, int degree) {
    rotate("ClockwiseRotation", image, degree, 1, 0);
}
