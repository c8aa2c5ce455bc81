// HEIF and HEIC photographs, which the library's reader does not take, decoded with libheif:
// the primary image upright (libheif applies the file's rotation and mirroring) and the metadata
// stored beside it.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace zeb::tools {

// Whether the file at `path` is a HEIF file (by its leading bytes).
bool isHeifPhoto(const std::string& path);

struct HeifPhoto {
    cv::Mat bgr;                // CV_8UC3, upright
    std::vector<uint8_t> exif;  // the Exif block from its TIFF header on, or empty
    std::string xmp;            // the XMP packet, or empty
    std::vector<uint8_t> icc;   // the colour profile, or empty
};

// Decodes the primary image of `path`; false with the reason in `error`.
bool readHeifPhoto(const std::string& path, HeifPhoto& photo, std::string& error);

// libheif's version, for --version.
std::string heifLibraryVersion();

}  // namespace zeb::tools
