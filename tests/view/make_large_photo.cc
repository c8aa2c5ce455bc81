// Writes the aloe photograph and its disparity enlarged to a given size, for the viewer's test at
// the size of a phone's photograph: make_large_photo PHOTO DEPTH WIDTH HEIGHT OUT_PHOTO OUT_DEPTH.
#include <cstdio>
#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s PHOTO DEPTH WIDTH HEIGHT OUT_PHOTO OUT_DEPTH\n", argv[0]);
        return 2;
    }
    const cv::Mat photo = cv::imread(argv[1], cv::IMREAD_COLOR);
    const cv::Mat depth = cv::imread(argv[2], cv::IMREAD_GRAYSCALE);
    const cv::Size size(std::atoi(argv[3]), std::atoi(argv[4]));
    if (photo.empty() || depth.empty() || size.width <= 0 || size.height <= 0) {
        std::fprintf(stderr, "cannot read the inputs\n");
        return 1;
    }
    cv::Mat bigPhoto;
    cv::Mat bigDepth;
    cv::resize(photo, bigPhoto, size, 0, 0, cv::INTER_CUBIC);
    cv::resize(depth, bigDepth, size, 0, 0, cv::INTER_NEAREST);
    const bool ok = cv::imwrite(argv[5], bigPhoto, {cv::IMWRITE_JPEG_QUALITY, 92}) &&
                    cv::imwrite(argv[6], bigDepth);
    return ok ? 0 : 1;
}
