// Engines side by side: each renders its own photograph whatever the other does, alternately or
// from another thread, and calls on one engine from several threads never see it half-updated.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "support/test_env.h"

namespace zeb::test {
namespace {

constexpr float kFNumber = 1.4f;

// The two views of Debian's stereo pair at half size, with the disparity map for both.
struct Scene {
    cv::Mat left, right, depth;
};
const Scene& scene() {
    static const Scene s = [] {
        const Photo& photo = aloe();
        const cv::Size half(photo.bgr.cols / 2, photo.bgr.rows / 2);
        Scene made;
        cv::resize(photo.bgr, made.left, half, 0, 0, cv::INTER_AREA);
        const cv::Mat right = cv::imread(dataFile("aloeR.jpg"), cv::IMREAD_COLOR);
        cv::resize(right(cv::Rect(0, 0, photo.bgr.cols, photo.bgr.rows)), made.right, half, 0, 0,
                   cv::INTER_AREA);
        cv::resize(photo.depth, made.depth, cv::Size(half.width / 4, half.height / 4), 0, 0,
                   cv::INTER_NEAREST);
        return made;
    }();
    return s;
}

zeb_engine* makeEngine() {
    zeb_engine_options options;
    zeb_engine_options_init(&options);
    options.capacity_width = 1024;
    options.capacity_height = 768;
    zeb_engine* engine = nullptr;
    EXPECT_EQ(zeb_engine_create(&options, &engine), ZEB_OK);
    return engine;
}

zeb_status setImage(zeb_engine* engine, const cv::Mat& bgr) {
    PackedImage photo(bgr, ZEB_FORMAT_NV21);
    PackedImage depth(scene().depth);
    return zeb_engine_set_image(engine, &photo.image, &depth.image);
}

std::vector<uint8_t> render(zeb_engine* engine, int x, int y) {
    OutputImage out(ZEB_FORMAT_NV21, scene().left.size());
    const zeb_status status = zeb_engine_render_preview(engine, x, y, kFNumber, &out.image);
    EXPECT_EQ(status, ZEB_OK) << lastError(engine);
    return status == ZEB_OK ? out.bytes : std::vector<uint8_t>();
}

// What an engine renders of `bgr` at (x, y) when it is the only one.
std::vector<uint8_t> alone(const cv::Mat& bgr, int x, int y) {
    zeb_engine* engine = makeEngine();
    EXPECT_EQ(setImage(engine, bgr), ZEB_OK);
    std::vector<uint8_t> picture = render(engine, x, y);
    zeb_engine_destroy(engine);
    return picture;
}

TEST(EngineThreads, TwoEnginesKeepTheirOwnPictures) {
    const Scene& s = scene();
    const std::vector<uint8_t> left = alone(s.left, 320, 250);
    const std::vector<uint8_t> right = alone(s.right, 100, 100);
    ASSERT_NE(left, right);

    zeb_engine* a = makeEngine();
    zeb_engine* b = makeEngine();
    ASSERT_EQ(setImage(a, s.left), ZEB_OK);
    ASSERT_EQ(setImage(b, s.right), ZEB_OK);
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(render(a, 320, 250) == left) << "round " << round;
        EXPECT_TRUE(render(b, 100, 100) == right) << "round " << round;
    }

    std::atomic<int> wrong{0};
    auto keep = [&](zeb_engine* engine, int x, int y, const std::vector<uint8_t>& expected) {
        for (int i = 0; i < 4; ++i) {
            if (render(engine, x, y) != expected) ++wrong;
        }
    };
    std::thread ta(keep, a, 320, 250, std::cref(left));
    std::thread tb(keep, b, 100, 100, std::cref(right));
    ta.join();
    tb.join();
    EXPECT_EQ(wrong.load(), 0);
    zeb_engine_destroy(a);
    zeb_engine_destroy(b);
}

// One thread swaps the photograph while others render and query: every render shows one whole
// photograph, never a mixture, and the queries always see a consistent engine.
TEST(EngineThreads, CallsOnOneEngineAreSerialised) {
    const Scene& s = scene();
    const std::vector<uint8_t> left = alone(s.left, 200, 200);
    const std::vector<uint8_t> right = alone(s.right, 200, 200);
    zeb_engine* engine = makeEngine();
    ASSERT_EQ(setImage(engine, s.left), ZEB_OK);

    std::atomic<bool> done{false};
    std::atomic<int> lefts{0}, rights{0}, wrong{0};
    std::thread swapper([&] {
        for (int i = 0; i < 6; ++i) {
            if (setImage(engine, i % 2 == 0 ? s.right : s.left) != ZEB_OK) ++wrong;
        }
        done = true;
    });
    auto renderer = [&] {
        while (!done) {
            const std::vector<uint8_t> picture = render(engine, 200, 200);
            if (picture == left) {
                ++lefts;
            } else if (picture == right) {
                ++rights;
            } else {
                ++wrong;
            }
        }
    };
    std::thread r1(renderer), r2(renderer);
    std::thread querier([&] {
        while (!done) {
            zeb_image layout;
            if (zeb_engine_get_output_size(engine, ZEB_FORMAT_I420, &layout) != ZEB_OK ||
                layout.width != s.left.cols) {
                ++wrong;
            }
            char message[64];
            zeb_engine_get_last_error(engine, message, sizeof(message));
        }
    });
    swapper.join();
    r1.join();
    r2.join();
    querier.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(lefts + rights, 0);
    zeb_engine_destroy(engine);
}

// Debug dumps are the process's: two engines taking photographs at once both write theirs.
TEST(EngineThreads, TwoEnginesDumpAtOnce) {
    TempDir dir;
    setenv("ZEB_DUMP_DIR", dir.path().c_str(), 1);
    ScopedProperty dump("sys.zeb.refocus.dump", "1");
    zeb_engine* a = makeEngine();
    zeb_engine* b = makeEngine();
    std::atomic<int> failed{0};
    auto take = [&](zeb_engine* engine, const cv::Mat& bgr) {
        for (int i = 0; i < 3; ++i) {
            if (setImage(engine, bgr) != ZEB_OK) ++failed;
        }
    };
    std::thread ta(take, a, std::cref(scene().left));
    std::thread tb(take, b, std::cref(scene().right));
    ta.join();
    tb.join();
    unsetenv("ZEB_DUMP_DIR");
    EXPECT_EQ(failed.load(), 0);
    int mains = 0, disps = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        mains += name.find("_main_dump.jpg") != std::string::npos;
        disps += name.find("_disp_dump.jpg") != std::string::npos;
    }
    // One pair per second at most: the names carry the time to the second.
    EXPECT_GE(mains, 1);
    EXPECT_EQ(mains, disps);
    zeb_engine_destroy(a);
    zeb_engine_destroy(b);
}

}  // namespace
}  // namespace zeb::test
