// The whole refocus service through the exported functions, on the real photograph.
#include <android/log.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <tuple>

#include "refocus_fixture.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "pixels/pixel_formats.h"
#include "zeb/refocus.h"

namespace zeb::test {
namespace {

const char* formatName(int format) {
    switch (format) {
        case ZEB_FORMAT_RGBA:
            return "RGBA";
        case ZEB_FORMAT_BGRA:
            return "BGRA";
        case ZEB_FORMAT_NV21:
            return "NV21";
        case ZEB_FORMAT_I420:
            return "I420";
        case ZEB_FORMAT_YV12:
            return "YV12";
        default:
            return "other";
    }
}

double maxDiff(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

TEST(RefocusVersion, WorksWithoutInit) {
    EXPECT_STREQ(zeb_refocus_getVersion(), "1.0.30.8ef481cf");
    ASSERT_EQ(zeb_refocus_init(), 0);
    EXPECT_STREQ(zeb_refocus_getVersion(), "1.0.30.8ef481cf");
    EXPECT_EQ(zeb_refocus_uninit(), 0);
    EXPECT_EQ(zeb_refocus_uninit(), 0);
}

// Every source layout with every output layout: sizes, bytes written, and the same picture.
class RefocusFormats : public RefocusTest,
                       public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(RefocusFormats, WritesTheSourceSizeInTheRequestedLayout) {
    const auto [srcFormat, outFormat] = GetParam();
    const Photo& photo = aloe();
    const cv::Size size = photo.bgr.size();
    // The engine sees the source after its conversion to BGR: the reference renders from that
    // same BGR image handed over as BGRA, which converts losslessly.
    cv::Mat seen;
    if (srcFormat == ZEB_FORMAT_RGBA || srcFormat == ZEB_FORMAT_BGRA) {
        seen = photo.bgr;
    } else {
        std::vector<uint8_t> yuv = encode(photo.bgr, srcFormat);
        const PixelFormat& layout = *pixelFormat(srcFormat);
        cv::cvtColor(packedMat(layout, size.width, size.height, yuv.data()), seen, layout.toBgr);
    }
    ASSERT_EQ(setImage(seen, photo.depth, ZEB_FORMAT_BGRA), 0);
    const cv::Mat reference = preview(640, 500, 2.0f, size);
    ASSERT_FALSE(reference.empty());

    ASSERT_EQ(setImage(photo.bgr, photo.depth, srcFormat), 0);
    const size_t bytes = zeb_buffer_bytes(outFormat, size.width, size.height);
    OutputBuffer out(bytes, outFormat);
    ASSERT_EQ(zeb_refocus_doRefocus(640, 500, 2.0f, out.record()), 0);
    EXPECT_EQ(out.record()->width, size.width);
    EXPECT_EQ(out.record()->height, size.height);
    EXPECT_EQ(out.record()->format, outFormat);
    EXPECT_TRUE(out.guardsIntact());

    cv::Mat expected = reference;
    if (outFormat != ZEB_FORMAT_RGBA && outFormat != ZEB_FORMAT_BGRA) {
        // A 4:2:0 output is the reference's own conversion, decoded the same way.
        cv::Mat yv12;
        cv::cvtColor(reference, yv12, cv::COLOR_BGR2YUV_YV12);
        cv::cvtColor(yv12, expected, cv::COLOR_YUV2BGR_YV12);
    }
    EXPECT_EQ(maxDiff(out.toBgr(), expected), 0.0)
        << formatName(srcFormat) << " -> " << formatName(outFormat);
}

const int kSourceFormats[] = {ZEB_FORMAT_BGRA, ZEB_FORMAT_RGBA, ZEB_FORMAT_NV21, ZEB_FORMAT_I420,
                              ZEB_FORMAT_YV12};
INSTANTIATE_TEST_SUITE_P(AllLayouts, RefocusFormats,
                         ::testing::Combine(::testing::ValuesIn(kSourceFormats),
                                            ::testing::ValuesIn(kSourceFormats)),
                         [](const auto& info) {
                             return std::string(formatName(std::get<0>(info.param))) + "_to_" +
                                    formatName(std::get<1>(info.param));
                         });

TEST_F(RefocusTest, FNumber16AndAboveGiveTheSourceExactly) {
    const Photo& photo = aloe();
    ASSERT_EQ(setImage(photo.bgr, photo.depth), 0);
    // Smaller apertures never render softer than f/16; just below it the blur still shows.
    for (const float f : {15.95f, 16.0f, 16.05f, 16.2f, 22.0f, 64.0f}) {
        EXPECT_EQ(maxDiff(preview(100, 100, f, photo.bgr.size()), photo.bgr), 0.0) << "f/" << f;
    }
    EXPECT_GT(maxDiff(preview(100, 100, 15.5f, photo.bgr.size()), photo.bgr), 0.0);
}

TEST_F(RefocusTest, ConstantDepthGivesTheSource) {
    const Photo& photo = aloe();
    const cv::Mat flat(photo.depth.size(), CV_8UC1, cv::Scalar(90));
    ASSERT_EQ(setImage(photo.bgr, flat), 0);
    EXPECT_EQ(maxDiff(preview(300, 200, 1.0f, photo.bgr.size()), photo.bgr), 0.0);
}

TEST_F(RefocusTest, IdenticalCallsGiveIdenticalPictures) {
    const Photo& photo = aloe();
    ASSERT_EQ(setImage(photo.bgr, photo.depth), 0);
    const cv::Mat first = preview(640, 500, 1.4f, photo.bgr.size());
    const cv::Mat other = preview(100, 900, 2.8f, photo.bgr.size());
    const cv::Mat again = preview(640, 500, 1.4f, photo.bgr.size());
    ASSERT_FALSE(first.empty());
    EXPECT_GT(maxDiff(first, other), 0.0);
    EXPECT_EQ(maxDiff(first, again), 0.0);
}

TEST_F(RefocusTest, SaveWithThePreviewSourceEqualsThePreview) {
    const Photo& photo = aloe();
    ASSERT_EQ(setImage(photo.bgr, photo.depth), 0);
    const cv::Mat shown = preview(640, 500, 2.0f, photo.bgr.size());

    std::vector<uint8_t> src = encode(photo.bgr, ZEB_FORMAT_BGRA);
    zeb_img_buf srcRec = record(src, photo.bgr.cols, photo.bgr.rows, ZEB_FORMAT_BGRA);
    OutputBuffer out(src.size(), ZEB_FORMAT_BGRA);
    ASSERT_EQ(zeb_refocus_saveRefocus(&srcRec, 640, 500, 2.0f, out.record()), 0);
    EXPECT_EQ(maxDiff(out.toBgr(), shown), 0.0);
}

TEST_F(RefocusTest, SaveAtTwiceTheSizeAndPreviewsKeepIt) {
    const Photo& photo = aloe();
    ASSERT_EQ(setImage(photo.bgr, photo.depth), 0);
    const cv::Mat small = preview(640, 500, 2.0f, photo.bgr.size());

    cv::Mat large;
    cv::resize(photo.bgr, large, photo.bgr.size() * 2, 0, 0, cv::INTER_LINEAR);
    std::vector<uint8_t> src = encode(large, ZEB_FORMAT_NV21);
    zeb_img_buf srcRec = record(src, large.cols, large.rows, ZEB_FORMAT_NV21);
    OutputBuffer out(zeb_buffer_bytes(ZEB_FORMAT_NV21, large.cols, large.rows), ZEB_FORMAT_NV21);
    ASSERT_EQ(zeb_refocus_saveRefocus(&srcRec, 1280, 1000, 2.0f, out.record()), 0);
    EXPECT_EQ(out.record()->width, large.cols);
    EXPECT_EQ(out.record()->height, large.rows);
    EXPECT_TRUE(out.guardsIntact());

    // The blur comes from the same working resolution: shrunk back, the save matches the
    // preview closely except where the two sources' sharp pixels differ.
    cv::Mat saved = out.toBgr(), shrunk;
    cv::resize(saved, shrunk, photo.bgr.size(), 0, 0, cv::INTER_AREA);
    EXPECT_LT(cv::norm(shrunk, small, cv::NORM_L1) / double(small.total() * 3), 3.0);

    // Previews now render at the save photograph's size, focus in its pixels.
    EXPECT_EQ(preview(1280, 1000, 2.0f, large.size()).size(), large.size());
}

TEST_F(RefocusTest, DebugLinesFollowTheSwitch) {
    const Photo& photo = aloe();
    const int w = photo.bgr.cols, h = photo.bgr.rows;
    auto debugLines = [](const LogCapture& log) {
        std::vector<std::string> texts;
        for (const LogLine& line : log.lines()) {
            if (line.priority == ANDROID_LOG_DEBUG && line.tag == "zeb_refocus")
                texts.push_back(line.text);
        }
        return texts;
    };
    {
        LogCapture log;
        ASSERT_EQ(setImage(photo.bgr, photo.depth), 0);
        EXPECT_TRUE(debugLines(log).empty());
    }
    ScopedProperty level("sys.zeb.loglevel", "1");
    LogCapture log;
    ASSERT_EQ(setImage(photo.bgr, photo.depth), 0);
    OutputBuffer out(zeb_buffer_bytes(ZEB_FORMAT_NV21, w, h), ZEB_FORMAT_NV21);
    ASSERT_EQ(zeb_refocus_doRefocus(10, 10, 2.0f, out.record()), 0);
    const std::vector<std::string> expected = {
        "enter setRefocusImage",
        "depth h:" + std::to_string(photo.depth.rows) + " w:" + std::to_string(photo.depth.cols),
        "src image h:" + std::to_string(h) + " w:" + std::to_string(w),
        " setRefocusImage before g_refocusProcess->prepare",
        "exit setRefocusImage",
        "enter doRefocusAndBackgroundFilter",
        "Refocused  channels:1  h:" + std::to_string(h * 3 / 2) + "  w:" + std::to_string(w),
        "exit doRefocus",
    };
    EXPECT_EQ(debugLines(log), expected);
}

TEST_F(RefocusTest, DumpsTheInputsAndTheSaveSourceUnderOneTimeStamp) {
    const Photo& photo = aloe();
    TempDir dir;
    setenv("ZEB_DUMP_DIR", dir.path().c_str(), 1);
    ScopedProperty dump("sys.zeb.refocus.dump", "1");
    ASSERT_EQ(setImage(photo.bgr, photo.depth, ZEB_FORMAT_RGBA), 0);
    std::vector<uint8_t> src = encode(photo.bgr, ZEB_FORMAT_BGRA);
    zeb_img_buf srcRec = record(src, photo.bgr.cols, photo.bgr.rows, ZEB_FORMAT_BGRA);
    OutputBuffer out(src.size(), ZEB_FORMAT_BGRA);
    ASSERT_EQ(zeb_refocus_saveRefocus(&srcRec, 10, 10, 2.0f, out.record()), 0);
    unsetenv("ZEB_DUMP_DIR");

    std::set<std::string> stamps, kinds;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        ASSERT_EQ(name.rfind("REFOCUS_", 0), 0u) << name;
        stamps.insert(name.substr(8, 14));
        kinds.insert(name.substr(22));
    }
    EXPECT_EQ(stamps.size(), 1u);
    EXPECT_EQ(kinds,
              (std::set<std::string>{"_main_dump.jpg", "_disp_dump.jpg", "_main_org_dump.jpg"}));
    const std::string stamp = *stamps.begin();
    // The source is dumped in BGR whatever layout came in, the depth map as grey.
    const cv::Mat main = cv::imread(dir.file("REFOCUS_" + stamp + "_main_dump.jpg"));
    const cv::Mat disp =
        cv::imread(dir.file("REFOCUS_" + stamp + "_disp_dump.jpg"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(main.size(), photo.bgr.size());
    EXPECT_LT(cv::norm(main, photo.bgr, cv::NORM_L1) / double(main.total() * 3), 4.0);
    EXPECT_EQ(disp.size(), photo.depth.size());
    EXPECT_EQ(disp.channels(), 1);
}

}  // namespace
}  // namespace zeb::test
