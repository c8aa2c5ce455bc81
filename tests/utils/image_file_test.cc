// Image files through OpenCV's real codecs (JPEG, PNG) and the real photograph aloeL.jpg.
#include "zeb/image_file.h"

#include <android/log.h>
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/mats.h"
#include "support/test_env.h"
#include "pixels/pixel_formats.h"
#include "zeb/image_buf.h"

namespace {

using zeb::test::converted;
using zeb::test::dataFile;
using zeb::test::LogCapture;
using zeb::test::sameBytes;
using zeb::test::TempDir;

constexpr uint8_t kCanary = 0xA5;
constexpr char kNull[] = "Input file path or input image buffer is NULL!";
constexpr char kBadFormat[] =
    "Invalid  input data  format, only support BGRA or RGBA or GRAY format!";

// What a packed record of `format` holds for the BGR picture `bgr` (grey for 16): OpenCV's own
// conversions; the 4:2:0 layouts are recognised by OpenCV's decoder of that layout.
cv::Mat expectedPacked(const cv::Mat& bgr, const cv::Mat& grey, int format) {
    switch (format) {
        case ZEB_FORMAT_GRAY:
            return grey;
        case ZEB_FORMAT_RGB:
            return converted(bgr, cv::COLOR_BGR2RGB);
        case ZEB_FORMAT_BGR:
            return bgr;
        case ZEB_FORMAT_RGBA:
            return converted(bgr, cv::COLOR_BGR2RGBA);
        case ZEB_FORMAT_BGRA:
            return converted(bgr, cv::COLOR_BGR2BGRA);
        default:
            return cv::Mat();
    }
}

// The record's bytes as a matrix of its format, the rows of a 4:2:0 image stacked.
cv::Mat view(const zeb_img_buf& record) {
    return zeb::packedMat(*zeb::pixelFormat(record.format), record.width, record.height,
                          record.data);
}

class PhotoRead : public ::testing::TestWithParam<int> {
  protected:
    const std::string path = dataFile("aloeL.jpg");
    const cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
    const cv::Mat grey = cv::imread(path, cv::IMREAD_GRAYSCALE);
};

INSTANTIATE_TEST_SUITE_P(Formats, PhotoRead, ::testing::Range(16, 25));

TEST_P(PhotoRead, FillsExactlyTheSizedBuffer) {
    const int format = GetParam();
    ASSERT_FALSE(bgr.empty());
    int width = 0, height = 0;
    ASSERT_EQ(zeb_read_info(path.c_str(), &width, &height), 0);
    EXPECT_EQ(width, 1282);
    EXPECT_EQ(height, 1110);
    const size_t size = zeb_buffer_bytes(format, width, height);
    std::vector<uint8_t> buffer(size + 16, kCanary);
    zeb_img_buf record{buffer.data(), 0, 0, format};
    ASSERT_EQ(zeb_read(path.c_str(), &record), 0);
    EXPECT_EQ(record.width, width);
    EXPECT_EQ(record.height, height);
    EXPECT_EQ(record.format, format);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + size, buffer.end()),
              std::vector<uint8_t>(16, kCanary));
    if (format < ZEB_FORMAT_NV12) {
        EXPECT_TRUE(sameBytes(view(record), expectedPacked(bgr, grey, format)));
    } else {
        const cv::Mat expected =
            converted(converted(bgr, cv::COLOR_BGR2YUV_YV12), cv::COLOR_YUV2BGR_YV12);
        EXPECT_TRUE(sameBytes(converted(view(record), zeb::pixelFormat(format)->toBgr), expected));
    }
}

TEST(ImageFile, PlanarRecordsHoldThePackedPlanes) {
    const std::string path = dataFile("aloeL.jpg");
    const int w = 1282, h = 1110;
    const size_t ySize = static_cast<size_t>(w) * h, cSize = ySize / 4;
    for (int format : {ZEB_FORMAT_NV12, ZEB_FORMAT_NV21, ZEB_FORMAT_I420, ZEB_FORMAT_YV12}) {
        SCOPED_TRACE(format);
        std::vector<uint8_t> packed(ySize * 3 / 2);
        zeb_img_buf whole{packed.data(), 0, 0, format};
        ASSERT_EQ(zeb_read(path.c_str(), &whole), 0);

        std::vector<uint8_t> y(ySize), uv(2 * cSize);
        zeb_img_Y_UV_buf semi{y.data(), uv.data(), -7, -9, format};
        ASSERT_EQ(zeb_read(path.c_str(), &semi), 0);
        EXPECT_EQ(semi.width, -7);
        EXPECT_EQ(semi.height, -9);
        EXPECT_TRUE(std::equal(y.begin(), y.end(), packed.begin()));
        EXPECT_TRUE(std::equal(uv.begin(), uv.end(), packed.begin() + ySize));

        if (format != ZEB_FORMAT_I420 && format != ZEB_FORMAT_YV12) continue;
        std::vector<uint8_t> y3(ySize), u(cSize), v(cSize);
        zeb_img_Y_U_V_buf planar{y3.data(), u.data(), v.data(), 0, 0, format};
        ASSERT_EQ(zeb_read(path.c_str(), &planar), 0);
        EXPECT_EQ(y3, y);
        // I420: U right after luma; YV12: V right after luma.
        const std::vector<uint8_t>& afterLuma = format == ZEB_FORMAT_I420 ? u : v;
        const std::vector<uint8_t>& last = format == ZEB_FORMAT_I420 ? v : u;
        EXPECT_TRUE(std::equal(afterLuma.begin(), afterLuma.end(), packed.begin() + ySize));
        EXPECT_TRUE(std::equal(last.begin(), last.end(), packed.begin() + ySize + cSize));
    }
}

