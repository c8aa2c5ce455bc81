// The depth phones store in portrait photographs: sample files of each format built as its
// published description says (the XMP written with exiv2, the HEIF file with libheif's encoder),
// read back by the program's reader and compared with the map written in.
#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <fstream>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "portrait_depth.h"
#include "program_run.h"
#include "support/test_env.h"

namespace {

using zeb::test::ProgramRun;
using zeb::test::runProgram;
using zeb::test::TempDir;
using zeb::tools::PortraitDepth;
using zeb::tools::PortraitDepthResult;
using zeb::tools::readPortraitDepth;
using Bytes = std::vector<uint8_t>;

constexpr double kNear = 0.5;  // metres
constexpr double kFar = 4.0;

// A photograph with something to see, and a stored depth map of smooth and sharp changes.
cv::Mat photo(cv::Size size) {
    cv::Mat p(size, CV_8UC3);
    cv::randu(p, 0, 256);
    return p;
}

cv::Mat storedDepth(cv::Size size, int type) {
    const double top = type == CV_16UC1 ? 65535.0 : 255.0;
    cv::Mat m(size, type);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const double v = x < size.width / 4 ? 0.1 : double(x + y) / (size.width + size.height);
            if (type == CV_16UC1) {
                m.at<uint16_t>(y, x) = static_cast<uint16_t>(std::lround(v * top));
            } else {
                m.at<uint8_t>(y, x) = static_cast<uint8_t>(std::lround(v * top));
            }
        }
    }
    return m;
}

// The disparity of a stored value by the formats' definitions, in doubles: the depth between
// near and far (linear, or linear in its inverse), then 255 at near and 0 at far in proportion to
// the inverse depth.
cv::Mat expectedDisparity(const cv::Mat& stored, bool inverse) {
    const double top = stored.depth() == CV_16U ? 65535.0 : 255.0;
    cv::Mat out(stored.size(), CV_8UC1);
    for (int y = 0; y < stored.rows; ++y) {
        for (int x = 0; x < stored.cols; ++x) {
            const double v = (stored.depth() == CV_16U ? stored.at<uint16_t>(y, x)
                                                       : stored.at<uint8_t>(y, x)) /
                             top;
            const double depth = inverse ? kFar * kNear / (kFar - v * (kFar - kNear))
                                         : kNear + v * (kFar - kNear);
            const double d = (1.0 / depth - 1.0 / kFar) / (1.0 / kNear - 1.0 / kFar);
            out.at<uint8_t>(y, x) = static_cast<uint8_t>(std::lround(d * 255.0));
        }
    }
    return out;
}

