#include "picture.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <system_error>
#include <vector>

#include "library_log.h"
#include "zeb/image_file.h"
#include "zeb/yuv.h"

namespace fs = std::filesystem;

namespace zeb::tools {

namespace {

std::string lowerExtension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// OpenCV's portable graymap and bitmap writers take one channel only, its pixmap writer three;
// the other writers take both.
bool greyOnly(const std::string& path) {
    const std::string ext = lowerExtension(path);
    return ext == ".pgm" || ext == ".pbm";
}

bool colourOnly(const std::string& path) { return lowerExtension(path) == ".ppm"; }

// OpenCV's Sun raster encoder writes every row rounded up to an even number of bytes, reading
// the byte after an odd-length row from the image, past the last row's end.
bool sunRaster(const std::string& path) {
    const std::string ext = lowerExtension(path);
    return ext == ".ras" || ext == ".sr";
}

// The formats zeb_write lists go through the library; every other one OpenCV has an encoder
// for is written by the program with OpenCV.
bool libraryWrites(const std::string& path) { return zeb_write_supported(path.c_str()) == 1; }

// Writes `image` with OpenCV to a partial file beside `path`, which replaces `path` only once
// complete, so that a failed write leaves an older file of that name as it was (zeb_write does
// the same for its formats).
bool writeWithOpenCv(const std::string& path, const cv::Mat& image, std::string& error) {
    cv::Mat source = image;
    if (sunRaster(path)) {
        // Rows with a spare zero byte each: the encoder's extra byte is read from there.
        cv::Mat wide(image.rows, image.cols + 1, image.type(), cv::Scalar::all(0));
        image.copyTo(wide.colRange(0, image.cols));
        source = wide.colRange(0, image.cols);
    }
    const fs::path target(path);
    const fs::path partial = target.parent_path() / ("." + target.stem().string() + ".partial" +
                                                     target.extension().string());
    std::error_code ec;
    bool written = false;
    try {
        written = cv::imwrite(partial.string(), source);
    } catch (const cv::Exception& e) {
        error = e.what();
    }
    if (written) fs::rename(partial, target, ec);
    if (!written || ec) {
        if (ec) error = ec.message();
        fs::remove(partial, ec);
        return false;
    }
    return true;
}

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

bool knownImageWriter(const std::string& path) {
    if (libraryWrites(path)) return true;
    if (!cv::haveImageWriter(path)) return false;
    // OpenCV lists writers that are built in but refuse to encode (OpenEXR switched off unless
    // asked for): encode a small picture of the layout the write will use to tell them apart,
    // 32 x 32 as OpenJPEG's default six resolution levels need.
    const cv::Mat probe(32, 32, greyOnly(path) ? CV_8UC1 : CV_8UC3, cv::Scalar::all(0));
    std::vector<uchar> encoded;
    try {
        return cv::imencode(fs::path(path).extension().string(), probe, encoded);
    } catch (const cv::Exception&) {
        return false;
    }
}

std::string outputProblem(const std::string& path) {
    const fs::path folder = fs::path(path).parent_path();
    std::error_code ec;
    if (!folder.empty() && !fs::is_directory(folder, ec)) {
        return "cannot write '" + path + "': there is no folder '" + folder.string() + "'";
    }
    return std::string();
}

bool writePicture(const std::string& path, Picture& picture) {
    const bool grey = greyOnly(path) || (picture.format() == ZEB_FORMAT_GRAY && !colourOnly(path));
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

    if (libraryWrites(path)) {
        beginLibraryCall();
        if (zeb_write(path.c_str(), out.record()) != 0) {
            reportLibraryFailure("cannot write '" + path + "'");
            return false;
        }
        return true;
    }
    std::string error;
    if (!writeWithOpenCv(path, out.mat(), error)) {
        fail("cannot write '" + path + "'" + (error.empty() ? "" : ": " + error));
        return false;
    }
    return true;
}

}  // namespace zeb::tools
