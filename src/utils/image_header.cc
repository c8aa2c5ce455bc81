#include "utils/image_header.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <string>

namespace zeb {
namespace {

// Bounds on the structures a header walk visits, so that a hostile file costs little.
constexpr int kMaxSegments = 4096;
constexpr int kMaxIfdEntries = 4096;
constexpr uint32_t kMaxExifBytes = 1u << 20;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[1] << 8 | p[0]); }
uint32_t le24(const uint8_t* p) { return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }
uint32_t le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | le24(p); }

bool validSize(uint64_t width, uint64_t height) {
    return width > 0 && height > 0 && width <= INT_MAX && height <= INT_MAX;
}

bool setSize(ImageHeader& header, uint64_t width, uint64_t height) {
    if (!validSize(width, height)) return false;
    header.width = static_cast<int>(width);
    header.height = static_cast<int>(height);
    return true;
}

// A TIFF structure (a TIFF file, or the Exif block of the other formats) starting at `base`:
// the tags of its first directory that say the size and the orientation.
struct TiffTags {
    uint64_t width = 0;
    uint64_t height = 0;
    int orientation = 1;
};

bool readTiffTags(const ByteReader& read, uint64_t base, uint64_t length, TiffTags& tags) {
    uint8_t head[8];
    if (length < 8 || !read(base, 8, head)) return false;
    bool little = false;
    if (head[0] == 'I' && head[1] == 'I') {
        little = true;
    } else if (head[0] != 'M' || head[1] != 'M') {
        return false;
    }
    const auto u16 = [little](const uint8_t* p) { return little ? le16(p) : be16(p); };
    const auto u32 = [little](const uint8_t* p) { return little ? le32(p) : be32(p); };
    if (u16(head + 2) != 42) return false;
    const uint64_t ifd = u32(head + 4);
    uint8_t countBytes[2];
    if (ifd + 2 > length || !read(base + ifd, 2, countBytes)) return false;
    const int count = u16(countBytes);
    if (count > kMaxIfdEntries || ifd + 2 + 12 * uint64_t(count) > length) return false;
    for (int i = 0; i < count; ++i) {
        uint8_t entry[12];
        if (!read(base + ifd + 2 + 12 * uint64_t(i), 12, entry)) return false;
        const uint16_t tag = u16(entry);
        const uint16_t type = u16(entry + 2);
        if (u32(entry + 4) != 1) continue;  // every tag read here holds one value
        uint32_t value = 0;
        if (type == 3) {
            value = u16(entry + 8);  // SHORT, left-justified in the value field
        } else if (type == 4) {
            value = u32(entry + 8);  // LONG
        } else {
            continue;
        }
        if (tag == 256) tags.width = value;
        if (tag == 257) tags.height = value;
        if (tag == 274 && value >= 1 && value <= 8) tags.orientation = static_cast<int>(value);
    }
    return true;
}

// The orientation of an Exif block at `base`, with or without its "Exif\0\0" prefix; 1 when the
// block cannot be read.
int exifOrientation(const ByteReader& read, uint64_t base, uint64_t length) {
    if (length > kMaxExifBytes) return 1;
    uint8_t prefix[6];
    if (length >= 6 && read(base, 6, prefix) && std::memcmp(prefix, "Exif\0\0", 6) == 0) {
        base += 6;
        length -= 6;
    }
    TiffTags tags;
    return readTiffTags(read, base, length, tags) ? tags.orientation : 1;
}

bool isSofMarker(uint8_t m) {
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

bool readJpeg(const ByteReader& read, ImageHeader& header) {
    uint64_t pos = 2;  // after SOI
    for (int segment = 0; segment < kMaxSegments; ++segment) {
        uint8_t marker[2];
        if (!read(pos, 2, marker) || marker[0] != 0xFF) return false;
        if (marker[1] == 0xFF) {  // fill byte
            pos += 1;
            continue;
        }
        pos += 2;
        const uint8_t m = marker[1];
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;    // markers without a length
        if (m == 0xD8 || m == 0xD9 || m == 0xDA) return false;  // no frame header before these
        uint8_t lengthBytes[2];
        if (!read(pos, 2, lengthBytes)) return false;
        const uint16_t length = be16(lengthBytes);
        if (length < 2) return false;
        if (isSofMarker(m)) {
            uint8_t frame[5];
            if (length < 7 || !read(pos + 2, 5, frame)) return false;
            return setSize(header, be16(frame + 3), be16(frame + 1));
        }
        if (m == 0xE1 && header.orientation == 1) {
            header.orientation = exifOrientation(read, pos + 2, length - 2u);
        }
        pos += length;
    }
    return false;
}

// The position of the first marker after the entropy-coded data that starts at `pos`: stuffed
// bytes (FF 00), restart markers and fill bytes belong to the data. n when the data runs to the end.
size_t endOfScan(const uint8_t* bytes, size_t n, size_t pos) {
    while (pos < n) {
        const void* ff = std::memchr(bytes + pos, 0xFF, n - pos);
        if (ff == nullptr) return n;
        pos = static_cast<size_t>(static_cast<const uint8_t*>(ff) - bytes);
        if (pos + 1 >= n) return n;
        const uint8_t next = bytes[pos + 1];
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
            pos += 2;
        } else if (next == 0xFF) {
            pos += 1;
        } else {
            return pos;
        }
    }
    return n;
}

