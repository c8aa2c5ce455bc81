// Image files that fight back: failed writes, files that are not pictures or not regular files,
// headers that declare absurd sizes, and pictures stored turned by their orientation tag.
#include <android/log.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/test_env.h"
#include "zeb/diagnostics.h"
#include "zeb/image_file.h"

namespace {

namespace fs = std::filesystem;
using zeb::test::LogCapture;
using zeb::test::TempDir;
using Bytes = std::vector<uint8_t>;

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes encoded(const std::string& ext, const cv::Mat& image) {
    Bytes bytes;
    EXPECT_TRUE(cv::imencode(ext, image, bytes));
    return bytes;
}

cv::Mat randomImage(cv::Size size, int type) {
    cv::Mat m(size, type);
    cv::randu(m, 0, 256);
    return m;
}

bool logged(const LogCapture& log, const std::string& text) {
    return log.has(ANDROID_LOG_ERROR, "zeb_libs", text);
}

// --- writes ---

class FailedWrites : public ::testing::Test {
  protected:
    void SetUp() override {
        const cv::Mat bgr = randomImage({40, 30}, CV_8UC3);
        m_pixels.assign(bgr.datastart, bgr.dataend);
        m_record = zeb_img_buf{m_pixels.data(), 40, 30, ZEB_FORMAT_BGR};
    }
    // The folder's entries, to see that no temporary file stays behind.
    static std::vector<std::string> entries(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
        return names;
    }
    TempDir m_dir;
    Bytes m_pixels;
    zeb_img_buf m_record{};
};

TEST_F(FailedWrites, AreReportedAndLeaveTheFolderAsItWas) {
    const std::string folder = m_dir.file("out");
    fs::create_directory(folder);
    fs::create_directory(folder + "/taken.png");  // a folder with an image's name
    const std::string older = folder + "/older.png";
    writeFile(older, {'o', 'l', 'd'});
    const std::string unlisted =
        "Output file extension is not supported, only .jpg, .png, .webp, .bmp and .tiff are "
        "written: ";
    struct Case {
        std::string path;
        std::string line;
        int supported;  // zeb_write_supported of the path
    } cases[] = {
        {m_dir.file("missing/x.png"),
         "Failed to write image file " + m_dir.file("missing/x.png") +
             ": No such file or directory",
         1},
        {folder + "/taken.png", "Output path is not a regular file: " + folder + "/taken.png", 1},
        {folder + "/x.ras", unlisted + folder + "/x.ras", 0},  // OpenCV's encoder over-reads
        {folder + "/x.exr", unlisted + folder + "/x.exr", 0},
        {folder + "/png", unlisted + folder + "/png", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log;
        EXPECT_EQ(zeb_write(c.path.c_str(), &m_record), -1);
        EXPECT_TRUE(logged(log, c.line)) << log.dump();
        EXPECT_EQ(zeb_write_supported(c.path.c_str()), c.supported);
    }
    EXPECT_EQ(readFile(older), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(entries(folder).size(), 2u);
}

TEST_F(FailedWrites, ReadOnlyFolder) {
    const std::string folder = m_dir.file("locked");
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    if (std::ofstream(folder + "/probe")) {
        fs::permissions(folder, fs::perms::owner_all);
        GTEST_SKIP() << "this user writes into read-only folders (root)";
    }
    LogCapture log;
    const std::string path = folder + "/x.jpg";
    EXPECT_EQ(zeb_write(path.c_str(), &m_record), -1);
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_TRUE(logged(log, "Failed to write image file " + path + ": Permission denied"))
        << log.dump();
}

// A file-size limit stops the write half way, as a full disk does: the older file stays whole.
TEST_F(FailedWrites, FileSizeLimitKeepsTheOlderFile) {
    const std::string path = m_dir.file("photo.png");
    const cv::Mat noise = randomImage({400, 300}, CV_8UC3);
    ASSERT_TRUE(cv::imwrite(path, noise));
    const Bytes before = readFile(path);
    Bytes pixels(noise.datastart, noise.dataend);
    zeb_img_buf record{pixels.data(), 400, 300, ZEB_FORMAT_BGR};

    // Beyond the limit write() fails with EFBIG instead of raising SIGXFSZ.
    struct sigaction ignore {
    }, saved{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &saved), 0);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limit = old;
    limit.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    LogCapture log;
    const int rc = zeb_write(path.c_str(), &record);
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &saved, nullptr);

    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(logged(log, "Failed to write image file " + path + ": File too large"))
        << log.dump();
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(entries(m_dir.path()), std::vector<std::string>{"photo.png"});
}

TEST_F(FailedWrites, SaveMatImgLogsItsFailures) {
    cv::Mat image = randomImage({8, 6}, CV_8UC3);
    const std::string path = m_dir.file("missing/dump.jpg");
    LogCapture log;
    SaveMatImg(path.c_str(), image, ZEB_FORMAT_BGR);
    EXPECT_TRUE(logged(log, "Failed to write image file " + path + ": No such file or directory"))
        << log.dump();
}

TEST_F(FailedWrites, AnOverwriteKeepsThePermissionsOfTheFile) {
    const std::string path = m_dir.file("shared.webp");
    writeFile(path, {'x'});
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(zeb_write(path.c_str(), &m_record), 0);
    EXPECT_EQ(fs::status(path).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(cv::imread(path).size(), cv::Size(40, 30));
    EXPECT_EQ(entries(m_dir.path()).size(), 1u);
}

// --- reads ---

// One call of each reading function on `path`; each must fail with `line`.
void expectEveryReadRefused(const std::string& path, const std::string& line) {
    std::vector<uint8_t> buffer(64, 0xA5), y(64, 0xA5), uv(64, 0xA5), u(64, 0xA5), v(64, 0xA5);
    const std::function<int()> calls[] = {
        [&] {
            int w = -1, h = -1;
            const int rc = zeb_read_info(path.c_str(), &w, &h);
            EXPECT_EQ(w, -1);
            return rc;
        },
        [&] {
            zeb_img_buf r{buffer.data(), -1, -1, ZEB_FORMAT_BGRA};
            return zeb_read(path.c_str(), &r);
        },
        [&] {
            zeb_img_Y_UV_buf r{y.data(), uv.data(), 0, 0, ZEB_FORMAT_NV21};
            return zeb_read(path.c_str(), &r);
        },
        [&] {
            zeb_img_Y_U_V_buf r{y.data(), u.data(), v.data(), 0, 0, ZEB_FORMAT_I420};
            return zeb_read(path.c_str(), &r);
        },
    };
    for (const auto& call : calls) {
        LogCapture log;
        EXPECT_EQ(call(), -1);
        EXPECT_TRUE(logged(log, line)) << log.dump();
        EXPECT_EQ(log.lines().size(), 1u) << log.dump();
    }
    for (const auto* plane : {&buffer, &y, &uv, &u, &v}) EXPECT_EQ(*plane, Bytes(64, 0xA5));
}

TEST(HostileFiles, NonRegularFilesAreRefusedWithoutBlocking) {
    TempDir dir;
    const std::string fifo = dir.file("pipe.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, dir.path(), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        expectEveryReadRefused(path, "Input file is not a regular file!");
    }
}

TEST(HostileFiles, FormatsOutsideTheListAreNotDecoded) {
    TempDir dir;
    Bytes dicom(128, 0);  // OpenCV's DICOM decoder aborts the process on this one
    dicom.insert(dicom.end(), {'D', 'I', 'C', 'M'});
    const cv::Mat image = randomImage({5, 3}, CV_8UC3);
    const struct {
        const char* name;
        Bytes bytes;
    } files[] = {
        {"dicom.png", dicom},
        {"sun.ras", encoded(".ras", image)},
        {"pixmap.ppm", encoded(".ppm", image)},
        {"empty.jpg", {}},
        {"text.jpg", {'h', 'e', 'l', 'l', 'o'}},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        writeFile(dir.file(f.name), f.bytes);
        expectEveryReadRefused(
            dir.file(f.name),
            "Input file format is not supported, only JPEG, PNG, WebP, BMP and TIFF are read!");
    }
    // A WebP signature with an extended header of the wrong size (found by image_file_fuzz):
    // OpenCV's WebP decoder declines it, and the DICOM decoder would be next.
    Bytes webp = {'R', 'I', 'F', 'F', 0xFC, 0, 0, 0, 'W',  'E',  'B',  'P',
                  'V', 'P', '8', 'X', 1,    0, 0, 0, 0xFF, 0xFF, 0xFF, 0x10};
    webp.resize(128);
    webp.insert(webp.end(), {'D', 'I', 'C', 'M', 0xF8});
    writeFile(dir.file("dicom.webp"), webp);
    expectEveryReadRefused(dir.file("dicom.webp"), "Failed to read input file!");
}

// A PNG signature and header chunk declaring width x height, and no pixels at all.
Bytes pngHeader(uint32_t width, uint32_t height) {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (uint32_t v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(uint8_t(v >> shift));
    }
    b.insert(b.end(), {8, 2, 0, 0, 0, 0, 0, 0, 0});  // 8-bit RGB, then a CRC nobody reads
    return b;
}

TEST(HostileFiles, SizesComeFromTheHeaderAndAreBounded) {
    TempDir dir;
    // 2^28 pixels, the limit: the size is told without decoding (there is nothing to decode).
    writeFile(dir.file("limit.png"), pngHeader(16384, 16384));
    int w = 0, h = 0;
    EXPECT_EQ(zeb_read_info(dir.file("limit.png").c_str(), &w, &h), 0);
    EXPECT_EQ(w, 16384);
    EXPECT_EQ(h, 16384);
    writeFile(dir.file("bomb.png"), pngHeader(30000, 30000));
    expectEveryReadRefused(dir.file("bomb.png"),
                           "Image of 30000 x 30000 pixels is above the limit of 268435456 pixels!");
    // Truncated and zero-sized headers.
    writeFile(dir.file("zero.png"), pngHeader(0, 7));
    Bytes cut = encoded(".jpg", randomImage({16, 16}, CV_8UC3));
    cut.resize(20);
    writeFile(dir.file("cut.jpg"), cut);
    for (const char* name : {"zero.png", "cut.jpg"}) {
        SCOPED_TRACE(name);
        expectEveryReadRefused(dir.file(name), "Failed to read input file!");
    }
}

// A picture cut short is refused by zeb_read with a line, the caller's buffer untouched; its
// header still tells the size. JPEG decoders only warn and invent the missing rows, so the file
// must run on to its end-of-image marker; the other formats' decoders fail by themselves. Bytes
// after the marker (a camera's trailer) do not matter.
TEST(HostileFiles, PicturesCutShortAreRefused) {
    TempDir dir;
    cv::Mat bgr(48, 64, CV_8UC3);
    cv::randu(bgr, 0, 256);
    cv::GaussianBlur(bgr, bgr, cv::Size(5, 5), 0);  // scans of some length, with stuffed bytes
    const auto read = [&](const std::string& name, const Bytes& bytes) {
        writeFile(dir.file(name), bytes);
        Bytes pixels(64 * 48 * 3, 0xA5);
        zeb_img_buf record{pixels.data(), 0, 0, ZEB_FORMAT_BGR};
        const int rc = zeb_read(dir.file(name).c_str(), &record);
        if (rc != 0) {
            EXPECT_EQ(pixels, Bytes(64 * 48 * 3, 0xA5)) << name;
        }
        return rc;
    };
    std::vector<uint8_t> progressive;
    ASSERT_TRUE(cv::imencode(".jpg", bgr, progressive, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}));
    for (const auto& [kind, whole] : {std::pair{"baseline", encoded(".jpg", bgr)},
                                      std::pair{"progressive", progressive}}) {
        SCOPED_TRACE(kind);
        LogCapture log;
        EXPECT_EQ(read("whole.jpg", whole), 0) << log.dump();
        Bytes trailer = whole;
        trailer.insert(trailer.end(), {0x00, 0x11, 0xFF, 0xD8, 0x22});
        EXPECT_EQ(read("trailer.jpg", trailer), 0) << log.dump();
        // Cut inside the last scan, just before the end marker, and in the middle of the file.
        for (size_t keep : {whole.size() - 2, whole.size() - 40, whole.size() / 2}) {
            SCOPED_TRACE(keep);
            const Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(keep));
            LogCapture cutLog;
            EXPECT_EQ(read("cut.jpg", cut), -1);
            EXPECT_TRUE(logged(cutLog, "Input JPEG file is cut short: it ends before its "
                                       "end-of-image marker!"))
                << cutLog.dump();
            int w = 0, h = 0;
            EXPECT_EQ(zeb_read_info(dir.file("cut.jpg").c_str(), &w, &h), 0);
            EXPECT_EQ(w, 64);
        }
    }
    for (const char* ext : {".png", ".webp", ".bmp", ".tiff"}) {
        SCOPED_TRACE(ext);
        const Bytes whole = encoded(ext, bgr);
        LogCapture log;
        EXPECT_EQ(read(std::string("cut") + ext,
                       Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2))),
                  -1);
        EXPECT_TRUE(logged(log, "Failed to read input file!")) << log.dump();
    }
}

