// Property switches, the host property store, the dump writers and timers.
#include "zeb/diagnostics.h"

#include <android/log.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/system_properties.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "zeb/image_buf.h"
#include "zeb/yuv.h"

namespace {

namespace fs = std::filesystem;
using zeb::test::LogCapture;
using zeb::test::ScopedProperty;
using zeb::test::TempDir;

constexpr char kLogLevel[] = "sys.zeb.loglevel";
constexpr char kDump[] = "sys.zeb.refocus.dump";

// --- switches ---

struct Reading {
    const char* value;
    int expected;
};

class SwitchReading : public ::testing::TestWithParam<Reading> {};

TEST_P(SwitchReading, ReadsLikeAtoi) {
    const Reading r = GetParam();
    ScopedProperty level(kLogLevel, r.value);
    ScopedProperty dump(kDump, r.value);
    EXPECT_EQ(isDebug(), r.expected);
    EXPECT_EQ(isDebugC(), r.expected);
    EXPECT_EQ(getDumpProperty(kDump), std::atoi(r.value));  // the number; 1 turns dumps on
}

INSTANTIATE_TEST_SUITE_P(Values, SwitchReading,
                         ::testing::Values(Reading{"1", 1}, Reading{"01", 1}, Reading{"1abc", 1},
                                           Reading{" +1", 1}, Reading{"2", 0}, Reading{"true", 0},
                                           Reading{"", 0}, Reading{"-1", 0}));

TEST(Properties, UnsetSwitchesAndDefaults) {
    EXPECT_EQ(getDumpProperty("sys.zeb.test.never_set"), 0);
    EXPECT_EQ(isDebug(), 0);  // unset, or left empty by an earlier test of this program

    for (auto get : {getProperty, getPropertyC}) {
        char value[ZEB_PROPERTY_VALUE_MAX];
        std::memset(value, 'x', sizeof(value));
        EXPECT_EQ(get("sys.zeb.test.missing", nullptr, value), 0);
        EXPECT_EQ(value[0], 'x');
        EXPECT_EQ(value[ZEB_PROPERTY_VALUE_MAX - 1], 'x');

        EXPECT_EQ(get("sys.zeb.test.missing", "fallback", value), 0);
        EXPECT_STREQ(value, "fallback");

        ScopedProperty set("sys.zeb.test.present", "value 7");
        EXPECT_EQ(get("sys.zeb.test.present", "fallback", value), 0);
        EXPECT_STREQ(value, "value 7");
        __system_property_set("sys.zeb.test.present", "");
        EXPECT_EQ(get("sys.zeb.test.present", "fallback", value), 0);
        EXPECT_STREQ(value, "");  // exists with an empty value: not the default
    }
}

TEST(Properties, DefaultLongerThanTheBufferIsCut) {
    const std::string longDefault(200, 'd');
    for (auto get : {getProperty, getPropertyC}) {
        // The value buffer with guard bytes behind it.
        std::vector<char> buffer(ZEB_PROPERTY_VALUE_MAX + 64, 'g');
        EXPECT_EQ(get("sys.zeb.test.missing", longDefault.c_str(), buffer.data()), 0);
        EXPECT_EQ(std::string(buffer.data()), longDefault.substr(0, ZEB_PROPERTY_VALUE_MAX - 1));
        EXPECT_EQ(std::string(buffer.begin() + ZEB_PROPERTY_VALUE_MAX, buffer.end()),
                  std::string(64, 'g'));
    }
}

TEST(Properties, LogLevelChangeTakesEffectAtTheNextDebugLine) {
    LogCapture log;
    cv::Mat yv12(6, 4, CV_8UC1, cv::Scalar(3)), y, u, v;
    {
        ScopedProperty level(kLogLevel, "0");
        YUV_YV12Split(yv12, y, u, v);
        EXPECT_TRUE(log.lines().empty()) << log.dump();

        __system_property_set(kLogLevel, "1");
        YUV_YV12Split(yv12, y, u, v);
        ASSERT_EQ(log.lines().size(), 2u) << log.dump();
        EXPECT_TRUE(log.has(ANDROID_LOG_DEBUG, "zeb_libs", "yuvSize: 24, y:16  u:4"));
        EXPECT_TRUE(log.has(ANDROID_LOG_DEBUG, "zeb_libs", "y: 4, :4  u:2 , 2"));

        log.clear();
        __system_property_set(kLogLevel, "2");
        YUV_YV12Split(yv12, y, u, v);
        EXPECT_TRUE(log.lines().empty()) << log.dump();
    }
}

// --- seeding from the environment, seen by a fresh process ---

constexpr char kChildMarker[] = "ZEB_TEST_SEED_CHILD";

// Disabled so that only SeedsTheStore runs it, in a child process with the variable set.
TEST(PropertySeed, DISABLED_Child) {
    if (std::getenv(kChildMarker) == nullptr) GTEST_SKIP() << "runs inside SeedsTheStore only";
    EXPECT_EQ(isDebug(), 1);
    char value[ZEB_PROPERTY_VALUE_MAX] = "";
    getProperty("zeb.test.eq", "unset", value);
    EXPECT_STREQ(value, "a=b");  // the first '=' splits key and value
    getProperty("zeb.test.empty", "unset", value);
    EXPECT_STREQ(value, "");
    EXPECT_EQ(__system_property_find("novalue"), nullptr);
    EXPECT_EQ(__system_property_find("zeb.test.long"), nullptr);  // 92 characters: skipped
    getProperty("zeb.test.last", "unset", value);
    EXPECT_STREQ(value, "9");
}

TEST(PropertySeed, SeedsTheStore) {
    const std::string properties =
        "sys.zeb.loglevel=1,zeb.test.eq=a=b,novalue,zeb.test.empty=,"
        "zeb.test.long=" +
        std::string(92, 'L') + ",zeb.test.last=9";
    // The program's own path: under an emulator /proc/<pid>/exe runs the emulator, which would
    // take the test's options for its own.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command =
        std::string(kChildMarker) + "=1 ZEB_PROPERTIES='" + properties + "' '" + self +
        "' --gtest_also_run_disabled_tests --gtest_filter=PropertySeed.DISABLED_Child 2>&1";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char chunk[512];
    while (size_t n = std::fread(chunk, 1, sizeof(chunk), child)) output.append(chunk, n);
    const int status = pclose(child);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
}

// --- the host property store ---

TEST(HostProperties, LimitsAndOverwrites) {
    const std::string longest(PROP_VALUE_MAX - 1, 'v');  // 91 characters
    ASSERT_EQ(__system_property_set("zeb.test.limit", longest.c_str()), 0);
    char value[PROP_VALUE_MAX];
    EXPECT_EQ(__system_property_get("zeb.test.limit", value), 91);
    EXPECT_EQ(value, longest);

    const std::string tooLong(PROP_VALUE_MAX, 'w');  // 92 characters
    {
        LogCapture log;
        EXPECT_EQ(__system_property_set("zeb.test.limit", tooLong.c_str()), -1);
        EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, "zeb_libs",
                            "Value of property zeb.test.limit is longer than 91 characters!"))
            << log.dump();
    }
    EXPECT_EQ(__system_property_get("zeb.test.limit", value), 91);
    EXPECT_EQ(value, longest);

    EXPECT_EQ(__system_property_set("zeb.test.limit", "short"), 0);
    __system_property_get("zeb.test.limit", value);
    EXPECT_STREQ(value, "short");

    EXPECT_EQ(__system_property_find("zeb.test.unknown"), nullptr);
    EXPECT_EQ(__system_property_get("zeb.test.unknown", value), 0);
    EXPECT_STREQ(value, "");
    for (const char* name : {"", static_cast<const char*>(nullptr)}) {
        LogCapture log;
        EXPECT_EQ(__system_property_set(name, "x"), -1);
        EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, "zeb_libs", "Property name is null or empty!"))
            << log.dump();
    }
}

