#include "portrait_depth.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <regex>
#include <vector>

#include "heif_handles.h"

namespace zeb::tools {

namespace {

using Bytes = std::vector<uint8_t>;
using Properties = std::map<std::string, std::string>;  // XMP key -> value

// A photograph larger than this is no phone's.
constexpr std::streamoff kMaxFileBytes = std::streamoff(1) << 30;

constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";          // + NUL, the packet
constexpr char kExtendedSignature[] = "http://ns.adobe.com/xmp/extension/";  // + NUL, a chunk
constexpr size_t kGuidLength = 32;  // MD5 of the extended packet, in hexadecimal

bool readFile(const std::string& path, Bytes& bytes) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size <= 0 || size > kMaxFileBytes) return false;
    bytes.resize(static_cast<size_t>(size));
    in.seekg(0);
    return static_cast<bool>(in.read(reinterpret_cast<char*>(bytes.data()), size));
}

uint32_t bigEndian(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

bool startsWith(const uint8_t* data, size_t size, const char* text) {
    const size_t n = std::strlen(text) + 1;  // with its NUL
    return size >= n && std::memcmp(data, text, n) == 0;
}

// The XMP of a JPEG file: its packet, and the chunks of extended XMP by GUID, which a JPEG
// carries in APP1 segments before the image data.
struct JpegXmp {
    std::string packet;
    struct Extended {
        uint32_t length = 0;
        std::string data;
        std::vector<bool> filled;
    };
    std::map<std::string, Extended> extended;
};

bool readJpegXmp(const Bytes& file, JpegXmp& xmp) {
    if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8) return false;
    size_t at = 2;
    while (at + 4 <= file.size()) {
        if (file[at] != 0xFF) break;
        const uint8_t marker = file[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;  // the image data: no metadata follows
        const size_t length = bigEndian(&file[at + 2], 2);
        if (length < 2 || at + 2 + length > file.size()) break;
        const uint8_t* data = &file[at + 4];
        const size_t size = length - 2;
        if (marker == 0xE1 && startsWith(data, size, kXmpSignature) && xmp.packet.empty()) {
            const size_t skip = sizeof(kXmpSignature);
            xmp.packet.assign(reinterpret_cast<const char*>(data) + skip, size - skip);
        } else if (marker == 0xE1 && startsWith(data, size, kExtendedSignature)) {
            const size_t head = sizeof(kExtendedSignature) + kGuidLength + 8;
            if (size >= head) {
                const uint8_t* p = data + sizeof(kExtendedSignature);
                const std::string guid(reinterpret_cast<const char*>(p), kGuidLength);
                const uint32_t total = bigEndian(p + kGuidLength, 4);
                const uint32_t offset = bigEndian(p + kGuidLength + 4, 4);
                const size_t chunk = size - head;
                JpegXmp::Extended& e = xmp.extended[guid];
                if (e.data.empty() && total > 0 && total < (1u << 28)) {
                    e.length = total;
                    e.data.assign(total, '\0');
                    e.filled.assign(total, false);
                }
                if (e.length == total && offset <= total && chunk <= total - offset) {
                    std::memcpy(&e.data[offset], data + head, chunk);
                    std::fill(e.filled.begin() + offset, e.filled.begin() + offset + chunk, true);
                }
            }
        }
        at += 2 + length;
    }
    return true;
}

void registerNamespaces() {
    static const std::pair<const char*, const char*> kNamespaces[] = {
        {"http://ns.google.com/photos/1.0/depthmap/", "GDepth"},
        {"http://ns.google.com/photos/1.0/image/", "GImage"},
        {"http://ns.google.com/photos/dd/1.0/device/", "Device"},
        {"http://ns.google.com/photos/1.0/container/", "Container"},
        {"http://ns.google.com/photos/1.0/container/item/", "Item"},
        {"http://ns.google.com/photos/dd/1.0/camera/", "Camera"},
        {"http://ns.google.com/photos/dd/1.0/depthmap/", "DepthMap"},
        {"http://ns.google.com/photos/dd/1.0/image/", "Image"},
        {"http://ns.google.com/photos/dd/1.0/profile/", "Profile"},
    };
    for (const auto& [uri, prefix] : kNamespaces) {
        try {
            if (Exiv2::XmpProperties::prefix(uri).empty()) {
                Exiv2::XmpProperties::registerNs(uri, prefix);
            }
        } catch (const std::exception&) {
            // A prefix taken by another namespace: that file's keys are found by their paths.
        }
    }
}

bool decodeXmp(const std::string& packet, Properties& properties) {
    if (packet.empty()) return false;
    registerNamespaces();
    Exiv2::XmpData data;
    try {
        if (Exiv2::XmpParser::decode(data, packet) != 0) return false;
        for (const Exiv2::Xmpdatum& d : data) properties[d.key()] = d.toString();
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool toDouble(const std::string* text, double& value) {
    if (text == nullptr) return false;
    char* end = nullptr;
    value = std::strtod(text->c_str(), &end);
    return end != text->c_str() && *end == '\0' && std::isfinite(value);
}

// A decoded depth image as one channel of 8 or 16 bits.
bool decodeDepthImage(const uint8_t* data, size_t size, cv::Mat& stored, std::string& error) {
    try {
        const cv::Mat raw(1, static_cast<int>(size), CV_8UC1, const_cast<uint8_t*>(data));
        stored = cv::imdecode(raw, cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR);
    } catch (const cv::Exception& e) {
        error = e.what();
        return false;
    }
    if (stored.empty() || (stored.depth() != CV_8U && stored.depth() != CV_16U)) {
        error = "the depth image cannot be decoded";
        return false;
    }
    if (stored.channels() > 1) {
        cv::Mat first;
        cv::extractChannel(stored, first, 0);
        stored = first;
    }
    return true;
}

double maxValueOf(const cv::Mat& stored) { return stored.depth() == CV_16U ? 65535.0 : 255.0; }

// Converts by the Format, Near and Far of Google's depth formats (GDepth and Dynamic Depth share
// them).
bool convertRange(const cv::Mat& stored, const std::string* format, const std::string* nearText,
                  const std::string* farText, PortraitDepth& depth, std::string& error) {
    double near = 0;
    double far = 0;
    if (!toDouble(nearText, near) || !toDouble(farText, far) || near <= 0 || far <= near) {
        error = "its Near and Far distances are missing or not 0 < Near < Far";
        return false;
    }
    char range[96];
    std::snprintf(range, sizeof(range), ", near %g, far %g", near, far);
    const std::string f = format == nullptr ? "RangeInverse" : *format;
    if (f == "RangeInverse" || f == "rangeinverse") {
        depth.disparity = disparityFromRangeInverse(stored, maxValueOf(stored));
        depth.rule = "RangeInverse" + std::string(range);
    } else if (f == "RangeLinear" || f == "rangelinear") {
        depth.disparity = disparityFromRangeLinear(stored, maxValueOf(stored), near, far);
        depth.rule = "RangeLinear" + std::string(range);
    } else {
        error = "its Format '" + f + "' is neither RangeInverse nor RangeLinear";
        return false;
    }
    depth.rule += std::string(", ") + (stored.depth() == CV_16U ? "16" : "8") + "-bit";
    return true;
}

// Google's depth map XMP: the GDepth properties in the packet or its extension.
PortraitDepthResult readGDepth(const JpegXmp& xmp, Properties& p, PortraitDepth& depth,
                               std::string& error) {
    const auto guid = p.find("Xmp.xmpNote.HasExtendedXMP");
    if (guid != p.end()) {
        const auto e = xmp.extended.find(guid->second);
        if (e == xmp.extended.end() ||
            std::find(e->second.filled.begin(), e->second.filled.end(), false) !=
                e->second.filled.end()) {
            if (p.count("Xmp.GDepth.Data") == 0 && p.count("Xmp.GDepth.Format") != 0) {
                error = "its extended XMP (" + guid->second + ") is missing or incomplete";
                return PortraitDepthResult::broken;
            }
        } else {
            decodeXmp(e->second.data, p);
        }
    }
    const auto data = p.find("Xmp.GDepth.Data");
    if (data == p.end()) {
        if (p.count("Xmp.GDepth.Format") == 0) return PortraitDepthResult::none;
        error = "it has GDepth properties but no GDepth:Data";
        return PortraitDepthResult::broken;
    }
    std::vector<char> decoded(data->second.size());
    const long n = Exiv2::base64decode(data->second.c_str(), decoded.data(), decoded.size());
    cv::Mat stored;
    if (n <= 0 ||
        !decodeDepthImage(reinterpret_cast<const uint8_t*>(decoded.data()), static_cast<size_t>(n),
                          stored, error)) {
        if (error.empty()) error = "its GDepth:Data is not base64";
        error = "GDepth: " + error;
        return PortraitDepthResult::broken;
    }
    const auto get = [&](const char* k) {
        const auto it = p.find(k);
        return it == p.end() ? nullptr : &it->second;
    };
    if (!convertRange(stored, get("Xmp.GDepth.Format"), get("Xmp.GDepth.Near"),
                      get("Xmp.GDepth.Far"), depth, error)) {
        error = "GDepth: " + error;
        return PortraitDepthResult::broken;
    }
    depth.container = "GDepth XMP";
    return PortraitDepthResult::found;
}

struct ContainerItem {
    std::string mime;
    std::string semantic;
    std::string uri;
    uint64_t length = 0;
    uint64_t padding = 0;
};

bool magicOf(const std::string& mime, const uint8_t* data, size_t size) {
    if (mime == "image/jpeg") return size >= 2 && data[0] == 0xFF && data[1] == 0xD8;
    if (mime == "image/png") return size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0;
    return true;
}

// Dynamic Depth: the camera's DepthMap names its item in the container's directory, whose items
// follow the primary image in the file in directory order.
PortraitDepthResult readDynamicDepth(const Bytes& file, const Properties& p,
                                     PortraitDepth& depth, std::string& error) {
    static const std::regex kItem(R"(Container:Directory\[(\d+)\]/Container:Item/Item:(\w+)$)");
    static const std::regex kDepth(R"([.:]Cameras\[(\d+)\]/Device:Camera/Camera:DepthMap/DepthMap:(\w+)$)");
    std::map<int, ContainerItem> items;
    std::map<int, std::map<std::string, std::string>> cameras;
    for (const auto& [key, value] : p) {
        std::smatch m;
        if (std::regex_search(key, m, kItem)) {
            ContainerItem& item = items[std::stoi(m[1])];
            const std::string field = m[2];
            if (field == "Mime") item.mime = value;
            if (field == "Semantic") item.semantic = value;
            if (field == "DataURI") item.uri = value;
            if (field == "Length") item.length = std::strtoull(value.c_str(), nullptr, 10);
            if (field == "Padding") item.padding = std::strtoull(value.c_str(), nullptr, 10);
        } else if (std::regex_search(key, m, kDepth)) {
            cameras[std::stoi(m[1])][m[2]] = value;
        }
    }
    if (items.empty()) return PortraitDepthResult::none;
    if (cameras.empty()) return PortraitDepthResult::none;  // a container of other things
    const std::map<std::string, std::string>& map = cameras.begin()->second;
    const auto field = [&](const char* name) {
        const auto it = map.find(name);
        return it == map.end() ? nullptr : &it->second;
    };
    const std::string* uri = field("DepthURI");
    const std::string* semantic = field("ItemSemantic");
    if (semantic != nullptr && *semantic != "Depth") {
        error = "Dynamic Depth: the first camera's map is a " + *semantic + " map";
        return PortraitDepthResult::broken;
    }

    // The appended items fill the end of the file: the first starts where the primary ends.
    uint64_t appended = 0;
    for (const auto& [index, item] : items) {
        if (index != items.begin()->first) appended += item.length + item.padding;
    }
    if (appended > file.size()) {
        error = "Dynamic Depth: its items are longer than the file";
        return PortraitDepthResult::broken;
    }
    uint64_t at = file.size() - appended;
    for (const auto& [index, item] : items) {
        if (index == items.begin()->first) continue;  // the primary image
        const bool wanted = uri != nullptr ? item.uri == *uri : item.semantic == "Depth";
        if (wanted) {
            const uint8_t* data = file.data() + at;
            if (!magicOf(item.mime, data, item.length) && item.padding > 0 &&
                magicOf(item.mime, data + item.padding, item.length)) {
                data += item.padding;
            }
            cv::Mat stored;
            if (item.length == 0 || !magicOf(item.mime, data, item.length) ||
                !decodeDepthImage(data, item.length, stored, error)) {
                error = "Dynamic Depth: its depth item (" + item.mime + ", " +
                        std::to_string(item.length) + " bytes) cannot be decoded" +
                        (error.empty() ? "" : ": " + error);
                return PortraitDepthResult::broken;
            }
            if (!convertRange(stored, field("Format"), field("Near"), field("Far"), depth, error)) {
                error = "Dynamic Depth: " + error;
                return PortraitDepthResult::broken;
            }
            depth.container = "Dynamic Depth";
            return PortraitDepthResult::found;
        }
        at += item.length + item.padding;
    }
    error = "Dynamic Depth: no container item holds its depth map" +
            (uri != nullptr ? " ('" + *uri + "')" : std::string());
    return PortraitDepthResult::broken;
}

// ---- HEIF -----------------------------------------------------------------------------------

bool isDepthType(const char* type) {
    std::string t = type == nullptr ? "" : type;
    std::transform(t.begin(), t.end(), t.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return t.find("depth") != std::string::npos || t.find("disparity") != std::string::npos;
}

PortraitDepthResult readHeifDepth(const std::string& path, PortraitDepth& depth,
                                  std::string& error) {
    HeifContext context;
    heif_error e = heif_context_read_from_file(context.ctx, path.c_str(), nullptr);
    if (e.code != heif_error_Ok) {
        error = std::string("libheif: ") + e.message;
        return PortraitDepthResult::broken;
    }
    HeifHandle primary;
    e = heif_context_get_primary_image_handle(context.ctx, &primary.h);
    if (e.code != heif_error_Ok) {
        error = std::string("libheif: ") + e.message;
        return PortraitDepthResult::broken;
    }
    HeifHandle map;
    heif_item_id id = 0;
    const heif_depth_representation_info* info = nullptr;
    if (heif_image_handle_get_list_of_depth_image_IDs(primary.h, &id, 1) == 1) {
        e = heif_image_handle_get_depth_image_handle(primary.h, id, &map.h);
        if (e.code == heif_error_Ok &&
            !heif_image_handle_get_depth_image_representation_info(primary.h, id, &info)) {
            info = nullptr;
        }
    } else {
        // Auxiliary images of a depth or disparity type libheif does not list as depth.
        const int n = heif_image_handle_get_number_of_auxiliary_images(primary.h, 0);
        std::vector<heif_item_id> ids(static_cast<size_t>(std::max(n, 0)));
        heif_image_handle_get_list_of_auxiliary_image_IDs(primary.h, 0, ids.data(), n);
        for (heif_item_id aux : ids) {
            HeifHandle candidate;
            if (heif_image_handle_get_auxiliary_image_handle(primary.h, aux, &candidate.h).code !=
                heif_error_Ok) {
                continue;
            }
            const char* type = nullptr;
            if (heif_image_handle_get_auxiliary_type(candidate.h, &type).code == heif_error_Ok) {
                const bool depthType = isDepthType(type);
                heif_image_handle_free_auxiliary_types(candidate.h, &type);
                if (depthType) {
                    std::swap(map.h, candidate.h);
                    break;
                }
            }
        }
    }
    if (map.h == nullptr) return PortraitDepthResult::none;
    std::unique_ptr<const heif_depth_representation_info, void (*)(const heif_depth_representation_info*)>
        infoOwner(info, [](const heif_depth_representation_info* i) {
            if (i != nullptr) heif_depth_representation_info_free(i);
        });

    HeifImage image;
    // In the colour space it is stored in: its luma plane is the map.
    e = heif_decode_image(map.h, &image.img, heif_colorspace_undefined, heif_chroma_undefined,
                          nullptr);
    if (e.code != heif_error_Ok) {
        error = std::string("libheif: the depth image cannot be decoded: ") + e.message;
        return PortraitDepthResult::broken;
    }
    // Stored as luma, or (losslessly coded) as equal red, green and blue planes.
    const heif_channel channel =
        heif_image_has_channel(image.img, heif_channel_Y) ? heif_channel_Y : heif_channel_R;
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.img, channel, &stride);
    const int bits = heif_image_get_bits_per_pixel_range(image.img, channel);
    const int width = heif_image_get_width(image.img, channel);
    const int height = heif_image_get_height(image.img, channel);
    if (plane == nullptr || width <= 0 || height <= 0 || bits < 1 || bits > 16) {
        error = "libheif: the depth image has no luma or red plane";
        return PortraitDepthResult::broken;
    }
    cv::Mat stored;
    if (bits <= 8) {
        stored = cv::Mat(height, width, CV_8UC1, const_cast<uint8_t*>(plane), stride).clone();
    } else {
        stored = cv::Mat(height, width, CV_16UC1, const_cast<uint8_t*>(plane), stride).clone();
    }
    const double maxValue = (1 << bits) - 1;
    const std::string bitsText = std::to_string(bits) + "-bit";
    depth.container = "HEIF depth image";
    const auto asDisparity = [&](const std::string& why) {
        stored.convertTo(depth.disparity, CV_8U, 255.0 / maxValue);
        depth.rule = why + ", " + bitsText;
    };
    if (info == nullptr) {
        asDisparity("no depth representation given: read as disparity (bright = near)");
        return PortraitDepthResult::found;
    }
    switch (info->depth_representation_type) {
        case heif_depth_representation_type_uniform_inverse_Z:
            asDisparity("uniform inverse depth");
            break;
        case heif_depth_representation_type_uniform_disparity:
            asDisparity("uniform disparity");
            break;
        case heif_depth_representation_type_nonuniform_disparity:
            asDisparity("non-uniform disparity, taken as uniform");
            break;
        case heif_depth_representation_type_uniform_Z:
            if (info->has_z_near && info->has_z_far && info->z_near > 0 &&
                info->z_far > info->z_near) {
                depth.disparity = disparityFromRangeLinear(stored, maxValue, info->z_near,
                                                           info->z_far);
                depth.rule = "uniform depth, near " + std::to_string(info->z_near) + ", far " +
                             std::to_string(info->z_far) + ", " + bitsText;
            } else {
                stored.convertTo(depth.disparity, CV_8U, -255.0 / maxValue, 255.0);
                depth.rule = "uniform depth without near and far: inverted, " + bitsText;
            }
            break;
    }
    return PortraitDepthResult::found;
}

bool isHeifFile(const Bytes& head) {
    return head.size() >= 12 &&
           heif_check_filetype(head.data(), static_cast<int>(std::min<size_t>(head.size(), 64))) !=
               heif_filetype_no;
}

}  // namespace

cv::Mat disparityFromRangeInverse(const cv::Mat& stored, double maxValue) {
    // With RangeInverse the stored value is linear in 1/depth, from the near distance (0) to the
    // far one: the disparity is its complement, whatever the distances.
    cv::Mat disparity;
    stored.convertTo(disparity, CV_8U, -255.0 / maxValue, 255.0);
    return disparity;
}

cv::Mat disparityFromRangeLinear(const cv::Mat& stored, double maxValue, double near,
                                 double far) {
    // depth = near + v (far - near); disparity in proportion to 1/depth, 255 at near, 0 at far.
    cv::Mat v;
    stored.convertTo(v, CV_32F, 1.0 / maxValue);
    cv::Mat distance = v * (far - near) + near;
    cv::Mat inverse;
    cv::divide(1.0, distance, inverse);
    cv::Mat disparity;
    const double span = 1.0 / near - 1.0 / far;
    inverse.convertTo(disparity, CV_8U, 255.0 / span, -255.0 / (far * span));
    return disparity;
}

PortraitDepthResult readPortraitDepth(const std::string& path, PortraitDepth& depth,
                                      std::string& error) {
    Bytes file;
    if (!readFile(path, file)) {
        error = "cannot read '" + path + "'";
        return PortraitDepthResult::broken;
    }
    if (isHeifFile(file)) return readHeifDepth(path, depth, error);
    JpegXmp xmp;
    Properties p;
    if (!readJpegXmp(file, xmp) || !decodeXmp(xmp.packet, p)) return PortraitDepthResult::none;
    const PortraitDepthResult dynamic = readDynamicDepth(file, p, depth, error);
    if (dynamic != PortraitDepthResult::none) return dynamic;
    return readGDepth(xmp, p, depth, error);
}

}  // namespace zeb::tools
