#include "heif_photo.h"

#include <libheif/heif.h>

#include <fstream>
#include <opencv2/imgproc.hpp>

#include "heif_handles.h"

namespace zeb::tools {

namespace {

// Largest photograph decoded, as the library's reader: 256 MP.
constexpr int64_t kMaxPixels = int64_t(1) << 28;

// The first metadata block of `type` ("Exif", or "mime" with `contentType`).
std::vector<uint8_t> metadataBlock(const heif_image_handle* h, const char* type,
                                   const char* contentType) {
    const int n = heif_image_handle_get_number_of_metadata_blocks(h, type);
    std::vector<heif_item_id> ids(static_cast<size_t>(n > 0 ? n : 0));
    heif_image_handle_get_list_of_metadata_block_IDs(h, type, ids.data(), n);
    for (heif_item_id id : ids) {
        if (contentType != nullptr &&
            std::string(heif_image_handle_get_metadata_content_type(h, id)) != contentType) {
            continue;
        }
        std::vector<uint8_t> data(heif_image_handle_get_metadata_size(h, id));
        if (heif_image_handle_get_metadata(h, id, data.data()).code == heif_error_Ok) return data;
    }
    return {};
}

}  // namespace

bool isHeifPhoto(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    uint8_t head[64] = {};
    in.read(reinterpret_cast<char*>(head), sizeof(head));
    const std::streamsize n = in.gcount();
    return n >= 12 && heif_check_filetype(head, static_cast<int>(n)) != heif_filetype_no;
}

bool readHeifPhoto(const std::string& path, HeifPhoto& photo, std::string& error) {
    HeifContext context;
    heif_error e = heif_context_read_from_file(context.ctx, path.c_str(), nullptr);
    HeifHandle primary;
    if (e.code == heif_error_Ok) e = heif_context_get_primary_image_handle(context.ctx, &primary.h);
    if (e.code != heif_error_Ok) {
        error = std::string("libheif: ") + e.message;
        return false;
    }
    const int64_t pixels = int64_t(heif_image_handle_get_width(primary.h)) *
                           heif_image_handle_get_height(primary.h);
    if (pixels <= 0 || pixels > kMaxPixels) {
        error = "the photograph has " + std::to_string(pixels) + " pixels, more than 256 MP";
        return false;
    }
    HeifImage image;
    e = heif_decode_image(primary.h, &image.img, heif_colorspace_RGB,
                          heif_chroma_interleaved_RGB, nullptr);
    if (e.code != heif_error_Ok) {
        error = std::string("libheif: ") + e.message;
        return false;
    }
    int stride = 0;
    const uint8_t* rgb = heif_image_get_plane_readonly(image.img, heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.img, heif_channel_interleaved);
    const int height = heif_image_get_height(image.img, heif_channel_interleaved);
    if (rgb == nullptr || width <= 0 || height <= 0) {
        error = "libheif: the photograph has no pixels";
        return false;
    }
    cv::cvtColor(cv::Mat(height, width, CV_8UC3, const_cast<uint8_t*>(rgb), stride), photo.bgr,
                 cv::COLOR_RGB2BGR);

    // HEIF's Exif block starts with the offset of its TIFF header.
    std::vector<uint8_t> exif = metadataBlock(primary.h, "Exif", nullptr);
    if (exif.size() > 4) {
        const uint32_t skip = uint32_t(exif[0]) << 24 | uint32_t(exif[1]) << 16 |
                              uint32_t(exif[2]) << 8 | exif[3];
        if (skip < exif.size() - 4) photo.exif.assign(exif.begin() + 4 + skip, exif.end());
    }
    const std::vector<uint8_t> xmp = metadataBlock(primary.h, "mime", "application/rdf+xml");
    photo.xmp.assign(xmp.begin(), xmp.end());
    const size_t iccSize = heif_image_handle_get_raw_color_profile_size(primary.h);
    if (iccSize > 0) {
        photo.icc.resize(iccSize);
        if (heif_image_handle_get_raw_color_profile(primary.h, photo.icc.data()).code !=
            heif_error_Ok) {
            photo.icc.clear();
        }
    }
    return true;
}

std::string heifLibraryVersion() { return heif_get_version(); }

}  // namespace zeb::tools
