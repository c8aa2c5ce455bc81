#include "picture.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <system_error>

#include "library_log.h"
#include "zeb/image_file.h"
#include "zeb/yuv.h"

namespace fs = std::filesystem;

namespace zeb::tools {

namespace {

// The picture as BGR, from whatever layout the library rendered; the 4:2:0 layouts through the
// library's own conversion.
cv::Mat toBgr(Picture& picture) {
    cv::Mat image = picture.mat();
    cv::Mat bgr;
    switch (picture.format()) {
        case ZEB_FORMAT_BGR:
            return image.clone();
        case ZEB_FORMAT_GRAY:
            cv::cvtColor(image, bgr, cv::COLOR_GRAY2BGR);
            return bgr;
        case ZEB_FORMAT_BGRA:
            cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
            return bgr;
        case ZEB_FORMAT_RGBA:
            cv::cvtColor(image, bgr, cv::COLOR_RGBA2BGR);
            return bgr;
        default:
            // Converts into a new matrix and re-points the header; the picture stays as it is.
            return YUVtoBGR(image, picture.format()) == 0 ? image : cv::Mat();
    }
}

void fail(const std::string& message) {
    std::fprintf(stderr, "zeb-refocus: %s\n", message.c_str());
}

}  // namespace

bool Picture::allocate(int format, int width, int height) {
    const size_t bytes = zeb_buffer_bytes(format, width, height);
    if (bytes == 0) return false;
    m_bytes.assign(bytes, 0);
    m_record = zeb_img_buf{m_bytes.data(), width, height, format};
    return true;
}

cv::Mat Picture::mat() {
    int type = CV_8UC1;
    int rows = m_record.height;
    switch (m_record.format) {
        case ZEB_FORMAT_GRAY:
            break;
        case ZEB_FORMAT_RGB:
        case ZEB_FORMAT_BGR:
            type = CV_8UC3;
            break;
        case ZEB_FORMAT_RGBA:
        case ZEB_FORMAT_BGRA:
            type = CV_8UC4;
            break;
        default:
            rows = m_record.height * 3 / 2;
            break;
    }
    return cv::Mat(rows, m_record.width, type, m_bytes.data());
}

Picture fromBgr(const cv::Mat& bgr) {
    Picture p;
    p.allocate(ZEB_FORMAT_BGRA, bgr.cols, bgr.rows);
    cv::Mat dst = p.mat();
    cv::cvtColor(bgr, dst, cv::COLOR_BGR2BGRA);
    return p;
}

Picture fromGray(const cv::Mat& gray) {
    Picture p;
    p.allocate(ZEB_FORMAT_GRAY, gray.cols, gray.rows);
    gray.copyTo(p.mat());
    return p;
}

bool readPicture(const std::string& path, int format, const char* what, Picture& picture) {
    int width = 0;
    int height = 0;
    beginLibraryCall();
    if (zeb_read_info(path.c_str(), &width, &height) != 0 ||
        !picture.allocate(format, width, height) || zeb_read(path.c_str(), picture.record()) != 0) {
        reportLibraryFailure(std::string("cannot read the ") + what + " '" + path + "'");
        return false;
    }
    return true;
}

bool knownImageWriter(const std::string& path) { return zeb_write_supported(path.c_str()) == 1; }

std::string outputProblem(const std::string& path) {
    const fs::path folder = fs::path(path).parent_path();
    std::error_code ec;
    if (!folder.empty() && !fs::is_directory(folder, ec)) {
        return "cannot write '" + path + "': there is no folder '" + folder.string() + "'";
    }
    return std::string();
}

bool writePicture(const std::string& path, Picture& picture) {
    const bool grey = picture.format() == ZEB_FORMAT_GRAY;
    Picture packed;
    if (picture.format() != (grey ? ZEB_FORMAT_GRAY : ZEB_FORMAT_BGR)) {
        cv::Mat bgr = toBgr(picture);
        if (bgr.empty()) {
            fail("cannot write '" + path + "': no conversion from layout " +
                 std::to_string(picture.format()));
            return false;
        }
        if (grey) {
            cv::Mat g;
            cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
            packed = fromGray(g);
        } else {
            packed.allocate(ZEB_FORMAT_BGR, bgr.cols, bgr.rows);
            bgr.copyTo(packed.mat());
        }
    }
    Picture& out = packed.bytes().empty() ? picture : packed;

    // The picture goes to a partial file beside the output and replaces it only when complete,
    // so a failed write leaves an older file of that name as it was. Until zeb_write reports every
    // failed encode, the partial file is checked as well.
    const fs::path target(path);
    const fs::path partial = target.parent_path() / ("." + target.stem().string() + ".partial" +
                                                     target.extension().string());
    std::error_code ec;
    fs::remove(partial, ec);
    beginLibraryCall();
    const bool encoded = zeb_write(partial.c_str(), out.record()) == 0;
    const std::uintmax_t bytes = fs::file_size(partial, ec);
    if (!encoded || ec || bytes == 0) {
        fs::remove(partial, ec);
        reportLibraryFailure("cannot write '" + path + "'");
        return false;
    }
    fs::rename(partial, target, ec);
    if (ec) {
        fs::remove(partial, ec);
        fail("cannot write '" + path + "': " + ec.message());
        return false;
    }
    return true;
}

}  // namespace zeb::tools