// A file too large to be read into memory at once, sparse so that it costs no disk: its header
// is read, its pixels are not.
TEST(HostileFiles, FilesBeyondTwoGigabytesAreNotLoaded) {
    TempDir dir;
    const std::string path = dir.file("huge.png");
    writeFile(path, pngHeader(64, 64));
    fs::resize_file(path, uintmax_t{1} << 31);
    int w = 0, h = 0;
    EXPECT_EQ(zeb_read_info(path.c_str(), &w, &h), 0);
    EXPECT_EQ(w, 64);
    Bytes pixels(64 * 64 * 3, 0xA5);
    zeb_img_buf record{pixels.data(), 0, 0, ZEB_FORMAT_BGR};
    LogCapture log;
    EXPECT_EQ(zeb_read(path.c_str(), &record), -1);
    EXPECT_TRUE(logged(log, "Input file of 2147483648 bytes is too large!")) << log.dump();
    EXPECT_EQ(pixels, Bytes(64 * 64 * 3, 0xA5));
}

// Every format of the list, written by OpenCV: the header's size is the decoded size.
TEST(HostileFiles, EveryListedFormatReadsItsSizeFromTheHeader) {
    TempDir dir;
    const cv::Mat bgr = randomImage({38, 22}, CV_8UC3);
    cv::Mat bgra = randomImage({38, 22}, CV_8UC4);
    // WebP in its three kinds of first chunk: lossy (VP8), lossless (VP8L), lossy with alpha
    // (VP8X).
    const struct {
        const char* name;
        const char* ext;
        const cv::Mat& image;
        std::vector<int> params;
    } files[] = {
        {"x.jpg", ".jpg", bgr, {}},
        {"x.png", ".png", bgr, {}},
        {"lossy.webp", ".webp", bgr, {}},
        {"lossless.webp", ".webp", bgr, {cv::IMWRITE_WEBP_QUALITY, 101}},
        {"alpha.webp", ".webp", bgra, {cv::IMWRITE_WEBP_QUALITY, 90}},
        {"x.bmp", ".bmp", bgr, {}},
        {"x.tiff", ".tiff", bgr, {}},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        Bytes bytes;
        ASSERT_TRUE(cv::imencode(f.ext, f.image, bytes, f.params));
        const std::string path = dir.file(f.name);
        writeFile(path, bytes);
        int w = 0, h = 0;
        ASSERT_EQ(zeb_read_info(path.c_str(), &w, &h), 0);
        EXPECT_EQ(cv::Size(w, h), cv::Size(38, 22));
        Bytes pixels(38 * 22 * 3);
        zeb_img_buf record{pixels.data(), 0, 0, ZEB_FORMAT_BGR};
        ASSERT_EQ(zeb_read(path.c_str(), &record), 0);
        const cv::Mat read(22, 38, CV_8UC3, pixels.data());
        EXPECT_EQ(cv::norm(read, cv::imread(path, cv::IMREAD_COLOR), cv::NORM_INF), 0.0);
    }
}