Bytes encode(const char* ext, const cv::Mat& image) {
    Bytes bytes;
    cv::imencode(ext, image, bytes);
    return bytes;
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Puts `packet` into the JPEG at `path` as its XMP, with exiv2, and the Exif orientation.
void writeXmp(const std::string& path, const std::string& packet, int orientation = 1) {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    if (orientation != 1) {
        Exiv2::ExifData exif;
        exif["Exif.Image.Orientation"] = uint16_t(orientation);
        image->setExifData(exif);
    }
    image->setXmpPacket(packet);
    image->writeXmpFromPacket(true);
    image->writeMetadata();
}

std::string xmpPacket(const std::string& namespaces, const std::string& body) {
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" " +
           namespaces + ">" + body + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// A Dynamic Depth photograph: the primary JPEG, its XMP naming the device's container items and
// the camera's depth map, and the depth image appended after the primary image.
std::string dynamicDepthPhoto(const TempDir& dir, const cv::Mat& depth, const char* format,
                              const char* mime, int orientation = 1) {
    const std::string path = dir.file("dynamic_depth.jpg");
    writeFile(path, encode(".jpg", photo({160, 120})));
    const Bytes item = encode(std::strcmp(mime, "image/png") == 0 ? ".png" : ".jpg", depth);
    const std::string ns =
        "xmlns:Device=\"http://ns.google.com/photos/dd/1.0/device/\" "
        "xmlns:Container=\"http://ns.google.com/photos/1.0/container/\" "
        "xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\" "
        "xmlns:Camera=\"http://ns.google.com/photos/dd/1.0/camera/\" "
        "xmlns:DepthMap=\"http://ns.google.com/photos/dd/1.0/depthmap/\"";
    const std::string body =
        "<Device:Container rdf:parseType=\"Resource\"><Container:Directory><rdf:Seq>"
        "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"image/jpeg\" "
        "Item:Semantic=\"Primary\" Item:Length=\"0\"/></rdf:li>"
        "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"" +
        std::string(mime) + "\" Item:Semantic=\"Depth\" Item:Length=\"" +
        std::to_string(item.size()) +
        "\" Item:DataURI=\"android/depthmap\"/></rdf:li>"
        "</rdf:Seq></Container:Directory></Device:Container>"
        "<Device:Cameras><rdf:Seq><rdf:li rdf:parseType=\"Resource\">"
        "<Device:Camera rdf:parseType=\"Resource\"><Camera:DepthMap rdf:parseType=\"Resource\">"
        "<DepthMap:Format>" +
        std::string(format) +
        "</DepthMap:Format><DepthMap:Near>0.5</DepthMap:Near><DepthMap:Far>4.0</DepthMap:Far>"
        "<DepthMap:Units>Meters</DepthMap:Units>"
        "<DepthMap:DepthURI>android/depthmap</DepthMap:DepthURI>"
        "<DepthMap:ItemSemantic>Depth</DepthMap:ItemSemantic>"
        "</Camera:DepthMap></Device:Camera></rdf:li></rdf:Seq></Device:Cameras>";
    writeXmp(path, xmpPacket(ns, body), orientation);
    Bytes file = readFile(path);
    file.insert(file.end(), item.begin(), item.end());
    writeFile(path, file);
    return path;
}

// Google's depth map XMP: GDepth's description in the JPEG's XMP packet and the map, base64, in
// the extended XMP that the packet's xmpNote:HasExtendedXMP names, split over APP1 segments of
// at most 65400 bytes as XMP part 3 puts them.
std::string gdepthPhoto(const TempDir& dir, const cv::Mat& depth, const char* format) {
    const std::string path = dir.file("gdepth.jpg");
    writeFile(path, encode(".jpg", photo({160, 120})));
    const std::string guid = "0123456789ABCDEF0123456789ABCDEF";
    const std::string ns = "xmlns:GDepth=\"http://ns.google.com/photos/1.0/depthmap/\" "
                           "xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\"";
    writeXmp(path, xmpPacket(ns, std::string("<GDepth:Format>") + format +
                                     "</GDepth:Format><GDepth:Near>0.5</GDepth:Near>"
                                     "<GDepth:Far>4.0</GDepth:Far><GDepth:Mime>image/png"
                                     "</GDepth:Mime><xmpNote:HasExtendedXMP>" +
                                     guid + "</xmpNote:HasExtendedXMP>"));
    const Bytes png = encode(".png", depth);
    std::string base64(png.size() * 4 / 3 + 8, '\0');
    Exiv2::base64encode(png.data(), png.size(), &base64[0], base64.size());
    base64.resize(std::strlen(base64.c_str()));
    const std::string extended =
        xmpPacket("xmlns:GDepth=\"http://ns.google.com/photos/1.0/depthmap/\"",
                  "<GDepth:Data>" + base64 + "</GDepth:Data>");
    Bytes segments;
    constexpr size_t kChunk = 65400;
    for (size_t offset = 0; offset < extended.size(); offset += kChunk) {
        const size_t n = std::min(kChunk, extended.size() - offset);
        const std::string head = std::string("http://ns.adobe.com/xmp/extension/") + '\0' + guid;
        const size_t length = 2 + head.size() + 8 + n;
        const uint32_t total = static_cast<uint32_t>(extended.size());
        const uint32_t at = static_cast<uint32_t>(offset);
        const uint8_t marker[] = {0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length)};
        segments.insert(segments.end(), marker, marker + 4);
        segments.insert(segments.end(), head.begin(), head.end());
        for (uint32_t v : {total, at}) {
            for (int s = 24; s >= 0; s -= 8) segments.push_back(uint8_t(v >> s));
        }
        segments.insert(segments.end(), extended.begin() + static_cast<long>(offset),
                        extended.begin() + static_cast<long>(offset + n));
    }
    Bytes file = readFile(path);
    file.insert(file.begin() + 2, segments.begin(), segments.end());  // right after SOI
    writeFile(path, file);
    return path;
}

struct FormatCase {
    const char* format;
    bool inverse;
    int type;
    const char* mime;
};

class StoredDepth : public testing::TestWithParam<FormatCase> {};

// Each format's map comes back as the disparity its definition gives (within a level of
// rounding), for 8-bit JPEG and 16-bit PNG maps, RangeInverse and RangeLinear.
TEST_P(StoredDepth, DynamicDepthAndGDepthGiveTheMapWrittenIn) {
    const FormatCase c = GetParam();
    TempDir dir;
    const cv::Mat stored = storedDepth({80, 60}, c.type);
    for (bool dynamic : {true, false}) {
        SCOPED_TRACE(dynamic ? "Dynamic Depth" : "GDepth");
        const std::string path = dynamic ? dynamicDepthPhoto(dir, stored, c.format, c.mime)
                                         : gdepthPhoto(dir, stored, c.format);
        PortraitDepth depth;
        std::string error;
        ASSERT_EQ(readPortraitDepth(path, depth, error), PortraitDepthResult::found) << error;
        EXPECT_EQ(depth.container, dynamic ? "Dynamic Depth" : "GDepth XMP");
        EXPECT_NE(depth.rule.find(c.format), std::string::npos) << depth.rule;
        ASSERT_EQ(depth.disparity.size(), stored.size());
        // A JPEG map is lossy: compare it with what its decoder gives.
        cv::Mat written = stored;
        if (dynamic && std::strcmp(c.mime, "image/jpeg") == 0) {
            written = cv::imdecode(encode(".jpg", stored), cv::IMREAD_GRAYSCALE);
        }
        EXPECT_LE(cv::norm(depth.disparity, expectedDisparity(written, c.inverse), cv::NORM_INF),
                  1.0);
        // Bright is near: the near quarter of the map is the brightest.
        EXPECT_GT(depth.disparity.at<uint8_t>(30, 5), depth.disparity.at<uint8_t>(59, 79));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, StoredDepth,
                         testing::Values(FormatCase{"RangeInverse", true, CV_8UC1, "image/jpeg"},
                                         FormatCase{"RangeLinear", false, CV_8UC1, "image/jpeg"},
                                         FormatCase{"RangeInverse", true, CV_16UC1, "image/png"},
                                         FormatCase{"RangeLinear", false, CV_16UC1, "image/png"}));

// A HEIF photograph with a depth auxiliary image, made with libheif's encoder: the map goes in
// as the image's alpha plane, which libheif stores as an auxiliary image of its own, and the
// auxiliary type is then named as depth (the HEVC depth URN is as long as the alpha one). Without
// a depth representation the map is read as disparity, bright = near.
std::string heifPhoto(const TempDir& dir, const cv::Mat& colour, const cv::Mat& depth) {
    const cv::Size size = colour.size();
    heif_context* ctx = heif_context_alloc();
    heif_image* image = nullptr;
    EXPECT_EQ(heif_image_create(size.width, size.height, heif_colorspace_RGB,
                                heif_chroma_interleaved_RGBA, &image)
                  .code,
              heif_error_Ok);
    EXPECT_EQ(heif_image_add_plane(image, heif_channel_interleaved, size.width, size.height, 8).code,
              heif_error_Ok);
    int stride = 0;
    uint8_t* rgba = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const cv::Vec3b bgr = colour.at<cv::Vec3b>(y, x);
            uint8_t* p = rgba + y * stride + 4 * x;
            p[0] = bgr[2];
            p[1] = bgr[1];
            p[2] = bgr[0];
            p[3] = depth.at<uint8_t>(y, x);
        }
    }
    heif_encoder* encoder = nullptr;
    EXPECT_EQ(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code,
              heif_error_Ok);
    heif_encoder_set_lossless(encoder, 1);
    heif_image_handle* handle = nullptr;
    EXPECT_EQ(heif_context_encode_image(ctx, image, encoder, nullptr, &handle).code, heif_error_Ok);
    const std::string path = dir.file("portrait.heic");
    EXPECT_EQ(heif_context_write_to_file(ctx, path.c_str()).code, heif_error_Ok);
    heif_image_handle_release(handle);
    heif_encoder_release(encoder);
    heif_image_release(image);
    heif_context_free(ctx);

    Bytes file = readFile(path);
    const std::string alpha = "urn:mpeg:hevc:2015:auxid:1";
    const auto at = std::search(file.begin(), file.end(), alpha.begin(), alpha.end());
    if (at == file.end()) {
        ADD_FAILURE() << "libheif wrote no alpha auxiliary image";
        return path;
    }
    *(at + static_cast<long>(alpha.size()) - 1) = '2';
    writeFile(path, file);
    return path;
}