TEST(ImageFile, AlphaOfPngFiles) {
    TempDir dir;
    cv::Mat bgr(4, 6, CV_8UC3);
    cv::randu(bgr, 0, 256);
    cv::Mat bgra = converted(bgr, cv::COLOR_BGR2BGRA);
    bgra.forEach<cv::Vec4b>(
        [](cv::Vec4b& p, const int* pos) { p[3] = static_cast<uint8_t>(pos[1] * 40); });
    ASSERT_TRUE(cv::imwrite(dir.file("three.png"), bgr));
    ASSERT_TRUE(cv::imwrite(dir.file("four.png"), bgra));

    std::vector<uint8_t> buffer(4 * 6 * 4);
    zeb_img_buf record{buffer.data(), 0, 0, ZEB_FORMAT_BGRA};
    ASSERT_EQ(zeb_read(dir.file("three.png").c_str(), &record), 0);
    EXPECT_TRUE(sameBytes(view(record), converted(bgr, cv::COLOR_BGR2BGRA)));  // alpha 255

    ASSERT_EQ(zeb_read(dir.file("four.png").c_str(), &record), 0);
    EXPECT_TRUE(sameBytes(view(record), bgra));  // the file's alpha is kept
    record.format = ZEB_FORMAT_RGBA;
    ASSERT_EQ(zeb_read(dir.file("four.png").c_str(), &record), 0);
    EXPECT_TRUE(sameBytes(view(record), converted(bgra, cv::COLOR_BGRA2RGBA)));
}

