// What zeb-refocus does with the photographer's files: the photograph's metadata travels to the
// pictures (checked with exiv2's own command), the encoders' settings are taken, and no input is
// ever overwritten.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "program_run.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using zeb::test::dataFile;
using zeb::test::ProgramRun;
using zeb::test::quoted;
using zeb::test::runCommand;
using zeb::test::runProgram;
using zeb::test::TempDir;

namespace {

const std::string kPhoto = dataFile("aloeL.jpg");
const std::string kDisparity = dataFile("aloeGT.png");

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A colour profile exiv2 accepts: a header that gives the profile's length and signature, and a
// table without tags.
std::string iccProfile() {
    std::string icc(132, '\0');
    icc[3] = static_cast<char>(132);
    icc.replace(4, 4, "zebt");
    icc.replace(12, 4, "mntr");
    icc.replace(16, 4, "RGB ");
    icc.replace(20, 4, "XYZ ");
    icc.replace(36, 4, "acsp");
    return icc;
}

// The aloe photograph as a camera leaves it: turned by its Exif orientation (6: shown turned a
// quarter clockwise), with a thumbnail, a maker, XMP, IPTC and a colour profile, all put in
// with exiv2's command.
std::string taggedPhoto(const TempDir& dir) {
    const std::string photo = dir.file("photo.jpg");
    fs::copy_file(kPhoto, photo);
    std::ofstream(dir.file("photo.icc"), std::ios::binary) << iccProfile();
    const ProgramRun tag = runCommand(
        "cd " + quoted(dir.path()) +
        " && exiv2 -M'set Exif.Image.Make ZebCam' -M'set Exif.Image.Orientation 6'"
        " -M'set Exif.Photo.PixelXDimension 1282' -M'set Exif.Photo.PixelYDimension 1110'"
        " -M'set Xmp.dc.creator Ann Example' -M'set Iptc.Application2.Caption An aloe'"
        " -M'reg GDepth http://ns.google.com/photos/1.0/depthmap/'"
        " -M'set Xmp.GDepth.Format RangeInverse' photo.jpg && exiv2 -iC photo.jpg");
    EXPECT_EQ(tag.status, 0) << tag.output;
    return photo;
}

// Each output format that holds metadata gets the photograph's: the Exif with orientation 1
// (the pixels are upright already) and the picture's own sizes, the XMP and IPTC where the
// format holds them, the colour profile byte for byte; the thumbnail of the photograph and the
// description of depth data the picture does not carry are dropped. --strip drops everything.
TEST(ProgramMetadata, PhotographsMetadataTravelsToEveryFormatThatHoldsIt) {
    TempDir dir;
    const std::string photo = taggedPhoto(dir);
    const std::string icc = iccProfile();
    struct Case {
        const char* file;
        bool iptc;  // WebP has no place for IPTC
    };
    for (const Case& c : {Case{"out.jpg", true}, Case{"out.png", true}, Case{"out.webp", false},
                          Case{"out.tif", true}}) {
        SCOPED_TRACE(c.file);
        const std::string out = dir.file(c.file);
        const ProgramRun run = runProgram({"--image", photo, "--depth", kDisparity, "--focus",
                                           "0.5,0.5", "--fnumber", "2", "--output", out});
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("metadata    Exif, XMP, IPTC, ICC profile (132 bytes), kept"),
                  std::string::npos)
            << run.output;
        const cv::Mat picture = cv::imread(out, cv::IMREAD_UNCHANGED);
        EXPECT_EQ(picture.size(), cv::Size(1110, 1282));

        const ProgramRun tags = runCommand("exiv2 -pa " + quoted(out));
        EXPECT_NE(tags.output.find("Exif.Image.Make                              Ascii       7  ZebCam"),
                  std::string::npos)
            << tags.output;
        EXPECT_NE(tags.output.find("Exif.Image.Orientation                       Short       1  top, left"),
                  std::string::npos)
            << tags.output;
        EXPECT_NE(tags.output.find("Exif.Photo.PixelXDimension                   Long        1  1110"),
                  std::string::npos)
            << tags.output;
        EXPECT_NE(tags.output.find("Exif.Photo.PixelYDimension                   Long        1  1282"),
                  std::string::npos)
            << tags.output;
        EXPECT_EQ(tags.output.find("Exif.Thumbnail"), std::string::npos) << tags.output;
        EXPECT_NE(tags.output.find("Xmp.dc.creator                               XmpSeq      1  Ann Example"),
                  std::string::npos)
            << tags.output;
        EXPECT_EQ(tags.output.find("GDepth"), std::string::npos) << tags.output;
        EXPECT_EQ(tags.output.find("Iptc.Application2.Caption                    String      7  An aloe") !=
                      std::string::npos,
                  c.iptc)
            << tags.output;
        EXPECT_EQ(runCommand("exiv2 -pC " + quoted(out)).output, icc);

        const ProgramRun stripped =
            runProgram({"--image", photo, "--depth", kDisparity, "--focus", "0.5,0.5",
                        "--fnumber", "2", "--strip", "--output", out});
        ASSERT_EQ(stripped.status, 0) << stripped.output;
        const ProgramRun none = runCommand("exiv2 -pa " + quoted(out));
        EXPECT_EQ(none.output.find("ZebCam"), std::string::npos) << none.output;
        EXPECT_EQ(none.output.find("Ann Example"), std::string::npos) << none.output;
        EXPECT_EQ(runCommand("exiv2 -pC " + quoted(out)).output.find("acsp"), std::string::npos);
    }
    // A format without metadata says what it does not carry.
    const ProgramRun bmp = runProgram({"--image", photo, "--depth", kDisparity, "--focus",
                                       "0.5,0.5", "--fnumber", "2", "--output", dir.file("o.bmp")});
    EXPECT_EQ(bmp.status, 0) << bmp.output;
    EXPECT_NE(bmp.output.find("warning: '.bmp' pictures hold no metadata"), std::string::npos)
        << bmp.output;
}