// The HEIF photograph of heifPhoto gives back its map.
TEST(StoredDepthHeif, DepthAuxiliaryImageGivesTheMapWrittenIn) {
    TempDir dir;
    const cv::Size size(64, 48);
    const cv::Mat depth = storedDepth(size, CV_8UC1);
    const std::string path = heifPhoto(dir, photo(size), depth);
    PortraitDepth read;
    std::string error;
    ASSERT_EQ(readPortraitDepth(path, read, error), PortraitDepthResult::found) << error;
    EXPECT_EQ(read.container, "HEIF depth image");
    EXPECT_NE(read.rule.find("read as disparity"), std::string::npos) << read.rule;
    ASSERT_EQ(read.disparity.size(), size);
    EXPECT_LE(cv::norm(read.disparity, depth, cv::NORM_INF), 2.0);
}

// Files that say they carry depth and do not, or carry none, are told apart.
TEST(StoredDepthErrors, MissingAndBrokenDepthAreToldApart) {
    TempDir dir;
    PortraitDepth depth;
    std::string error;
    const std::string plain = dir.file("plain.jpg");
    writeFile(plain, encode(".jpg", photo({64, 48})));
    EXPECT_EQ(readPortraitDepth(plain, depth, error), PortraitDepthResult::none);

    const cv::Mat stored = storedDepth({80, 60}, CV_8UC1);
    const std::string cut = dynamicDepthPhoto(dir, stored, "RangeInverse", "image/png");
    Bytes file = readFile(cut);
    file.resize(file.size() - 100);
    writeFile(cut, file);
    error.clear();
    EXPECT_EQ(readPortraitDepth(cut, depth, error), PortraitDepthResult::broken);
    EXPECT_NE(error.find("Dynamic Depth"), std::string::npos) << error;

    const std::string unknown = gdepthPhoto(dir, stored, "RangeCubic");
    error.clear();
    EXPECT_EQ(readPortraitDepth(unknown, depth, error), PortraitDepthResult::broken);
    EXPECT_NE(error.find("RangeCubic"), std::string::npos) << error;
}

