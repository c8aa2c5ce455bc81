#include "metadata.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <mutex>

namespace zeb::tools {

namespace {

// exiv2 writes its warnings to standard error itself; the program says what matters in its own
// words.
void quietExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

std::string lowerExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// XMP groups that describe depth data stored beside the photograph (Google's depth map and
// image properties, Dynamic Depth's device and container): a rendered picture carries none.
bool depthDescription(const Exiv2::Xmpdatum& d) {
    static const char* const kGroups[] = {"GDepth", "GImage",  "Device", "Container",
                                          "Item",   "GCamera", "Camera", "DepthMap"};
    const std::string group = d.groupName();
    if (std::find(std::begin(kGroups), std::end(kGroups), group) != std::end(kGroups)) return true;
    return d.key() == "Xmp.xmpNote.HasExtendedXMP";
}

void setIfPresent(Exiv2::ExifData& data, const std::string& key, uint32_t value) {
    auto it = data.findKey(Exiv2::ExifKey(key));
    if (it != data.end()) it->setValue(std::to_string(value));
}

void setIfPresent(Exiv2::XmpData& data, const std::string& key, uint32_t value) {
    auto it = data.findKey(Exiv2::XmpKey(key));
    if (it != data.end()) it->setValue(std::to_string(value));
}

// Debian's exiv2 (0.27) writes a WebP picture's colour profile in a chunk named "VP8X", a second
// one right after the real VP8X header, where the format wants "ICCP": readers then find no
// profile. The chunk is renamed in place; a fixed exiv2 writes no such chunk.
void nameWebpProfileChunk(std::vector<uint8_t>& bytes) {
    constexpr size_t kHeader = 12;  // "RIFF", size, "WEBP"
    if (bytes.size() < kHeader + 8 || std::memcmp(bytes.data() + 8, "WEBP", 4) != 0) return;
    size_t at = kHeader;
    bool first = true;
    while (at + 8 <= bytes.size()) {
        const uint32_t length = uint32_t(bytes[at + 4]) | uint32_t(bytes[at + 5]) << 8 |
                                uint32_t(bytes[at + 6]) << 16 | uint32_t(bytes[at + 7]) << 24;
        if (!first && std::memcmp(bytes.data() + at, "VP8X", 4) == 0) {
            std::memcpy(bytes.data() + at, "ICCP", 4);
            return;
        }
        first = false;
        at += 8 + length + (length & 1);
    }
}

}  // namespace

struct PhotoMetadata::Data {
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    Exiv2::IptcData iptc;
    std::vector<uint8_t> icc;
};

PhotoMetadata::PhotoMetadata() : m_data(std::make_unique<Data>()) {}
PhotoMetadata::~PhotoMetadata() = default;
PhotoMetadata::PhotoMetadata(const PhotoMetadata& other)
    : m_data(std::make_unique<Data>(*other.m_data)) {}
PhotoMetadata& PhotoMetadata::operator=(const PhotoMetadata& other) {
    *m_data = *other.m_data;
    return *this;
}

PhotoMetadata PhotoMetadata::read(const std::string& path, std::string& problem) {
    quietExiv2();
    PhotoMetadata meta;
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path, false);
        image->readMetadata();
        meta.m_data->exif = image->exifData();
        meta.m_data->xmp = image->xmpData();
        meta.m_data->iptc = image->iptcData();
        if (image->iccProfileDefined()) {
            const Exiv2::DataBuf* icc = image->iccProfile();
            meta.m_data->icc.assign(icc->pData_, icc->pData_ + icc->size_);
        }
    } catch (const Exiv2::AnyError& e) {
        // exiv2 knows no metadata of some formats the library reads (BMP): nothing to keep.
        if (e.code() != Exiv2::kerFileContainsUnknownImageType) problem = e.what();
    } catch (const std::exception& e) {
        problem = e.what();
    }
    return meta;
}

PhotoMetadata PhotoMetadata::fromParts(const std::vector<uint8_t>& exif, const std::string& xmp,
                                       const std::vector<uint8_t>& icc, std::string& problem) {
    quietExiv2();
    PhotoMetadata meta;
    try {
        if (!exif.empty()) {
            Exiv2::ExifParser::decode(meta.m_data->exif, exif.data(),
                                      static_cast<uint32_t>(exif.size()));
            auto o = meta.m_data->exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
            if (o != meta.m_data->exif.end()) meta.m_data->exif.erase(o);
        }
        if (!xmp.empty() && Exiv2::XmpParser::decode(meta.m_data->xmp, xmp) != 0) {
            problem = "its XMP cannot be parsed";
        }
    } catch (const std::exception& e) {
        problem = e.what();
    }
    meta.m_data->icc = icc;
    return meta;
}

