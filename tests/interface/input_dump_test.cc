// The input dumps of one engine: the three files of a photograph carry the time of its input
// dump, whatever the clock reads when the save dump comes.
#include "interface/input_dump.h"

#include <android/log.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using zeb::test::LogCapture;
using zeb::test::ScopedProperty;
using zeb::test::TempDir;

constexpr char kDump[] = "sys.zeb.refocus.dump";

// A clock that reads 2021-03-04 05:06:07 local time, then one hour later at every reading.
std::time_t g_now = 0;
std::time_t steppingClock() {
    if (g_now == 0) {
        std::tm start{};
        start.tm_year = 121;
        start.tm_mon = 2;
        start.tm_mday = 4;
        start.tm_hour = 5;
        start.tm_min = 6;
        start.tm_sec = 7;
        start.tm_isdst = -1;
        g_now = std::mktime(&start);
    } else {
        g_now += 3600;
    }
    return g_now;
}

class InputDumpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_now = 0;
        setenv("ZEB_DUMP_DIR", dir.path().c_str(), 1);
    }
    void TearDown() override { unsetenv("ZEB_DUMP_DIR"); }
    TempDir dir;
};

TEST_F(InputDumpTest, ThreeFilesShareTheInputTimeStamp) {
    zeb::InputDump dump(steppingClock);
    cv::Mat bgr(8, 10, CV_8UC3, cv::Scalar(200, 100, 50));
    cv::Mat depth(4, 5, CV_8UC1, cv::Scalar(77));
    const cv::Mat bgrBefore = bgr.clone(), depthBefore = depth.clone();
    LogCapture log;
    ScopedProperty on(kDump, "1");

    dump.saveSource(bgr);  // no input dump yet: nothing written, nothing logged
    EXPECT_TRUE(dir.files().empty());
    EXPECT_TRUE(log.lines().empty()) << log.dump();

    {
        ScopedProperty off(kDump, "0");
        dump.inputs(bgr, depth);
        EXPECT_TRUE(dir.files().empty());
        EXPECT_TRUE(log.lines().empty()) << log.dump();
    }
    ScopedProperty onAgain(kDump, "1");
    dump.inputs(bgr, depth);
    EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, "zeb_refocus", "Dump input images start."))
        << log.dump();
    EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, "zeb_refocus", "Dump input images end."));
    EXPECT_EQ(dir.files(), (std::vector<std::string>{
                               "REFOCUS_20210304050607_disp_dump.jpg",
                               "REFOCUS_20210304050607_main_dump.jpg",
                           }));
    const cv::Mat mainImage =
        cv::imread(dir.file("REFOCUS_20210304050607_main_dump.jpg"), cv::IMREAD_UNCHANGED);
    const cv::Mat dispImage =
        cv::imread(dir.file("REFOCUS_20210304050607_disp_dump.jpg"), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(mainImage.size(), bgr.size());
    EXPECT_EQ(mainImage.channels(), 3);
    EXPECT_EQ(dispImage.size(), depth.size());
    EXPECT_EQ(dispImage.channels(), 1);

    // The clock has moved on; the save dump keeps the input dump's time.
    steppingClock();
    log.clear();
    dump.saveSource(bgr);
    EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, "zeb_refocus", "Dump org main images.")) << log.dump();
    EXPECT_TRUE(fs::exists(dir.file("REFOCUS_20210304050607_main_org_dump.jpg")));
    EXPECT_EQ(dir.files().size(), 3u);

    EXPECT_EQ(cv::norm(bgr, bgrBefore, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(depth, depthBefore, cv::NORM_INF), 0);
}

// Each engine keeps its own time: a second engine's save dump waits for its own input dump.
TEST_F(InputDumpTest, EachEngineKeepsItsOwnTime) {
    ScopedProperty on(kDump, "1");
    const cv::Mat bgr(8, 10, CV_8UC3, cv::Scalar(1, 2, 3));
    zeb::InputDump first(steppingClock);
    zeb::InputDump second(steppingClock);
    first.inputs(bgr, cv::Mat(4, 5, CV_8UC1, cv::Scalar(9)));
    second.saveSource(bgr);
    EXPECT_EQ(dir.files().size(), 2u);
}

}  // namespace