// JPEG and WebP take --quality; WebP is lossy unless --lossless, which keeps every pixel. An
// option the format ignores is said.
TEST(ProgramEncoding, QualityAndLosslessReachTheEncoders) {
    TempDir dir;
    const std::vector<std::string> render = {"--image", kPhoto, "--depth", kDisparity,
                                             "--focus", "900,950", "--fnumber", "2"};
    const auto write = [&](const std::string& name, std::vector<std::string> extra) {
        std::vector<std::string> args = render;
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"--output", dir.file(name)});
        const ProgramRun run = runProgram(args);
        EXPECT_EQ(run.status, 0) << run.output;
        return run;
    };
    write("reference.png", {});
    write("q95.jpg", {});
    write("q40.jpg", {"--quality", "40"});
    write("lossy.webp", {});
    write("q40.webp", {"--quality", "40"});
    write("lossless.webp", {"--lossless"});
    const auto size = [&](const char* name) { return fs::file_size(dir.file(name)); };
    EXPECT_LT(size("q40.jpg"), size("q95.jpg"));
    EXPECT_LT(size("q40.webp"), size("lossy.webp"));
    EXPECT_LT(size("lossy.webp"), size("lossless.webp"));
    const cv::Mat reference = cv::imread(dir.file("reference.png"));
    EXPECT_EQ(cv::norm(cv::imread(dir.file("lossless.webp")), reference, cv::NORM_INF), 0.0);
    EXPECT_GT(cv::norm(cv::imread(dir.file("lossy.webp")), reference, cv::NORM_INF), 0.0);

    EXPECT_NE(write("x.png", {"--quality", "40"}).output.find(
                  "warning: --quality applies to JPEG and WebP pictures; '.png' ignores it"),
              std::string::npos);
    EXPECT_NE(write("x.jpg", {"--lossless"}).output.find(
                  "warning: --lossless applies to WebP pictures; '.jpg' ignores it"),
              std::string::npos);
}

// An output that is one of the inputs, by any name (the same path, another spelling of it, a
// hard link, a symbolic link), is refused before anything is rendered, and the input keeps its
// bytes; so are two pictures of one run that would share a name.
TEST(ProgramInputs, AnOutputNamingAnInputIsRefused) {
    TempDir dir;
    const std::string photo = dir.file("photo.jpg");
    const std::string depth = dir.file("depth.png");
    fs::copy_file(kPhoto, photo);
    fs::copy_file(kDisparity, depth);
    fs::create_hard_link(photo, dir.file("hard.jpg"));
    fs::create_symlink(depth, dir.file("soft.png"));
    const std::string photoBytes = readBytes(photo);
    const std::string depthBytes = readBytes(depth);
    struct Case {
        std::string output;
        std::string what;
    };
    const Case cases[] = {{photo, "photograph"},
                          {dir.path() + "/./photo.jpg", "photograph"},
                          {dir.file("hard.jpg"), "photograph"},
                          {dir.file("soft.png"), "depth map"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const ProgramRun run = runProgram({"--image", photo, "--depth", depth, "--focus",
                                           "900,950", "--fnumber", "2", "--output", c.output});
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find("is the " + c.what), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("an input is never overwritten"), std::string::npos);
        EXPECT_EQ(run.output.find("engine"), std::string::npos) << "rendered first";
    }
    const ProgramRun saveDepth =
        runProgram({"--stereo", photo, dataFile("aloeR.jpg"), "--save-depth", photo, "--focus",
                    "900,950", "--fnumber", "2", "--output", dir.file("x.jpg")});
    EXPECT_EQ(saveDepth.status, 2) << saveDepth.output;
    EXPECT_NE(saveDepth.output.find("is the left image"), std::string::npos) << saveDepth.output;
    EXPECT_EQ(readBytes(photo), photoBytes);
    EXPECT_EQ(readBytes(depth), depthBytes);
}