bool PhotoMetadata::empty() const {
    return m_data->exif.empty() && m_data->xmp.empty() && m_data->iptc.empty() &&
           m_data->icc.empty();
}

int PhotoMetadata::orientation() const {
    auto it = m_data->exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it == m_data->exif.end() || it->count() == 0) return 1;
    const long o = it->toLong();
    return o >= 1 && o <= 8 ? static_cast<int>(o) : 1;
}

std::string PhotoMetadata::summary() const {
    std::vector<std::string> parts;
    if (!m_data->exif.empty()) parts.push_back("Exif");
    if (!m_data->xmp.empty()) parts.push_back("XMP");
    if (!m_data->iptc.empty()) parts.push_back("IPTC");
    if (!m_data->icc.empty()) {
        parts.push_back("ICC profile (" + std::to_string(m_data->icc.size()) + " bytes)");
    }
    std::string text;
    for (const std::string& p : parts) text += (text.empty() ? "" : ", ") + p;
    return text.empty() ? "none" : text;
}

bool PhotoMetadata::embed(std::vector<uint8_t>& bytes, cv::Size size, std::string& error) const {
    quietExiv2();
    try {
        Exiv2::Image::AutoPtr image =
            Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
        // The encoder's own tags (a TIFF's structure) stay; everything else is the photograph's.
        image->readMetadata();
        Exiv2::ExifData exif = m_data->exif;
        Exiv2::ExifThumb(exif).erase();
        if (!exif.empty()) {
            exif["Exif.Image.Orientation"] = uint16_t(1);
            setIfPresent(exif, "Exif.Photo.PixelXDimension", static_cast<uint32_t>(size.width));
            setIfPresent(exif, "Exif.Photo.PixelYDimension", static_cast<uint32_t>(size.height));
            if (image->mimeType() != "image/tiff") {
                setIfPresent(exif, "Exif.Image.ImageWidth", static_cast<uint32_t>(size.width));
                setIfPresent(exif, "Exif.Image.ImageLength", static_cast<uint32_t>(size.height));
            }
        }
        Exiv2::XmpData xmp;
        for (const Exiv2::Xmpdatum& d : m_data->xmp) {
            if (!depthDescription(d)) xmp.add(d);
        }
        setIfPresent(xmp, "Xmp.tiff.Orientation", 1);
        setIfPresent(xmp, "Xmp.exif.PixelXDimension", static_cast<uint32_t>(size.width));
        setIfPresent(xmp, "Xmp.exif.PixelYDimension", static_cast<uint32_t>(size.height));
        setIfPresent(xmp, "Xmp.tiff.ImageWidth", static_cast<uint32_t>(size.width));
        setIfPresent(xmp, "Xmp.tiff.ImageLength", static_cast<uint32_t>(size.height));
        if (image->mimeType() == "image/tiff") {
            // The encoder's structure tags describe the pixels; the photograph's must not
            // replace them.
            for (const Exiv2::Exifdatum& own : image->exifData()) {
                if (own.groupName() == "Image") exif[own.key()] = own.value();
            }
        }
        image->setExifData(exif);
        image->setXmpData(xmp);
        image->setIptcData(m_data->iptc);
        if (!m_data->icc.empty()) {
            Exiv2::DataBuf icc(m_data->icc.data(), static_cast<long>(m_data->icc.size()));
            image->setIccProfile(icc, false);
        }
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        io.open();
        io.seek(0, Exiv2::BasicIo::beg);
        const Exiv2::DataBuf written = io.read(static_cast<long>(io.size()));
        io.close();
        bytes.assign(written.pData_, written.pData_ + written.size_);
        if (!m_data->icc.empty()) nameWebpProfileChunk(bytes);
        return true;
    } catch (const std::exception& e) {
        error = std::string("exiv2: ") + e.what();
        return false;
    }
}

bool holdsMetadata(const std::string& path) {
    static const char* const kExtensions[] = {".jpg", ".jpeg", ".jpe", ".png",
                                              ".webp", ".tif", ".tiff"};
    const std::string ext = lowerExtension(path);
    return std::find(std::begin(kExtensions), std::end(kExtensions), ext) != std::end(kExtensions);
}

std::string metadataLibraryVersion() { return Exiv2::versionString(); }

}  // namespace zeb::tools
