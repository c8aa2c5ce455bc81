#include "engine_fixture.h"

#include "zeb/refocus.h"

namespace zeb::test {

PackedImage::PackedImage(const cv::Mat& bgr, int format) : bytes(encode(bgr, format)) {
    EXPECT_EQ(zeb_image_init_packed(format, bgr.cols, bgr.rows, bytes.data(), bytes.size(), &image),
              ZEB_OK);
}

PackedImage::PackedImage(const cv::Mat& depth) {
    const cv::Mat continuous = depth.isContinuous() ? depth : depth.clone();
    bytes.assign(continuous.datastart, continuous.dataend);
    EXPECT_EQ(zeb_image_init_packed(ZEB_FORMAT_GRAY, depth.cols, depth.rows, bytes.data(),
                                    bytes.size(), &image),
              ZEB_OK);
}

OutputImage::OutputImage(int format, cv::Size size) {
    EXPECT_EQ(zeb_image_init_layout(format, size.width, size.height, &image), ZEB_OK);
    size_t total = 0;
    for (const zeb_plane& plane : image.planes) total += plane.size;
    bytes.assign(total, 0xA5);
    uint8_t* next = bytes.data();
    for (zeb_plane& plane : image.planes) {
        if (plane.size == 0) continue;
        plane.data = next;
        next += plane.size;
    }
}

Pictures recordInterfacePictures(const Photo& photo, int x, int y, float fNumber, int saveX,
                                 int saveY, float saveFNumber) {
    const cv::Size size = photo.bgr.size();
    Pictures pictures;
    if (zeb_refocus_init() != 0) return pictures;
    std::vector<uint8_t> src = encode(photo.bgr, ZEB_FORMAT_BGRA);
    cv::Mat depth = photo.depth.clone();
    zeb_img_buf srcRec = record(src, size.width, size.height, ZEB_FORMAT_BGRA);
    zeb_img_buf depthRec{depth.ptr(), depth.cols, depth.rows, ZEB_FORMAT_GRAY};
    OutputBuffer nv21(zeb_buffer_bytes(ZEB_FORMAT_NV21, size.width, size.height), ZEB_FORMAT_NV21);
    std::vector<uint8_t> large = encode(photo.bgr, ZEB_FORMAT_RGBA);
    zeb_img_buf largeRec = record(large, size.width, size.height, ZEB_FORMAT_RGBA);
    OutputBuffer bgra(zeb_buffer_bytes(ZEB_FORMAT_BGRA, size.width, size.height), ZEB_FORMAT_BGRA);
    if (zeb_refocus_setRefocusImage(&srcRec, &depthRec) == 0 &&
        zeb_refocus_doRefocus(x, y, fNumber, nv21.record()) == 0 &&
        zeb_refocus_saveRefocus(&largeRec, saveX, saveY, saveFNumber, bgra.record()) == 0) {
        pictures.preview.assign(nv21.data(), nv21.data() + nv21.capacity());
        pictures.save.assign(bgra.data(), bgra.data() + bgra.capacity());
    }
    zeb_refocus_uninit();
    return pictures;
}

std::string lastError(const zeb_engine* engine) {
    const size_t length = zeb_engine_get_last_error(engine, nullptr, 0);
    std::string text(length + 1, '\0');
    zeb_engine_get_last_error(engine, text.data(), text.size());
    text.resize(length);
    return text;
}

void EngineTest::SetUp() { ASSERT_EQ(zeb_engine_create(nullptr, &m_engine), ZEB_OK); }

void EngineTest::TearDown() { zeb_engine_destroy(m_engine); }

zeb_status EngineTest::setImage(const cv::Mat& bgr, const cv::Mat& depth, int format) {
    PackedImage photo(bgr, format);
    PackedImage map(depth);
    return zeb_engine_set_image(m_engine, &photo.image, &map.image);
}

}  // namespace zeb::test