TEST(HostProperties, ConcurrentThreads) {
    constexpr int kThreads = 8, kRounds = 2000;
    std::atomic<int> wrong{0};
    const std::regex complete("[0-7]:[0-9]+");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong, &complete] {
            const std::string key = "zeb.test.thread." + std::to_string(t);
            char value[PROP_VALUE_MAX];
            for (int i = 0; i < kRounds; ++i) {
                const std::string text = std::to_string(t) + ":" + std::to_string(i);
                __system_property_set(key.c_str(), text.c_str());
                __system_property_set("zeb.test.shared", text.c_str());
                __system_property_get(key.c_str(), value);
                if (text != value) ++wrong;
                // The shared key always holds some thread's complete "t:i".
                getProperty("zeb.test.shared", "", value);
                if (!std::regex_match(value, complete)) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// --- dump writers and timers ---

TEST(DumpWriters, SaveMatImg) {
    TempDir dir;
    LogCapture log;
    cv::Mat bgr(4, 6, CV_8UC3, cv::Scalar(10, 120, 230));
    for (int format : {15, 25}) {
        SaveMatImg(dir.file("bad.png").c_str(), bgr, format);
    }
    SaveMatImg(nullptr, bgr, 25);
    EXPECT_EQ(log.count("Invalid mat color format!"), 3) << log.dump();
    EXPECT_EQ(log.lines().size(), 3u) << log.dump();
    EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, "zeb_libs", "Invalid mat color format!"));
    log.clear();
    SaveMatImg(nullptr, bgr, ZEB_FORMAT_BGR);
    EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, "zeb_libs", "Null output path!")) << log.dump();
    EXPECT_TRUE(dir.files().empty());

    // NV21 in, the caller's matrix holds the BGR picture afterwards; the file is that picture.
    log.clear();
    ScopedProperty level(kLogLevel, "1");
    cv::Mat nv21 = bgr.clone();
    ASSERT_EQ(BGRtoYUV(nv21, ZEB_FORMAT_NV21), 0);
    const std::string path = dir.file("nv21.png");
    SaveMatImg(path.c_str(), nv21, ZEB_FORMAT_NV21);
    EXPECT_EQ(nv21.type(), CV_8UC3);
    EXPECT_EQ(nv21.size(), cv::Size(6, 4));
    EXPECT_EQ(cv::norm(cv::imread(path), nv21, cv::NORM_INF), 0);
    EXPECT_TRUE(log.has(ANDROID_LOG_DEBUG, "zeb_libs", "DumpImg to path: " + path)) << log.dump();
}

