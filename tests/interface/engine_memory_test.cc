// Engines under an address-space limit (RLIMIT_AS) set a little above what the process has mapped,
// before or after the engine is created: every call answers with a status, and the process lives
// on. Each case runs in a child process of its own, so that OpenCV's and the OpenCL driver's
// threads start under the limit, as they do in an application's first use of the library. The
// limit the documentation gives for a photograph renders it with every worker thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "zeb/engine.h"

namespace {

using zeb::test::AddressSpaceLimit;
using zeb::test::aloe;
using zeb::test::lastError;
using zeb::test::LogCapture;
using zeb::test::OutputImage;
using zeb::test::PackedImage;

constexpr char kHeadroom[] = "ZEB_TEST_HEADROOM_MB";
constexpr char kDevice[] = "ZEB_TEST_DEVICE";
constexpr char kWhen[] = "ZEB_TEST_LIMIT";  // "create": before the engine is made, else after
constexpr char kDocumented[] = "ZEB_TEST_DOCUMENTED";
constexpr char kFolder[] = "ZEB_TEST_FOLDER";  // the photograph's raw planes, from the parent

// aloe's photograph as packed BGRA and its depth map, written by the parent so that the child
// reads them without OpenCV, whose first parallel call would start its threads before the limit.
struct RawPhoto {
    int width = 0, height = 0, depthWidth = 0, depthHeight = 0;
    std::vector<uint8_t> bgra, depth;
};

void writeRaw(const std::string& folder) {
    const zeb::test::Photo& photo = aloe();
    PackedImage bgra(photo.bgr, ZEB_FORMAT_BGRA);
    PackedImage depth(photo.depth);
    std::FILE* f = std::fopen((folder + "/photo.raw").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const int sizes[4] = {photo.bgr.cols, photo.bgr.rows, photo.depth.cols, photo.depth.rows};
    std::fwrite(sizes, sizeof sizes, 1, f);
    std::fwrite(bgra.bytes.data(), 1, bgra.bytes.size(), f);
    std::fwrite(depth.bytes.data(), 1, depth.bytes.size(), f);
    std::fclose(f);
}

RawPhoto readRaw(const std::string& folder) {
    RawPhoto raw;
    std::FILE* f = std::fopen((folder + "/photo.raw").c_str(), "rb");
    if (f == nullptr) return raw;
    int sizes[4] = {0, 0, 0, 0};
    if (std::fread(sizes, sizeof sizes, 1, f) == 1) {
        raw.bgra.resize(size_t(sizes[0]) * size_t(sizes[1]) * 4);
        raw.depth.resize(size_t(sizes[2]) * size_t(sizes[3]));
        if (std::fread(raw.bgra.data(), 1, raw.bgra.size(), f) == raw.bgra.size() &&
            std::fread(raw.depth.data(), 1, raw.depth.size(), f) == raw.depth.size()) {
            raw.width = sizes[0];
            raw.height = sizes[1];
            raw.depthWidth = sizes[2];
            raw.depthHeight = sizes[3];
        }
    }
    std::fclose(f);
    return raw;
}

// The address space docs/memory.md gives for a photograph of `pixels` pixels on the CPU engine:
// 72 MB for each of OpenCV's threads, 64 MB held free for a call, 32 bytes a pixel.
size_t documentedHeadroom(size_t pixels, int threads) {
    // The CPU engine's blur buffers for the default capacity, allocated at create.
    const size_t capacity = size_t(ZEB_DEFAULT_CAPACITY_WIDTH) * ZEB_DEFAULT_CAPACITY_HEIGHT;
    return size_t(threads) * (72u << 20) + (64u << 20) + 32 * pixels + 8 * capacity;
}

bool statusOf(zeb_status status, std::initializer_list<zeb_status> allowed) {
    for (zeb_status s : allowed) {
        if (status == s) return true;
    }
    return false;
}

// The child: the calls of an application's first photograph under the limit.
TEST(EngineMemory, DISABLED_Child) {
    const char* headroom = std::getenv(kHeadroom);
    ASSERT_NE(headroom, nullptr);
    const std::string device = std::getenv(kDevice);
    const bool beforeCreate = std::string(std::getenv(kWhen)) == "create";
    const bool documented = std::getenv(kDocumented) != nullptr;
    RawPhoto raw = readRaw(std::getenv(kFolder));
    ASSERT_GT(raw.width, 0);
    zeb_image photo, depth, out;
    ASSERT_EQ(zeb_image_init_packed(ZEB_FORMAT_BGRA, raw.width, raw.height, raw.bgra.data(),
                                    raw.bgra.size(), &photo),
              ZEB_OK);
    ASSERT_EQ(zeb_image_init_packed(ZEB_FORMAT_GRAY, raw.depthWidth, raw.depthHeight,
                                    raw.depth.data(), raw.depth.size(), &depth),
              ZEB_OK);
    std::vector<uint8_t> outBytes(size_t(raw.width) * raw.height * 3 / 2);
    ASSERT_EQ(zeb_image_init_packed(ZEB_FORMAT_NV21, raw.width, raw.height, outBytes.data(),
                                    outBytes.size(), &out),
              ZEB_OK);
    const size_t bytes = size_t(std::atol(headroom)) << 20;
    const int threads = cv::getNumThreads();

    LogCapture log;
    zeb_engine* engine = nullptr;
    zeb_status created = ZEB_OK, set = ZEB_OK, rendered = ZEB_OK;
    {
        std::vector<AddressSpaceLimit*> limit;
        if (beforeCreate) limit.push_back(new AddressSpaceLimit(bytes));
        zeb_engine_options options;
        zeb_engine_options_init(&options);
        options.device = device.c_str();
        created = zeb_engine_create(&options, &engine);
        if (!beforeCreate) limit.push_back(new AddressSpaceLimit(bytes));
        if (engine != nullptr) {
            set = zeb_engine_set_image(engine, &photo, &depth);
            if (set == ZEB_OK) {
                rendered = zeb_engine_render_preview(engine, 600, 500, 2.0f, &out);
            }
        }
        for (AddressSpaceLimit* l : limit) delete l;
    }
    std::printf("create %d, set image %d, preview %d, threads %d of %d, engine %s\n", created, set,
                rendered, cv::getNumThreads(), threads,
                engine != nullptr ? zeb_engine_get_device(engine) : "none");
    EXPECT_TRUE(statusOf(created, {ZEB_OK, ZEB_ERROR_OUT_OF_MEMORY, ZEB_ERROR_DEVICE})) << created;
    EXPECT_TRUE(statusOf(set, {ZEB_OK, ZEB_ERROR_OUT_OF_MEMORY, ZEB_ERROR_INTERNAL})) << set;
    EXPECT_TRUE(statusOf(rendered, {ZEB_OK, ZEB_ERROR_OUT_OF_MEMORY, ZEB_ERROR_INTERNAL}))
        << rendered;
    if (documented) {
        // With the documented room every call succeeds on all of OpenCV's threads.
        EXPECT_EQ(created, ZEB_OK);
        EXPECT_EQ(set, ZEB_OK) << (engine ? lastError(engine) : "");
        EXPECT_EQ(rendered, ZEB_OK) << (engine ? lastError(engine) : "");
        EXPECT_EQ(cv::getNumThreads(), threads) << log.dump();
    }
    if (device == "auto" && created == ZEB_OK && beforeCreate && bytes < (1u << 30)) {
        // Too little room for the OpenCL driver's threads: the CPU engine.
        EXPECT_STREQ(zeb_engine_get_device(engine), "cpu");
    }
    // The limit lifted, the engine works as ever.
    if (engine != nullptr) {
        ASSERT_EQ(zeb_engine_set_image(engine, &photo, &depth), ZEB_OK);
        EXPECT_EQ(zeb_engine_render_preview(engine, 600, 500, 2.0f, &out), ZEB_OK);
    }
    zeb_engine_destroy(engine);
}

bool limitsAreEnforced() {
    AddressSpaceLimit probe(64u << 20);
    return probe.active() && probe.inForce();
}

struct Case {
    const char* device;
    const char* when;
    int headroomMb;
};

class EngineMemory : public ::testing::TestWithParam<Case> {};

// The limit a little above the process, or far below what the threads take: no abort.
TEST_P(EngineMemory, EveryCallAnswersUnderTheLimit) {
    if (zeb::test::kAddressSanitizer) {
        GTEST_SKIP() << "sets RLIMIT_AS, which AddressSanitizer cannot run under";
    }
    if (!limitsAreEnforced()) GTEST_SKIP() << "RLIMIT_AS is accepted but not in force here";
    const Case& c = GetParam();
    zeb::test::TempDir dir;
    writeRaw(dir.path());
    EXPECT_EQ(zeb::test::runThisTest(
                  "EngineMemory.DISABLED_Child",
                  {std::string(kFolder) + "=" + dir.path(),
                   std::string(kHeadroom) + "=" + std::to_string(c.headroomMb),
                   std::string(kDevice) + "=" + c.device, std::string(kWhen) + "=" + c.when}),
              0);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, EngineMemory,
    ::testing::Values(Case{"cpu", "create", 16}, Case{"cpu", "create", 128},
                      Case{"cpu", "create", 400}, Case{"cpu", "create", 900},
                      Case{"cpu", "set_image", 16}, Case{"cpu", "set_image", 48},
                      Case{"cpu", "set_image", 200}, Case{"any", "create", 256},
                      Case{"any", "create", 1024}, Case{"any", "create", 1600},
                      Case{"auto", "create", 600}, Case{"any", "set_image", 64}),
    [](const ::testing::TestParamInfo<Case>& info) {
        return std::string(info.param.device) + "_" + info.param.when + "_" +
               std::to_string(info.param.headroomMb) + "mb";
    });

// The documented room for the photograph, set before the engine is made: everything succeeds,
// and OpenCV keeps all its threads.
TEST(EngineMemoryDocumented, TheDocumentedRoomRendersWithEveryThread) {
    if (zeb::test::kAddressSanitizer) {
        GTEST_SKIP() << "sets RLIMIT_AS, which AddressSanitizer cannot run under";
    }
    if (!limitsAreEnforced()) GTEST_SKIP() << "RLIMIT_AS is accepted but not in force here";
    const zeb::test::Photo& photo = aloe();
    const size_t mb = documentedHeadroom(photo.bgr.total(), cv::getNumThreads()) >> 20;
    zeb::test::TempDir dir;
    writeRaw(dir.path());
    EXPECT_EQ(zeb::test::runThisTest(
                  "EngineMemory.DISABLED_Child",
                  {std::string(kFolder) + "=" + dir.path(), std::string(kHeadroom) + "=" + std::to_string(mb + 1),
                   std::string(kDevice) + "=cpu", std::string(kWhen) + "=create",
                   std::string(kDocumented) + "=1"}),
              0);
}

}  // namespace
