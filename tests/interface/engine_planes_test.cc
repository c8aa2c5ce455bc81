// Images described by strided planes, as cameras deliver them and as applications allocate them:
// the same samples in any layout give the same picture, renders write every layout exactly, and a
// plane smaller than its description is refused before a byte moves. Every plane ends at a guard
// page, so a read or write past one faults.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "strided_planes.h"

namespace zeb::test {
namespace {

constexpr int kX = 640, kY = 500;
constexpr float kFNumber = 2.0f;

class EnginePlanes : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        const Photo& photo = aloe();
        m_size = photo.bgr.size();
        m_yuv = toYuv420(photo.bgr);
        m_depth = std::make_unique<PackedImage>(photo.depth);
    }

    zeb_status setPhoto(const zeb_image& photo) {
        return zeb_engine_set_image(m_engine, &photo, &m_depth->image);
    }

    // The preview at the fixed point into a packed layout of `format`.
    std::vector<uint8_t> preview(int format) {
        OutputImage out(format, m_size);
        EXPECT_EQ(zeb_engine_render_preview(m_engine, kX, kY, kFNumber, &out.image), ZEB_OK)
            << lastError(m_engine);
        return out.bytes;
    }

    // The preview of the photograph handed over as packed NV21.
    std::vector<uint8_t> packedNv21Preview(int format) {
        PackedImage nv21(aloe().bgr, ZEB_FORMAT_NV21);
        EXPECT_EQ(setPhoto(nv21.image), ZEB_OK);
        return preview(format);
    }

    cv::Size m_size;
    Yuv420 m_yuv;
    std::unique_ptr<PackedImage> m_depth;
};

std::vector<uint8_t> packed(const Yuv420& yuv) {
    std::vector<uint8_t> bytes(yuv.y);
    bytes.insert(bytes.end(), yuv.u.begin(), yuv.u.end());
    bytes.insert(bytes.end(), yuv.v.begin(), yuv.v.end());
    return bytes;
}

const Layout kYuvLayouts[] = {
    {"NV21, rows padded", ZEB_FORMAT_NV21, 16, 8},
    {"I420, odd strides", ZEB_FORMAT_I420, 3, 5},
    {"YV12, rows padded", ZEB_FORMAT_YV12, 64, 32},
    {"YUV_420_888 planar, tight", ZEB_FORMAT_YUV_420_888, 0, 0, 1},
    {"YUV_420_888 planar, odd strides", ZEB_FORMAT_YUV_420_888, 7, 3, 1},
    {"YUV_420_888 V,U interleaved, tight", ZEB_FORMAT_YUV_420_888, 0, 0, 2, true},
    {"YUV_420_888 V,U interleaved, rows padded", ZEB_FORMAT_YUV_420_888, 32, 32, 2, true},
    {"YUV_420_888 U,V interleaved, odd strides", ZEB_FORMAT_YUV_420_888, 5, 1, 2, false},
};

TEST_F(EnginePlanes, StridedSourcesGiveThePictureOfPackedNv21) {
    const std::vector<uint8_t> reference = packedNv21Preview(ZEB_FORMAT_I420);
    std::vector<Layout> layouts(std::begin(kYuvLayouts), std::end(kYuvLayouts));
    // A source may also keep U and V apart at pixel stride 2 (an output cannot, see below).
    layouts.push_back({"YUV_420_888 U and V apart at pixel stride 2", ZEB_FORMAT_YUV_420_888, 3, 9,
                       2, false, true});
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        StridedImage photo(layout, m_size.width, m_size.height);
        photo.write(m_yuv);
        ASSERT_EQ(setPhoto(photo.image()), ZEB_OK) << lastError(m_engine);
        EXPECT_TRUE(preview(ZEB_FORMAT_I420) == reference);
    }
}

TEST_F(EnginePlanes, AStridedRgbaSourceGivesThePictureOfThePackedOne) {
    PackedImage rgba(aloe().bgr, ZEB_FORMAT_RGBA);
    ASSERT_EQ(setPhoto(rgba.image), ZEB_OK);
    const std::vector<uint8_t> reference = preview(ZEB_FORMAT_BGRA);
    StridedImage photo({"RGBA, rows padded", ZEB_FORMAT_RGBA, 12, 0}, m_size.width, m_size.height);
    photo.write(rgba.bytes);
    ASSERT_EQ(setPhoto(photo.image()), ZEB_OK) << lastError(m_engine);
    EXPECT_TRUE(preview(ZEB_FORMAT_BGRA) == reference);
}

