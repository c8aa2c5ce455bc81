// Shared pieces of the engine interface tests: an engine per test, packed and strided
// descriptions of the real photograph, and the last error of a call.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "refocus_fixture.h"
#include "zeb/engine.h"

namespace zeb::test {

// A packed buffer of `format` at `bgr`'s size, with its description.
struct PackedImage {
    std::vector<uint8_t> bytes;
    zeb_image image;
    PackedImage(const cv::Mat& bgr, int format);
    // An 8-bit depth map.
    explicit PackedImage(const cv::Mat& depth);
};

// An output of the tight layout of `format` at `size` in one vector, planes one after another.
struct OutputImage {
    std::vector<uint8_t> bytes;
    zeb_image image;
    OutputImage(int format, cv::Size size);
};

// Pixels of two renders.
struct Pictures {
    std::vector<uint8_t> preview, save;
};

// The record interface's pictures of `photo`: a preview at (x, y) into NV21, then a save at
// (saveX, saveY) from the photograph in RGBA into BGRA. Empty vectors when a call fails.
Pictures recordInterfacePictures(const Photo& photo, int x, int y, float fNumber, int saveX,
                                 int saveY, float saveFNumber);

// The engine's last error message.
std::string lastError(const zeb_engine* engine);

// An engine with the default options for each test.
class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Sets `bgr` packed in `format` with `depth`.
    zeb_status setImage(const cv::Mat& bgr, const cv::Mat& depth, int format = ZEB_FORMAT_BGRA);
    zeb_engine* m_engine = nullptr;
};

}  // namespace zeb::test