// --- orientation ---

uint32_t crc32(const uint8_t* data, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// `jpeg` with an Exif block holding only the orientation tag, as cameras write it.
Bytes withExifOrientation(const Bytes& jpeg, uint16_t orientation) {
    const Bytes tiff = {'M',  'M',  0, 42, 0, 0, 0, 8,  // header, IFD at 8
                        0,    1,                        // one entry
                        0x01, 0x12, 0, 3,  0, 0, 0, 1, 0, uint8_t(orientation), 0, 0,  // SHORT
                        0,    0,    0, 0};  // no next IFD
    Bytes app1 = {0xFF, 0xE1, 0, uint8_t(2 + 6 + tiff.size()), 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    Bytes out(jpeg.begin(), jpeg.begin() + 2);  // SOI
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

class Orientation : public ::testing::TestWithParam<int> {};

// OpenCV's colour decode applies the tag too: it is the oracle for the upright picture. Every
// layout, and zeb_read_info, agree with it; BGRA and RGBA included.
TEST_P(Orientation, EveryLayoutReadsThePictureUpright) {
    const int orientation = GetParam();
    TempDir dir;
    const std::string path = dir.file("turned.jpg");
    writeFile(path, withExifOrientation(encoded(".jpg", randomImage({64, 32}, CV_8UC3)),
                                        static_cast<uint16_t>(orientation)));
    const cv::Mat upright = cv::imread(path, cv::IMREAD_COLOR);
    ASSERT_EQ(upright.size(), orientation >= 5 ? cv::Size(32, 64) : cv::Size(64, 32));

    int w = 0, h = 0;
    ASSERT_EQ(zeb_read_info(path.c_str(), &w, &h), 0);
    EXPECT_EQ(cv::Size(w, h), upright.size());
    for (int format = ZEB_FORMAT_GRAY; format <= ZEB_FORMAT_YV12; ++format) {
        SCOPED_TRACE(format);
        Bytes pixels(zeb_buffer_bytes(format, w, h));
        zeb_img_buf record{pixels.data(), 0, 0, format};
        ASSERT_EQ(zeb_read(path.c_str(), &record), 0);
        EXPECT_EQ(cv::Size(record.width, record.height), upright.size());
        if (format == ZEB_FORMAT_BGRA) {
            cv::Mat bgr;
            cv::cvtColor(cv::Mat(h, w, CV_8UC4, pixels.data()), bgr, cv::COLOR_BGRA2BGR);
            EXPECT_EQ(cv::norm(bgr, upright, cv::NORM_INF), 0.0);
        }
    }
    Bytes y(size_t(w) * h), uv(size_t(w) * h / 2);
    zeb_img_Y_UV_buf semi{y.data(), uv.data(), 0, 0, ZEB_FORMAT_NV21};
    EXPECT_EQ(zeb_read(path.c_str(), &semi), 0);
}

INSTANTIATE_TEST_SUITE_P(Tags, Orientation, ::testing::Range(1, 9));

// A PNG with alpha and an Exif chunk turning it a quarter: BGRA keeps the alpha, turned too.
TEST(OrientedPng, AlphaIsKeptAndTurned) {
    TempDir dir;
    cv::Mat bgra = randomImage({6, 4}, CV_8UC4);
    Bytes png = encoded(".png", bgra);
    // eXIf chunk (orientation 6: turn clockwise) right after the 33 bytes of signature and IHDR.
    const Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0,
                        1,   0,   0,  0, 6, 0, 0, 0, 0, 0, 0,    0,    0, 0};
    Bytes chunk = {0, 0, 0, uint8_t(tiff.size()), 'e', 'X', 'I', 'f'};
    chunk.insert(chunk.end(), tiff.begin(), tiff.end());
    const uint32_t crc = crc32(chunk.data() + 4, chunk.size() - 4);
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(uint8_t(crc >> shift));
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());
    const std::string path = dir.file("alpha.png");
    writeFile(path, png);

    cv::Mat expected;
    cv::rotate(bgra, expected, cv::ROTATE_90_CLOCKWISE);
    Bytes pixels(6 * 4 * 4);
    zeb_img_buf record{pixels.data(), 0, 0, ZEB_FORMAT_BGRA};
    ASSERT_EQ(zeb_read(path.c_str(), &record), 0);
    EXPECT_EQ(cv::Size(record.width, record.height), cv::Size(4, 6));
    EXPECT_EQ(cv::norm(cv::Mat(6, 4, CV_8UC4, pixels.data()), expected, cv::NORM_INF), 0.0);
}

}  // namespace
