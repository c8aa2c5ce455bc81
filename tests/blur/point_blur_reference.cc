#include "point_blur_reference.h"

#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>

#include "support/test_data.h"
#include "blur/blur_frame.h"
#include "blur/mask_table.h"

namespace zeb::test {
namespace {

constexpr int kBorder = kBlurFrame;
constexpr int kMaskLen = kMaskRowLength;

cv::Mat diaphragm() {
    const cv::Point2f centre(127.5f, 127.5f);
    std::vector<cv::Point> corners;
    for (int k = 0; k < 9; ++k) {
        const double angle = (5.0 + 40.0 * k) * CV_PI / 180.0;
        corners.emplace_back(cvRound(centre.x + 127 * std::cos(angle)),
                             cvRound(centre.y + 127 * std::sin(angle)));
    }
    cv::Mat inside = cv::Mat::zeros(256, 256, CV_8UC1);
    cv::fillConvexPoly(inside, corners, cv::Scalar(1));
    cv::Mat rim;
    cv::distanceTransform(inside, rim, cv::DIST_L2, 3);
    cv::Mat image(256, 256, CV_8UC1);
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            if (!inside.at<uchar>(y, x)) {
                image.at<uchar>(y, x) = 0;
                continue;
            }
            const double r = std::hypot(x - centre.x, y - centre.y);
            const double value = rim.at<float>(y, x) < 7.0f ? 240.0 : 125.0 + 0.0048 * r * r;
            image.at<uchar>(y, x) = cv::saturate_cast<uchar>(value);
        }
    }
    return image;
}

}  // namespace

std::vector<cv::Mat> apertureMasks(int count) {
    cv::Mat shape;
    diaphragm().convertTo(shape, CV_32F);
    std::vector<cv::Mat> masks;
    for (int k = 0; k < count; ++k) {
        cv::Mat weights;
        cv::resize(shape, weights, cv::Size(2 * k + 1, 2 * k + 1), 0, 0, cv::INTER_AREA);
        cv::normalize(weights, weights, 1.0, 0.0, cv::NORM_L1);
        cv::Mat mask;
        cv::merge(std::vector<cv::Mat>{weights, weights, weights}, mask);
        masks.push_back(mask);
    }
    return masks;
}

cv::Mat exposureImage(cv::Size size) {
    const cv::Mat small = aloePhotoAt(size, cv::INTER_AREA);
    cv::Mat lut(1, 256, CV_32FC1);
    for (int v = 0; v < 256; ++v) lut.at<float>(v) = std::exp(v * 6.0f / 255.0f);
    cv::Mat exposure;
    cv::LUT(small, lut, exposure);
    return exposure;
}

cv::Mat cocMap(cv::Size size, cv::Point focus) {
    cv::Mat depth;
    aloeDepthAt(size, cv::INTER_AREA).convertTo(depth, CV_32F);
    cv::Mat coc = cv::abs(depth - depth.at<float>(focus));
    cv::normalize(coc, coc, 0.0, 1.0, cv::NORM_MINMAX);
    return coc;
}

cv::Mat referencePointBlur(const cv::Mat& source, const cv::Mat& coc,
                           const std::vector<cv::Mat>& masks, int maxBlurRadius) {
    if (maxBlurRadius == 0) return source.clone();
    cv::Mat src;
    cv::Mat cocB;
    cv::copyMakeBorder(source, src, kBorder, kBorder, kBorder, kBorder, cv::BORDER_REPLICATE);
    cv::copyMakeBorder(coc, cocB, kBorder, kBorder, kBorder, kBorder, cv::BORDER_REPLICATE);
    cv::Mat radius;
    cv::addWeighted(cocB, maxBlurRadius, cocB, 0.0, -0.5, radius, -1);
    radius.convertTo(radius, CV_8U);

    // Mask weight of element i of radius k.
    auto weight = [&](int k, int i) { return masks[k].ptr<cv::Vec3f>()[i][0]; };
    cv::Mat out(source.size(), CV_32FC3);
    float U[kMaskLen];
    float E[kMaskLen];
    for (int y = kBorder; y < src.rows - kBorder; ++y) {
        for (int x = kBorder; x < src.cols - kBorder; ++x) {
            const int m = radius.at<uchar>(y, x);
            const int r = m + 1;
            const int side = 2 * r + 1;
            const int n = side * side;
            for (int i = 0; i < n; ++i) U[i] = E[i] = weight(r, i);

            bool guard = false;
            for (int i = 0; i < n && !guard; ++i) {
                guard = radius.at<uchar>(y - r + i / side, x - r + i % side) <= 1;
            }
            const float c0 = cocB.at<float>(y, x);
            float upperSum = 1.0f;
            if (guard) {
                upperSum = 0.0f;
                for (int i = 0; i < n; ++i) {
                    const int d = static_cast<int>(
                        std::fabs(c0 - cocB.at<float>(y - r + i / side, x - r + i % side)) * 10.0f);
                    E[i] = std::exp(-static_cast<float>(d * d));
                    U[i] *= E[i];
                    upperSum += U[i];
                }
            }
            cv::Vec3f upper(0, 0, 0);
            for (int i = 0; i < n; ++i) {
                upper += U[i] * src.at<cv::Vec3f>(y - r + i / side, x - r + i % side);
            }
            upper /= upperSum;

            cv::Vec3f lower(0, 0, 0);
            float lowerSum = 0.0f;
            int k = 0;
            for (int i = 0; i < n; ++i) {
                const int row = i / side;
                const int col = i % side;
                if (row < 1 || row > side - 2 || col < 1 || col > side - 2) continue;
                const float t = weight(r - 1, k++) * E[i];
                lower += t * src.at<cv::Vec3f>(y - r + row, x - r + col);
                lowerSum += t;
            }
            lower /= lowerSum;

            const float alpha = c0 * maxBlurRadius - m;
            out.at<cv::Vec3f>(y - kBorder, x - kBorder) = (1.0f - alpha) * lower + alpha * upper;
        }
    }
    return out;
}

}  // namespace zeb::test