// libyuv reads every output layout back into packed planes: the samples of the packed render,
// and no byte of row padding written.
TEST_F(EnginePlanes, RendersFillStridedOutputsExactly) {
    const std::vector<uint8_t> reference = packedNv21Preview(ZEB_FORMAT_I420);
    for (const Layout& layout : kYuvLayouts) {
        SCOPED_TRACE(layout.name);
        StridedImage out(layout, m_size.width, m_size.height);
        ASSERT_EQ(zeb_engine_render_preview(m_engine, kX, kY, kFNumber, &out.image()), ZEB_OK)
            << lastError(m_engine);
        EXPECT_TRUE(packed(out.read()) == reference);
        EXPECT_TRUE(out.paddingIntact());
    }
    const std::vector<uint8_t> bgra = preview(ZEB_FORMAT_BGRA);
    StridedImage out({"BGRA, rows padded", ZEB_FORMAT_BGRA, 20, 0}, m_size.width, m_size.height);
    ASSERT_EQ(zeb_engine_render_preview(m_engine, kX, kY, kFNumber, &out.image()), ZEB_OK);
    EXPECT_TRUE(out.readPacked() == bgra);
    EXPECT_TRUE(out.paddingIntact());
}

// Each plane one byte short of what its description covers, and strides that cannot hold a row:
// refused with the plane's name, the photograph and the outputs untouched.
TEST_F(EnginePlanes, EveryPlaneIsCheckedAgainstItsSize) {
    const std::vector<uint8_t> reference = packedNv21Preview(ZEB_FORMAT_I420);
    const Layout layouts[] = {
        kYuvLayouts[0],
        kYuvLayouts[1],
        kYuvLayouts[4],
        kYuvLayouts[6],
        {"BGRA, rows padded", ZEB_FORMAT_BGRA, 20, 0},
    };
    for (const Layout& layout : layouts) {
        StridedImage image(layout, m_size.width, m_size.height);
        const int planes = layout.format == ZEB_FORMAT_BGRA   ? 1
                           : layout.format == ZEB_FORMAT_NV21 ? 2
                                                              : 3;
        for (int p = 0; p < planes; ++p) {
            SCOPED_TRACE(layout.name + ", plane " + std::to_string(p));
            zeb_image shorter = image.image();
            const size_t needed = shorter.planes[p].size;
            shorter.planes[p].size = needed - 1;
            const std::string tail = " plane " + std::to_string(p) + " holds " +
                                     std::to_string(needed - 1) + " bytes, it needs " +
                                     std::to_string(needed) + "!";
            if (layout.format != ZEB_FORMAT_BGRA) {
                EXPECT_EQ(setPhoto(shorter), ZEB_ERROR_INVALID_ARGUMENT);
                EXPECT_EQ(lastError(m_engine), "source" + tail);
            }
            EXPECT_EQ(zeb_engine_render_preview(m_engine, kX, kY, kFNumber, &shorter),
                      ZEB_ERROR_OUTPUT_TOO_SMALL);
            EXPECT_EQ(lastError(m_engine), "output" + tail);
            EXPECT_TRUE(image.untouched());
        }
    }

    StridedImage planar(kYuvLayouts[4], m_size.width, m_size.height);
    StridedImage interleaved(kYuvLayouts[6], m_size.width, m_size.height);
    zeb_image narrowRows = planar.image();
    narrowRows.planes[0].row_stride = m_size.width - 1;
    zeb_image pixelStride3 = planar.image();
    pixelStride3.planes[1].pixel_stride = pixelStride3.planes[2].pixel_stride = 3;
    zeb_image mixed = interleaved.image();
    mixed.planes[1].pixel_stride = 1;
    zeb_image noV = planar.image();
    noV.planes[2].data = nullptr;
    zeb_image negative = planar.image();
    negative.planes[1].row_stride = -negative.planes[1].row_stride;
    const std::string samples =
        std::to_string(m_size.width / 2) + " x " + std::to_string(m_size.height / 2) + " samples!";
    const std::pair<const zeb_image*, std::string> refused[] = {
        {&narrowRows,
         " plane 0: row stride 1279 and pixel stride 1 do not hold 1280 x 1108 "
         "samples!"},
        {&pixelStride3, " plane 1: row stride 643 and pixel stride 3 do not hold " + samples},
        {&mixed, " chroma planes need one pixel stride, not 1 and 2!"},
        {&noV, " plane 2 is null!"},
        {&negative, " plane 1: row stride -643 and pixel stride 1 do not hold " + samples},
    };
    for (const auto& [image, tail] : refused) {
        EXPECT_EQ(setPhoto(*image), ZEB_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(lastError(m_engine), "source" + tail);
        EXPECT_EQ(zeb_engine_render_preview(m_engine, kX, kY, kFNumber, image),
                  ZEB_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(lastError(m_engine), "output" + tail);
    }
    EXPECT_TRUE(planar.untouched());
    EXPECT_TRUE(interleaved.untouched());
    // Chroma planes of pixel stride 2 that do not share their bytes cannot be written.
    StridedImage apart({"U and V apart", ZEB_FORMAT_YUV_420_888, 0, 0, 2, false, true},
                       m_size.width, m_size.height);
    EXPECT_EQ(zeb_engine_render_preview(m_engine, kX, kY, kFNumber, &apart.image()),
              ZEB_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastError(m_engine), "output chroma planes of pixel stride 2 must be interleaved!");
    EXPECT_TRUE(apart.untouched());
    // None of the refusals changed the photograph.
    EXPECT_TRUE(preview(ZEB_FORMAT_I420) == reference);
}

}  // namespace
}  // namespace zeb::test