bool readPng(const ByteReader& read, ImageHeader& header) {
    uint8_t ihdr[16];
    if (!read(8, 16, ihdr) || be32(ihdr) != 13 || std::memcmp(ihdr + 4, "IHDR", 4) != 0) {
        return false;
    }
    const uint32_t width = be32(ihdr + 8);
    const uint32_t height = be32(ihdr + 12);
    // The Exif chunk comes before the image data.
    uint64_t pos = 8 + 8 + 13 + 4;
    for (int chunk = 0; chunk < kMaxSegments; ++chunk) {
        uint8_t head[8];
        if (!read(pos, 8, head)) break;
        const uint32_t length = be32(head);
        if (length > 0x7FFFFFFFu || std::memcmp(head + 4, "IDAT", 4) == 0 ||
            std::memcmp(head + 4, "IEND", 4) == 0) {
            break;
        }
        if (std::memcmp(head + 4, "eXIf", 4) == 0) {
            header.orientation = exifOrientation(read, pos + 8, length);
            break;
        }
        pos += 12 + uint64_t(length);
    }
    return setSize(header, width, height);
}

// OpenCV hands a file with the WebP signature to its WebP decoder only when libwebp accepts the
// first chunk's header; otherwise it tries its other decoders on the file (DICOM among them, which
// aborts on some inputs). So the checks here are libwebp's own, and nothing libwebp would refuse
// is passed on.
bool readWebp(const ByteReader& read, ImageHeader& header) {
    uint8_t riff[4];
    uint8_t chunk[18];
    if (!read(4, 4, riff) || !read(12, 18, chunk)) return false;
    const uint32_t riffSize = le32(riff);
    if (riffSize < 12 || riffSize > 0xFFFFFFF6u) return false;
    const uint32_t chunkSize = le32(chunk + 4);
    const uint8_t* data = chunk + 8;
    if (std::memcmp(chunk, "VP8 ", 4) == 0) {
        // Frame tag: a shown key frame of profile 0 to 3 whose first partition fits the chunk;
        // then the start code 9D 01 2A and 14-bit width and height.
        const uint32_t tag = le24(data);
        if ((tag & 1) != 0 || ((tag >> 1) & 7) > 3 || ((tag >> 4) & 1) == 0 ||
            (tag >> 5) >= chunkSize || chunkSize > riffSize - 12) {
            return false;
        }
        if (data[3] != 0x9D || data[4] != 0x01 || data[5] != 0x2A) return false;
        return setSize(header, le16(data + 6) & 0x3FFF, le16(data + 8) & 0x3FFF);
    }
    if (std::memcmp(chunk, "VP8L", 4) == 0) {
        // Signature byte, then 14-bit width - 1, height - 1, the alpha bit and a 3-bit version 0.
        if (data[0] != 0x2F || (data[4] >> 5) != 0 || chunkSize < 5) return false;
        const uint32_t bits = le32(data + 1);
        return setSize(header, (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (std::memcmp(chunk, "VP8X", 4) != 0 || chunkSize != 10) return false;
    const uint64_t width = uint64_t(le24(data + 4)) + 1;
    const uint64_t height = uint64_t(le24(data + 7)) + 1;
    if (width * height >= (uint64_t{1} << 32)) return false;
    if ((data[0] & 0x08) != 0) {  // an EXIF chunk follows among the others
        uint64_t pos = 12 + 8 + uint64_t(le32(chunk + 4));
        for (int i = 0; i < kMaxSegments; ++i) {
            pos += pos & 1;  // chunks start at even offsets
            uint8_t head[8];
            if (!read(pos, 8, head)) break;
            const uint32_t length = le32(head + 4);
            if (std::memcmp(head, "EXIF", 4) == 0) {
                header.orientation = exifOrientation(read, pos + 8, length);
                break;
            }
            pos += 8 + uint64_t(length);
        }
    }
    return setSize(header, width, height);
}

bool readBmp(const ByteReader& read, ImageHeader& header) {
    uint8_t info[12];
    if (!read(14, 12, info)) return false;
    const uint32_t size = le32(info);
    if (size == 12) return setSize(header, le16(info + 4), le16(info + 6));  // OS/2 core header
    if (size < 40) return false;
    const int32_t width = static_cast<int32_t>(le32(info + 4));
    const int32_t height = static_cast<int32_t>(le32(info + 8));
    // A negative height is a top-down picture.
    const int64_t rows = height < 0 ? -int64_t(height) : int64_t(height);
    return width > 0 && setSize(header, uint64_t(width), uint64_t(rows));
}

bool readTiff(const ByteReader& read, ImageHeader& header) {
    TiffTags tags;
    if (!readTiffTags(read, 0, UINT64_MAX / 2, tags)) return false;
    header.orientation = tags.orientation;
    return setSize(header, tags.width, tags.height);
}

}  // namespace

ImageCodec codecOfContent(const uint8_t* head, size_t n) {
    const auto starts = [&](const char* sig, size_t len, size_t at = 0) {
        return n >= at + len && std::memcmp(head + at, sig, len) == 0;
    };
    if (starts("\xFF\xD8\xFF", 3)) return ImageCodec::kJpeg;
    if (starts("\x89PNG\r\n\x1A\n", 8)) return ImageCodec::kPng;
    if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return ImageCodec::kWebp;
    if (starts("BM", 2)) return ImageCodec::kBmp;
    if (starts("II*\0", 4) || starts("MM\0*", 4)) return ImageCodec::kTiff;
    return ImageCodec::kUnknown;
}

ImageCodec codecOfExtension(const char* path) {
    const char* dot = std::strrchr(path, '.');
    const char* slash = std::strrchr(path, '/');
    if (dot == nullptr || (slash != nullptr && dot < slash)) return ImageCodec::kUnknown;
    std::string ext(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe") return ImageCodec::kJpeg;
    if (ext == "png") return ImageCodec::kPng;
    if (ext == "webp") return ImageCodec::kWebp;
    if (ext == "bmp") return ImageCodec::kBmp;
    if (ext == "tif" || ext == "tiff") return ImageCodec::kTiff;
    return ImageCodec::kUnknown;
}

const char* encoderExtension(ImageCodec codec) {
    switch (codec) {
        case ImageCodec::kJpeg:
            return ".jpg";
        case ImageCodec::kPng:
            return ".png";
        case ImageCodec::kWebp:
            return ".webp";
        case ImageCodec::kBmp:
            return ".bmp";
        case ImageCodec::kTiff:
            return ".tiff";
        default:
            return "";
    }
}

bool readImageHeader(ImageCodec codec, const ByteReader& read, ImageHeader& header) {
    header = ImageHeader{};
    switch (codec) {
        case ImageCodec::kJpeg:
            return readJpeg(read, header);
        case ImageCodec::kPng:
            return readPng(read, header);
        case ImageCodec::kWebp:
            return readWebp(read, header);
        case ImageCodec::kBmp:
            return readBmp(read, header);
        case ImageCodec::kTiff:
            return readTiff(read, header);
        default:
            return false;
    }
}

bool jpegComplete(const uint8_t* bytes, size_t n) {
    if (n < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
    size_t pos = 2;
    bool scanned = false;
    while (pos < n) {
        if (bytes[pos] != 0xFF) return false;
        while (pos < n && bytes[pos] == 0xFF) ++pos;  // the marker's prefix and fill bytes
        if (pos >= n) return false;
        const uint8_t m = bytes[pos++];
        if (m == 0xD9) return scanned;
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) continue;  // markers without a length
        if (pos + 2 > n) return false;
        const size_t length = (size_t(bytes[pos]) << 8) | bytes[pos + 1];
        if (length < 2 || length > n - pos) return false;
        pos += length;
        if (m == 0xDA) {
            pos = endOfScan(bytes, n, pos);
            scanned = true;
        }
    }
    return false;
}

}  // namespace zeb