// Each guess about a depth map is said on one line, and what cannot be a depth map is refused:
// a 16-bit map is scaled from the range it uses, a colour file needs a channel, a map of the
// photograph as stored is turned with it, a map of few levels is taken with a warning, and a
// stereo pair given right first matches too little to render unless forced.
TEST(ProgramDepthChecks, EveryGuessIsSaidOnOneLine) {
    TempDir dir;
    cv::Mat deep;
    cv::imread(kDisparity, cv::IMREAD_GRAYSCALE).convertTo(deep, CV_16U, 851.0 / 255.0);
    cv::imwrite(dir.file("deep.png"), deep);
    const cv::Mat quarters = cv::imread(kDisparity, cv::IMREAD_GRAYSCALE) / 64;  // a few codes
    cv::imwrite(dir.file("steps.png"), quarters * 64);
    const std::string turned = dir.file("turned.jpg");
    fs::copy_file(kPhoto, turned);
    ASSERT_EQ(runCommand("exiv2 -M'set Exif.Image.Orientation 6' " + quoted(turned)).status, 0);
    double lo = 0;
    double hi = 0;
    cv::minMaxLoc(deep, &lo, &hi);
    const std::string range = "its values " + std::to_string(int(lo)) + " to " +
                              std::to_string(int(hi)) + " scaled to 0-255";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string line;
    };
    const std::string right = dataFile("aloeR.jpg");
    const Case cases[] = {
        {{kPhoto, "--depth", dir.file("deep.png")}, 0, range},
        {{kPhoto, "--depth", kPhoto}, 1, "is in colour (its channels differ)"},
        {{kPhoto, "--depth", kPhoto, "--depth-channel", "green"}, 0, "its green channel is used"},
        {{kPhoto, "--depth", dir.file("steps.png")}, 0, "has only 4 distinct levels: the blur changes in as many steps"},
        {{turned, "--depth", kDisparity}, 0, "turned with the photograph's Exif orientation 6"},
        {{"--stereo", right, kPhoto}, 1, "is the pair swapped? The first image must be the left"},
        {{"--stereo", right, kPhoto, "--force"}, 0, "rendering (--force)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--focus", "0.5,0.5", "--fnumber", "2", "--output",
                                 dir.file("out.png")});
        const ProgramRun run = runProgram(args);
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
    }
    // The turned map renders as the photograph shows it: the size of the upright photograph.
    const ProgramRun run = runProgram({turned, "--depth", kDisparity, "--focus", "0.5,0.5",
                                       "--fnumber", "2", "--save-depth", dir.file("t.png"),
                                       "--output", dir.file("t.jpg")});
    ASSERT_EQ(run.status, 0) << run.output;
    cv::Mat expected;
    cv::rotate(cv::imread(kDisparity, cv::IMREAD_GRAYSCALE), expected, cv::ROTATE_90_CLOCKWISE);
    EXPECT_EQ(cv::norm(cv::imread(dir.file("t.png"), cv::IMREAD_GRAYSCALE), expected,
                       cv::NORM_INF),
              0.0);
}

// A contact sheet in one run: every focus point of the list at every f-number, named by the
// pattern, and several photographs named by {name}, each with its own depth map.
TEST(ProgramLists, FocusPointsFNumbersAndPhotographsFillThePattern) {
    TempDir dir;
    const ProgramRun sheet =
        runProgram({kPhoto, "--depth", kDisparity, "--focus", "600,500:0.1,0.1", "--fnumber",
                    "1.4,4", "--output", dir.file("out_{x}_{y}_f{f}.png")});
    ASSERT_EQ(sheet.status, 0) << sheet.output;
    for (const char* name : {"out_600_500_f1.4.png", "out_600_500_f4.0.png", "out_128_111_f1.4.png",
                             "out_128_111_f4.0.png"}) {
        EXPECT_TRUE(fs::exists(dir.file(name))) << name << "\n" << sheet.output;
    }
    EXPECT_NE(sheet.output.find("[4/4] f/4.0"), std::string::npos) << sheet.output;
    // Without the fields, the lists add to the name.
    const ProgramRun plain = runProgram({kPhoto, "--depth", kDisparity, "--focus",
                                         "600,500:0.1,0.1", "--fnumber", "1.4,4", "--output",
                                         dir.file("plain.png")});
    ASSERT_EQ(plain.status, 0) << plain.output;
    EXPECT_TRUE(fs::exists(dir.file("plain_128_111_f4.0.png"))) << plain.output;

    fs::copy_file(kPhoto, dir.file("first.jpg"));
    fs::copy_file(kPhoto, dir.file("second.jpg"));
    fs::copy_file(kDisparity, dir.file("first_depth.png"));
    cv::imwrite(dir.file("second_depth.png"), 255 - cv::imread(kDisparity, cv::IMREAD_GRAYSCALE));
    const ProgramRun two = runProgram({dir.file("first.jpg"), dir.file("second.jpg"), "--depth",
                                       dir.file("{name}_depth.png"), "--focus", "600,500",
                                       "--fnumber", "2", "--output", dir.file("{name}_out.png")});
    ASSERT_EQ(two.status, 0) << two.output;
    const cv::Mat first = cv::imread(dir.file("first_out.png"));
    const cv::Mat second = cv::imread(dir.file("second_out.png"));
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_GT(cv::norm(first, second, cv::NORM_INF), 0.0) << "each photograph its own map";
}

}  // namespace
