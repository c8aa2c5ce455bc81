// picture_diff <expected> <actual> <levels>
// Exit status 0 when both pictures read, have the same size and layout, and no sample differs by
// more than <levels>; 1 otherwise; 2 for bad arguments. Prints the largest difference and where.
#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

int main(int argc, char** argv) {
    char* end = nullptr;
    const long levels = argc == 4 ? std::strtol(argv[3], &end, 10) : -1;
    if (argc != 4 || *end != '\0' || levels < 0) {
        std::fprintf(stderr, "usage: picture_diff <expected> <actual> <levels>\n");
        return 2;
    }
    const cv::Mat expected = cv::imread(argv[1], cv::IMREAD_UNCHANGED);
    const cv::Mat actual = cv::imread(argv[2], cv::IMREAD_UNCHANGED);
    for (const auto& [picture, path] :
         {std::pair{&expected, argv[1]}, std::pair{&actual, argv[2]}}) {
        if (picture->empty()) {
            std::fprintf(stderr, "cannot read %s\n", path);
            return 1;
        }
    }
    if (expected.size() != actual.size() || expected.type() != actual.type()) {
        std::fprintf(stderr, "%s is %d x %d with %d channels, %s is %d x %d with %d channels\n",
                     argv[1], expected.cols, expected.rows, expected.channels(), argv[2],
                     actual.cols, actual.rows, actual.channels());
        return 1;
    }
    cv::Mat diff;
    cv::absdiff(expected, actual, diff);
    const cv::Mat samples = diff.reshape(1);
    double most = 0;
    cv::Point at;
    cv::minMaxLoc(samples, nullptr, &most, nullptr, &at);
    std::printf(
        "largest difference %.0f levels at pixel (%d, %d); %d of %zu samples differ, %d by "
        "more than %ld\n",
        most, at.x / expected.channels(), at.y, cv::countNonZero(samples), samples.total(),
        cv::countNonZero(samples > levels), levels);
    return most <= levels ? 0 : 1;
}