TEST(ImageFile, WriteThroughRealCodecsKeepsTheCallersPixels) {
    TempDir dir;
    const cv::Mat bgr = cv::imread(dataFile("aloeL.jpg"), cv::IMREAD_COLOR)
                            .rowRange(0, 480)
                            .colRange(0, 640)
                            .clone();
    const cv::Mat grey = converted(bgr, cv::COLOR_BGR2GRAY);
    const cv::Mat yv12 = converted(bgr, cv::COLOR_BGR2YUV_YV12);
    const cv::Mat yuvBgr = converted(yv12, cv::COLOR_YUV2BGR_YV12);
    for (int format = ZEB_FORMAT_GRAY; format <= ZEB_FORMAT_YV12; ++format) {
        SCOPED_TRACE(format);
        cv::Mat pixels;
        if (format < ZEB_FORMAT_NV12) {
            pixels = expectedPacked(bgr, grey, format).clone();
        } else {
            // The record holds the picture in `format`: read it from a PNG of the picture.
            ASSERT_TRUE(cv::imwrite(dir.file("src.png"), bgr));
            pixels.create(720, 640, CV_8UC1);
            zeb_img_buf in{pixels.data, 0, 0, format};
            ASSERT_EQ(zeb_read(dir.file("src.png").c_str(), &in), 0);
        }
        const cv::Mat before = pixels.clone();
        zeb_img_buf record{pixels.data, 640, 480, format};
        const std::string png = dir.file("out" + std::to_string(format) + ".png");
        ASSERT_EQ(zeb_write(png.c_str(), &record), 0);
        EXPECT_TRUE(sameBytes(pixels, before)) << "the caller's pixels changed";

        const cv::Mat back = cv::imread(png, cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(back.empty());
        // RGB and RGBA are written as BGR; grey, BGR and BGRA as they are.
        cv::Mat expected = bgr;
        if (format == ZEB_FORMAT_GRAY) expected = grey;
        if (format == ZEB_FORMAT_BGRA) expected = converted(bgr, cv::COLOR_BGR2BGRA);
        if (format >= ZEB_FORMAT_NV12) expected = yuvBgr;
        EXPECT_TRUE(sameBytes(back, expected));

        // JPEG: a colour (or grey) picture of width x height, close to the source.
        const std::string jpg = dir.file("out" + std::to_string(format) + ".jpg");
        ASSERT_EQ(zeb_write(jpg.c_str(), &record), 0);
        const cv::Mat decoded = cv::imread(jpg, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(decoded.size(), cv::Size(640, 480));
        EXPECT_EQ(decoded.channels(), format == ZEB_FORMAT_GRAY ? 1 : 3);
        if (format != ZEB_FORMAT_GRAY) {
            EXPECT_LT(cv::norm(decoded, bgr, cv::NORM_L1) / bgr.total() / 3, 6.0);
        }
    }
}

TEST(ImageFile, Refusals) {
    TempDir dir;
    const std::string photo = dataFile("aloeL.jpg");
    const std::string missing = dir.file("missing.png");
    ASSERT_TRUE(cv::imwrite(dir.file("odd.png"), cv::Mat(3, 5, CV_8UC3, cv::Scalar(1, 2, 3))));
    ASSERT_TRUE(cv::imwrite(dir.file("grey.png"), cv::Mat(4, 4, CV_8UC1, cv::Scalar(9))));
    const std::string odd = dir.file("odd.png");
    std::vector<uint8_t> buffer(64, kCanary), y(64, kCanary), u(64, kCanary), v(64, kCanary);
    uint8_t* b = buffer.data();

    struct Case {
        const char* name;
        std::function<int()> call;
        const char* message;  // null: no line at all
    };
    zeb_img_buf packed{b, -1, -1, ZEB_FORMAT_NV21};
    const Case cases[] = {
        {"null path", [&] { return zeb_read(nullptr, &packed); }, kNull},
        {"null record", [&] { return zeb_read(photo.c_str(), static_cast<zeb_img_buf*>(nullptr)); },
         kNull},
        {"null data",
         [&] {
             zeb_img_buf r{nullptr, 0, 0, ZEB_FORMAT_GRAY};
             return zeb_read(photo.c_str(), &r);
         },
         kNull},
        {"null uv",
         [&] {
             zeb_img_Y_UV_buf r{y.data(), nullptr, 0, 0, ZEB_FORMAT_NV21};
             return zeb_read(photo.c_str(), &r);
         },
         kNull},
        {"null v",
         [&] {
             zeb_img_Y_U_V_buf r{y.data(), u.data(), nullptr, 0, 0, ZEB_FORMAT_I420};
             return zeb_read(photo.c_str(), &r);
         },
         kNull},
        {"format 25",
         [&] {
             zeb_img_buf r{b, 0, 0, 25};
             return zeb_read(photo.c_str(), &r);
         },
         kBadFormat},
        {"missing file",
         [&] {
             zeb_img_buf r{b, 0, 0, ZEB_FORMAT_GRAY};
             return zeb_read(missing.c_str(), &r);
         },
         "Failed to read input file!"},
        {"missing file, semi-planar",
         [&] {
             zeb_img_Y_UV_buf r{y.data(), u.data(), 0, 0, ZEB_FORMAT_NV12};
             return zeb_read(missing.c_str(), &r);
         },
         "Failed to read input file!"},
        {"semi-planar format 20",
         [&] {
             zeb_img_Y_UV_buf r{y.data(), u.data(), 0, 0, ZEB_FORMAT_BGRA};
             return zeb_read(photo.c_str(), &r);
         },
         "format error!"},
        {"planar format 22",
         [&] {
             zeb_img_Y_U_V_buf r{y.data(), u.data(), v.data(), 0, 0, ZEB_FORMAT_NV21};
             return zeb_read(photo.c_str(), &r);
         },
         "format error!"},
        {"odd size packed", [&] { return zeb_read(odd.c_str(), &packed); },
         "Odd image size 5 x 3 cannot be converted to a 4:2:0 format!"},
        {"odd size semi-planar",
         [&] {
             zeb_img_Y_UV_buf r{y.data(), u.data(), 0, 0, ZEB_FORMAT_NV12};
             return zeb_read(odd.c_str(), &r);
         },
         "Odd image size 5 x 3 cannot be converted to a 4:2:0 format!"},
        {"odd size planar",
         [&] {
             zeb_img_Y_U_V_buf r{y.data(), u.data(), v.data(), 0, 0, ZEB_FORMAT_YV12};
             return zeb_read(odd.c_str(), &r);
         },
         "Odd image size 5 x 3 cannot be converted to a 4:2:0 format!"},
        {"grey file as BGRA",
         [&] {
             zeb_img_buf r{b, -1, -1, ZEB_FORMAT_BGRA};
             return zeb_read(dir.file("grey.png").c_str(), &r);
         },
         "Input file has 1 channels of depth 0, BGRA or RGBA need 8-bit colour!"},
        {"info of a missing file",
         [&] {
             int w = 0, h = 0;
             return zeb_read_info(missing.c_str(), &w, &h);
         },
         "Failed to read input file!"},
        {"info without outputs", [&] { return zeb_read_info(photo.c_str(), nullptr, nullptr); },
         kNull},
        {"write null path", [&] { return zeb_write(nullptr, &packed); }, kNull},
        {"write null data",
         [&] {
             zeb_img_buf r{nullptr, 4, 4, ZEB_FORMAT_GRAY};
             return zeb_write(dir.file("x.png").c_str(), &r);
         },
         kNull},
        {"write format 30",
         [&] {
             zeb_img_buf r{b, 4, 4, 30};
             return zeb_write(dir.file("x.png").c_str(), &r);
         },
         nullptr},
        {"write odd 4:2:0 size",
         [&] {
             zeb_img_buf r{b, 4, 3, ZEB_FORMAT_NV21};
             return zeb_write(dir.file("x.png").c_str(), &r);
         },
         "Invalid image size 4 x 3 for format 22!"},
        {"write 4:2:0 rows beyond int",
         [&] {
             zeb_img_buf r{b, 2, INT_MAX - 1, ZEB_FORMAT_NV21};
             return zeb_write(dir.file("x.png").c_str(), &r);
         },
         "Invalid image size 2 x 2147483646 for format 22!"},
        {"write negative width",
         [&] {
             zeb_img_buf r{b, -4, 4, ZEB_FORMAT_GRAY};
             return zeb_write(dir.file("x.png").c_str(), &r);
         },
         "Invalid image size -4 x 4 for format 16!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(c.call(), -1);
        if (c.message == nullptr) {
            EXPECT_TRUE(log.lines().empty()) << log.dump();
        } else {
            EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, "zeb_libs", c.message)) << log.dump();
            EXPECT_EQ(log.lines().size(), 1u) << log.dump();
        }
    }
    // Nothing reached a buffer, no record was touched and no file was written.
    EXPECT_EQ(packed.width, -1);
    EXPECT_EQ(packed.height, -1);
    for (const auto* plane : {&buffer, &y, &u, &v})
        EXPECT_EQ(*plane, std::vector<uint8_t>(64, kCanary));
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.png")));
}

TEST(ImageFile, BufferBytes) {
    EXPECT_EQ(zeb_buffer_bytes(ZEB_FORMAT_GRAY, 4, 2), 8u);
    EXPECT_EQ(zeb_buffer_bytes(ZEB_FORMAT_RGB, 4, 2), 24u);
    EXPECT_EQ(zeb_buffer_bytes(ZEB_FORMAT_BGR, 4, 2), 24u);
    EXPECT_EQ(zeb_buffer_bytes(ZEB_FORMAT_RGBA, 4, 2), 32u);
    EXPECT_EQ(zeb_buffer_bytes(ZEB_FORMAT_BGRA, 4, 2), 32u);
    for (int format = ZEB_FORMAT_NV12; format <= ZEB_FORMAT_YV12; ++format) {
        EXPECT_EQ(zeb_buffer_bytes(format, 4, 2), 12u);
        EXPECT_EQ(zeb_buffer_bytes(format, 5, 2), 0u);
        EXPECT_EQ(zeb_buffer_bytes(format, 4, 3), 0u);
    }
    EXPECT_EQ(zeb_buffer_bytes(ZEB_FORMAT_GRAY, 5, 3), 15u);
    // The tallest 4:2:0 image, whose packed rows still count in an int.
    EXPECT_EQ(zeb_buffer_bytes(ZEB_FORMAT_NV21, 2, ZEB_MAX_YUV_HEIGHT),
              size_t{3} * ZEB_MAX_YUV_HEIGHT);
    EXPECT_EQ(zeb_buffer_bytes(ZEB_FORMAT_NV21, 2, ZEB_MAX_YUV_HEIGHT + 2), 0u);
    EXPECT_EQ(zeb_buffer_bytes(ZEB_FORMAT_GRAY, 2, ZEB_MAX_YUV_HEIGHT + 2),
              size_t{2} * (ZEB_MAX_YUV_HEIGHT + 2));
    EXPECT_EQ(zeb_buffer_bytes(15, 4, 2), 0u);
    EXPECT_EQ(zeb_buffer_bytes(25, 4, 2), 0u);
    EXPECT_EQ(zeb_buffer_bytes(ZEB_FORMAT_GRAY, 0, 2), 0u);
    EXPECT_EQ(zeb_buffer_bytes(ZEB_FORMAT_GRAY, 4, -2), 0u);
    EXPECT_EQ(zeb_buffer_bytes(ZEB_FORMAT_BGRA, 2147483647, 2147483647),
              sizeof(size_t) == 8 ? size_t{2147483647} * 2147483647 * 4 : 0u);
}

}  // namespace
