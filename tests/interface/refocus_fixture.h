// Shared fixture of the refocus interface tests: the real photograph and disparity from Debian's
// opencv-doc, converted into every layout the interface takes, and output buffers with guards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "zeb/image_buf.h"

namespace zeb::test {

// aloeL.jpg cropped to an even size, and aloeGT.png reduced to a quarter of it.
struct Photo {
    cv::Mat bgr;    // CV_8UC3
    cv::Mat depth;  // CV_8UC1
};
const Photo& aloe();

// Pixels of `bgr` in `format` (RGBA, BGRA, NV21, I420, YV12), packed.
std::vector<uint8_t> encode(const cv::Mat& bgr, int format);

// A packed record over `bytes`.
zeb_img_buf record(std::vector<uint8_t>& bytes, int width, int height, int format);

// An output buffer of `capacity` bytes followed by guard bytes that must stay untouched.
class OutputBuffer {
  public:
    OutputBuffer(size_t capacity, int format);
    zeb_img_buf* record() { return &m_record; }
    // The written bytes as a BGR image of the record's size (decoding the record's format).
    cv::Mat toBgr() const;
    // True while no byte past the capacity has been written.
    bool guardsIntact() const;
    // True while no byte at all has been written.
    bool untouched() const;
    const uint8_t* data() const { return m_bytes.data(); }
    size_t capacity() const { return m_capacity; }

  private:
    static constexpr uint8_t kGuard = 0xA5;
    static constexpr size_t kGuardBytes = 256;
    size_t m_capacity;
    std::vector<uint8_t> m_bytes;
    zeb_img_buf m_record;
};

// Engine lifecycle around each test: init with the default size, uninit afterwards.
class RefocusTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // setRefocusImage with `bgr` in `format` and the depth map.
    int setImage(const cv::Mat& bgr, const cv::Mat& depth, int format = ZEB_FORMAT_BGRA);
    // doRefocus into a fresh BGRA buffer sized for `size`; the BGR result, empty on failure.
    cv::Mat preview(int x, int y, float fNumber, cv::Size size);
};

}  // namespace zeb::test