TEST(DumpWriters, DumpData2File) {
    TempDir dir;
    LogCapture log;
    unsigned char data[] = {0, 1, 2, 250, 255};
    const std::string path = dir.file("raw.bin");
    DumpData2File(path.c_str(), data, 0);
    DumpData2File(path.c_str(), nullptr, 5);
    EXPECT_EQ(log.count("Null data!"), 2) << log.dump();
    DumpData2File(nullptr, data, 5);
    EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, "zeb_libs", "Null output path!")) << log.dump();
    EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, "zeb_libs", "Null data!"));
    EXPECT_FALSE(fs::exists(path));

    log.clear();
    ScopedProperty level(kLogLevel, "1");
    { std::ofstream(path) << "a longer previous content"; }
    DumpData2File(path.c_str(), data, 5);
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> back((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(back, std::vector<unsigned char>(data, data + 5));
    EXPECT_TRUE(log.has(ANDROID_LOG_DEBUG, "zeb_libs", "DumpFile to path: " + path)) << log.dump();
    // A failed open is silent apart from the debug line.
    const std::string nowhere = dir.file("no/such/dir.bin");
    DumpData2File(nowhere.c_str(), data, 5);
    EXPECT_TRUE(log.has(ANDROID_LOG_DEBUG, "zeb_libs", "DumpFile to path: " + nowhere));
}

TEST(Timers, WholeSecondsSinceStart) {
    float start = -1.0f;
    EXPECT_EQ(setTimerStart(start), 0);
    EXPECT_GT(start, 0.0f);
    EXPECT_EQ(getDurationTime(start), 0);
    // A start 2.5 s in the past reads as 2 whole seconds.
    EXPECT_EQ(getDurationTime(start - static_cast<float>(2.5 * cv::getTickFrequency())), 2);
}

}  // namespace
