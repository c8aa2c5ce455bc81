// Failures inside a render, injected where the machine cannot make them on demand: OpenCV's
// matrix allocator fails its n-th allocation, as it does when memory runs out (StsNoMem). Every
// allocation of a preview and of a save is failed in turn.
#include <gtest/gtest.h>

#include <atomic>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "zeb/engine.h"

namespace {

using zeb::test::aloe;
using zeb::test::lastError;
using zeb::test::OutputImage;
using zeb::test::PackedImage;

// OpenCV's own allocator, failing its n-th allocation (counted from 1) once while installed.
class FailingAllocator : public cv::MatAllocator {
  public:
    explicit FailingAllocator(int failAt)
        : m_std(cv::Mat::getStdAllocator()),
          m_previous(cv::Mat::getDefaultAllocator()),
          m_failAt(failAt) {
        cv::Mat::setDefaultAllocator(this);
    }
    ~FailingAllocator() override { cv::Mat::setDefaultAllocator(m_previous); }
    FailingAllocator(const FailingAllocator&) = delete;
    FailingAllocator& operator=(const FailingAllocator&) = delete;

    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        if (++m_count == m_failAt) {
            m_failed = true;
            CV_Error(cv::Error::StsNoMem, "injected allocation failure");
        }
        return m_std->allocate(dims, sizes, type, data, step, flags, usage);
    }
    bool allocate(cv::UMatData* data, cv::AccessFlag flags,
                  cv::UMatUsageFlags usage) const override {
        return m_std->allocate(data, flags, usage);
    }
    void deallocate(cv::UMatData* data) const override { m_std->deallocate(data); }
    bool failed() const { return m_failed; }

  private:
    const cv::MatAllocator* m_std;
    cv::MatAllocator* m_previous;
    const int m_failAt;
    mutable std::atomic<int> m_count{0};
    mutable std::atomic<bool> m_failed{false};
};

// aloe reduced to 320 x 276 with its depth map at a quarter: every render and every band of one
// has its allocations, at a cost that suits hundreds of renders (under emulation too).
const zeb::test::Photo& smallAloe() {
    static const zeb::test::Photo small = [] {
        zeb::test::Photo p;
        cv::resize(aloe().bgr, p.bgr, cv::Size(320, 276), 0, 0, cv::INTER_AREA);
        cv::resize(aloe().depth, p.depth, cv::Size(80, 69), 0, 0, cv::INTER_AREA);
        return p;
    }();
    return small;
}

bool untouched(const OutputImage& out) {
    for (uint8_t b : out.bytes) {
        if (b != 0xA5) return false;
    }
    return true;
}

class EngineFaults : public zeb::test::EngineTest,
                     public ::testing::WithParamInterface<const char*> {
  protected:
    void SetUp() override {
        zeb_engine_options options;
        zeb_engine_options_init(&options);
        options.device = GetParam();
        ASSERT_EQ(zeb_engine_create(&options, &m_engine), ZEB_OK);
    }
};

// A preview that fails inside leaves the engine as it was: the photograph renders again, the
// same picture as before, and the failed call wrote nothing into its output.
TEST_P(EngineFaults, FailedPreviewKeepsThePhotographRenderable) {
    const zeb::test::Photo& photo = smallAloe();
    ASSERT_EQ(setImage(photo.bgr, photo.depth), ZEB_OK);
    for (int format : {ZEB_FORMAT_NV21, ZEB_FORMAT_BGRA}) {
        SCOPED_TRACE(format);
        OutputImage reference(format, photo.bgr.size());
        ASSERT_EQ(zeb_engine_render_preview(m_engine, 150, 120, 2.0f, &reference.image), ZEB_OK);
        int failures = 0;
        for (int n = 1; n < 500; ++n) {
            OutputImage out(format, photo.bgr.size());
            zeb_status status = ZEB_OK;
            bool failed = false;
            {
                FailingAllocator allocator(n);
                status = zeb_engine_render_preview(m_engine, 150, 120, 2.0f, &out.image);
                failed = allocator.failed();
            }
            if (!failed) break;  // every allocation of a preview has failed once
            ++failures;
            SCOPED_TRACE(n);
            EXPECT_TRUE(status == ZEB_ERROR_OUT_OF_MEMORY || status == ZEB_ERROR_INTERNAL)
                << status << " " << lastError(m_engine);
            if (status != ZEB_OK) {
                EXPECT_TRUE(untouched(out)) << "a failed preview wrote into its output";
            }
            OutputImage again(format, photo.bgr.size());
            ASSERT_EQ(zeb_engine_render_preview(m_engine, 150, 120, 2.0f, &again.image), ZEB_OK)
                << lastError(m_engine);
            EXPECT_TRUE(again.bytes == reference.bytes);
        }
        EXPECT_GT(failures, 0) << "no allocation was failed";
    }
}

// A save that fails inside its render keeps the save photograph as the source, as a save that
// the blur device fails does: previews render it. One that fails while taking the photograph
// over answers ZEB_ERROR_INVALID_STATE until the next image, never a crash.
TEST_P(EngineFaults, FailedSaveLeavesAConsistentEngine) {
    const zeb::test::Photo& photo = smallAloe();
    PackedImage rgba(photo.bgr, ZEB_FORMAT_RGBA);
    OutputImage saved(ZEB_FORMAT_BGRA, photo.bgr.size());
    ASSERT_EQ(setImage(photo.bgr, photo.depth), ZEB_OK);
    ASSERT_EQ(zeb_engine_render_save(m_engine, &rgba.image, 150, 120, 2.0f, &saved.image), ZEB_OK);
    OutputImage reference(ZEB_FORMAT_BGRA, photo.bgr.size());
    ASSERT_EQ(zeb_engine_render_preview(m_engine, 150, 120, 2.0f, &reference.image), ZEB_OK);
    for (int n = 1; n < 500; ++n) {
        OutputImage out(ZEB_FORMAT_BGRA, photo.bgr.size());
        zeb_status status = ZEB_OK;
        bool failed = false;
        {
            FailingAllocator allocator(n);
            status = zeb_engine_render_save(m_engine, &rgba.image, 150, 120, 2.0f, &out.image);
            failed = allocator.failed();
        }
        if (!failed) break;
        SCOPED_TRACE(n);
        if (status != ZEB_OK) {
            EXPECT_TRUE(untouched(out)) << "a failed save wrote into its output";
        }
        OutputImage again(ZEB_FORMAT_BGRA, photo.bgr.size());
        const zeb_status next = zeb_engine_render_preview(m_engine, 150, 120, 2.0f, &again.image);
        if (next == ZEB_OK) {
            EXPECT_TRUE(again.bytes == reference.bytes);
        } else {
            EXPECT_EQ(next, ZEB_ERROR_INVALID_STATE) << lastError(m_engine);
        }
        // The next image makes the engine whole again.
        ASSERT_EQ(setImage(photo.bgr, photo.depth), ZEB_OK);
        ASSERT_EQ(zeb_engine_render_save(m_engine, &rgba.image, 150, 120, 2.0f, &out.image),
                  ZEB_OK);
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, EngineFaults, ::testing::Values("cpu", "any"));

}  // namespace
