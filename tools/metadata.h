// The photograph's metadata that travels to the pictures rendered from it: Exif, XMP, IPTC and
// the ICC colour profile, read and written with exiv2.
#pragma once

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace zeb::tools {

class PhotoMetadata {
  public:
    PhotoMetadata();
    ~PhotoMetadata();
    PhotoMetadata(const PhotoMetadata&);
    PhotoMetadata& operator=(const PhotoMetadata&);

    // Everything exiv2 finds in the file at `path`; nothing (and `problem` set) for a file it
    // cannot read. Formats without metadata (BMP) give an empty set without a problem.
    static PhotoMetadata read(const std::string& path, std::string& problem);

    // The metadata a HEIF file keeps beside its image: an Exif block (from its TIFF header on),
    // an XMP packet and a colour profile, each possibly empty. The Exif orientation is dropped:
    // HEIF turns its pictures by its own properties, which the decoder applies.
    static PhotoMetadata fromParts(const std::vector<uint8_t>& exif, const std::string& xmp,
                                   const std::vector<uint8_t>& icc, std::string& problem);

    bool empty() const;

    // The Exif orientation (1 to 8), 1 when there is none.
    int orientation() const;

    // What there is, for messages: "Exif, XMP, ICC profile (3144 bytes)", or "none".
    std::string summary() const;

    // Puts the metadata into the encoded picture `bytes` (JPEG, PNG, WebP or TIFF) of a picture
    // of `size` that is shown upright without rotation: the Exif orientation becomes 1, the
    // picture sizes of Exif and XMP become `size`, the Exif thumbnail (of the photograph) is
    // dropped, and so are the XMP descriptions of depth data the picture no longer carries.
    // False with the reason in `error` when exiv2 fails.
    bool embed(std::vector<uint8_t>& bytes, cv::Size size, std::string& error) const;

  private:
    struct Data;
    std::unique_ptr<Data> m_data;
};

// Whether pictures written to `path` (by its extension) can carry the metadata: JPEG, PNG,
// WebP and TIFF.
bool holdsMetadata(const std::string& path);

// The version of exiv2 the program runs with, for --version.
std::string metadataLibraryVersion();

}  // namespace zeb::tools
