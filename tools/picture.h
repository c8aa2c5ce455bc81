// Pictures of zeb-refocus: packed images owned by the program, read through the library's
// image-file functions and written through them or, for the formats they do not list, with
// OpenCV.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "zeb/image_buf.h"

namespace zeb::tools {

// A packed image with the record that describes it to the library.
class Picture {
  public:
    bool allocate(int format, int width, int height);

    // A header over the pixels of a GRAY, BGR or BGRA picture, or over the packed planes of a
    // 4:2:0 one (height x 3 / 2 rows of one channel).
    cv::Mat mat();

    zeb_img_buf* record() { return &m_record; }
    int format() const { return m_record.format; }
    cv::Size size() const { return cv::Size(m_record.width, m_record.height); }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

  private:
    std::vector<uint8_t> m_bytes;
    zeb_img_buf m_record{};
};

Picture fromBgr(const cv::Mat& bgr);
Picture fromGray(const cv::Mat& gray);

// Reads `path` in `format`; on failure prints why ("cannot read the <what> ...") and returns false.
bool readPicture(const std::string& path, int format, const char* what, Picture& picture);

// Whether the extension of `path` names a format the program writes: those of zeb_write through
// the library, every other one OpenCV has an encoder for with OpenCV.
bool knownImageWriter(const std::string& path);

// Why `path` cannot be written (its folder does not exist), or empty. Checked before rendering,
// so that a long render is not lost to a typing error.
std::string outputProblem(const std::string& path);

class PhotoMetadata;

// How a rendered picture is encoded. JPEG and WebP take the quality (lossy WebP unless
// lossless); the metadata goes into the formats that hold it (JPEG, PNG, WebP, TIFF).
struct WriteSettings {
    static constexpr int kDefaultQuality = 95;
    int quality = kDefaultQuality;
    bool lossless = false;
    const PhotoMetadata* metadata = nullptr;  // none: the picture carries none
};

// Writes `picture` to `path`. A colour picture is written grey to the grey-only formats (.pgm,
// .pbm) and BGR to every other; a grey one (a depth map) stays grey except for the colour-only
// .ppm. Without settings the library's writer writes its formats (JPEG at quality 95, lossless
// WebP); with them the program encodes JPEG, PNG, WebP and TIFF itself. Either way the file is
// replaced only once complete. On failure prints why and returns false.
bool writePicture(const std::string& path, Picture& picture);
bool writePicture(const std::string& path, Picture& picture, const WriteSettings& settings);

}  // namespace zeb::tools