// The program renders a phone's portrait photograph in one command, without --depth: the
// stored map, turned with the photograph's Exif orientation, is what --save-depth writes; a HEIF
// photograph is read with its depth image the same way.
TEST(ProgramPortrait, StoredDepthNeedsNoDepthOption) {
    TempDir dir;
    const cv::Mat stored = storedDepth({80, 60}, CV_16UC1);
    const std::string jpeg = dynamicDepthPhoto(dir, stored, "RangeLinear", "image/png", 6);
    const ProgramRun run = runProgram({jpeg, "--focus", "0.5,0.5", "--fnumber", "2",
                                       "--save-depth", dir.file("depth.png"), "--output",
                                       dir.file("out.jpg")});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("(Dynamic Depth in the photograph: RangeLinear, near 0.5, far 4, "
                              "16-bit)"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("turned with the photograph's Exif orientation 6"), std::string::npos)
        << run.output;
    cv::Mat expected;
    cv::rotate(expectedDisparity(stored, false), expected, cv::ROTATE_90_CLOCKWISE);
    const cv::Mat saved = cv::imread(dir.file("depth.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(saved.size(), expected.size());
    EXPECT_LE(cv::norm(saved, expected, cv::NORM_INF), 1.0);
    EXPECT_EQ(cv::imread(dir.file("out.jpg")).size(), cv::Size(120, 160));

    const cv::Mat depth = storedDepth({128, 96}, CV_8UC1);
    const std::string heic = heifPhoto(dir, photo({128, 96}), depth);
    const ProgramRun heifRun = runProgram({heic, "--focus", "10,10", "--fnumber", "2",
                                           "--save-depth", dir.file("heif_depth.png"), "--output",
                                           dir.file("heif.png")});
    ASSERT_EQ(heifRun.status, 0) << heifRun.output;
    EXPECT_NE(heifRun.output.find("(HEIF depth image in the photograph"), std::string::npos)
        << heifRun.output;
    EXPECT_LE(cv::norm(cv::imread(dir.file("heif_depth.png"), cv::IMREAD_UNCHANGED), depth,
                       cv::NORM_INF),
              2.0);
    EXPECT_EQ(cv::imread(dir.file("heif.png")).size(), cv::Size(128, 96));
}

}  // namespace
