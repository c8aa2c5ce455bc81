// The YUV helpers against two peers: libyuv for the plane layouts and OpenCV's own 4:2:0 colour
// conversions, which decode a layout only when its bytes are where the layout puts them.
#include "zeb/yuv.h"

#include <android/log.h>
#include <gtest/gtest.h>
#include <libyuv.h>

#include <functional>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/mats.h"
#include "zeb/image_buf.h"

namespace {

using zeb::test::converted;
using zeb::test::LogCapture;
using zeb::test::sameBytes;

cv::Mat randomBgr(int width, int height, int channels = 3) {
    cv::Mat bgr(height, width, CV_8UC(channels));
    cv::RNG rng(width * 131 + height);
    rng.fill(bgr, cv::RNG::UNIFORM, 0, 256);
    return bgr;
}

std::vector<uint8_t> bytes(const cv::Mat& m) {
    cv::Mat c = m.isContinuous() ? m : m.clone();
    return std::vector<uint8_t>(c.data, c.data + c.total() * c.elemSize());
}

// A colour picture of w x h in OpenCV's packed YV12 and I420, with the plane pointers libyuv takes.
struct Frame {
    Frame(int w, int h) : width(w), height(h) {
        bgr = randomBgr(w, h);
        yv12 = converted(bgr, cv::COLOR_BGR2YUV_YV12);
        i420 = converted(bgr, cv::COLOR_BGR2YUV_I420);
    }
    size_t ySize() const { return static_cast<size_t>(width) * height; }
    size_t cSize() const { return ySize() / 4; }
    const uint8_t* y() const { return yv12.data; }
    const uint8_t* v() const { return yv12.data + ySize(); }
    const uint8_t* u() const { return yv12.data + ySize() + cSize(); }
    // libyuv's plane strides: the chroma planes of a packed frame are row-continuous.
    int cStride() const { return width / 2; }

    int width, height;
    cv::Mat bgr, yv12, i420;
};

// Sizes: the smallest, one with a single chroma row (h/2 odd), a width that is not a multiple of
// 4, and VGA.
class YuvLayout : public ::testing::TestWithParam<cv::Size> {
  protected:
    Frame frame{GetParam().width, GetParam().height};
};

INSTANTIATE_TEST_SUITE_P(Sizes, YuvLayout,
                         ::testing::Values(cv::Size(2, 2), cv::Size(6, 2), cv::Size(34, 10),
                                           cv::Size(640, 480)));

TEST_P(YuvLayout, SemiPlanarMatchesLibyuvAndDecodesLikeTheSource) {
    const int w = frame.width, h = frame.height;
    std::vector<uint8_t> expected21(frame.ySize() * 3 / 2), expected12(expected21.size());
    libyuv::I420ToNV21(frame.y(), w, frame.u(), frame.cStride(), frame.v(), frame.cStride(),
                       expected21.data(), w, expected21.data() + frame.ySize(), w, w, h);
    libyuv::I420ToNV12(frame.y(), w, frame.u(), frame.cStride(), frame.v(), frame.cStride(),
                       expected12.data(), w, expected12.data() + frame.ySize(), w, w, h);

    std::vector<uint8_t> raw21(expected21.size()), raw12(expected21.size());
    YV12toNV21(frame.yv12, raw21.data());
    YV12toNV12(frame.yv12, raw12.data());
    EXPECT_EQ(raw21, expected21);
    EXPECT_EQ(raw12, expected12);

    cv::Mat nv21, nv12;
    YV12toNV21(frame.yv12, nv21);
    YV12toNV12(frame.yv12, nv12);
    EXPECT_EQ(bytes(nv21), expected21);
    EXPECT_EQ(bytes(nv12), expected12);
    ASSERT_EQ(nv21.size(), frame.yv12.size());

    // OpenCV's NV21 and NV12 decoders see the same picture as its YV12 decoder.
    const cv::Mat fromYv12 = converted(frame.yv12, cv::COLOR_YUV2BGR_YV12);
    EXPECT_TRUE(sameBytes(converted(nv21, cv::COLOR_YUV2BGR_NV21), fromYv12));
    EXPECT_TRUE(sameBytes(converted(nv12, cv::COLOR_YUV2BGR_NV12), fromYv12));
}

TEST_P(YuvLayout, PlanarSplitAndMergeMatchOpenCvPlanes) {
    cv::Mat y, u, v;
    YUV_YV12Split(frame.yv12, y, u, v);
    const int cRows = frame.yv12.rows / 3;
    ASSERT_EQ(y.size(), cv::Size(frame.width, frame.height));
    ASSERT_EQ(u.size(), cv::Size(frame.width / 2, cRows));
    ASSERT_EQ(v.size(), u.size());

    // OpenCV's I420 of the same picture holds U first, then V.
    const uint8_t* i420 = frame.i420.data;
    const std::vector<uint8_t> i420U(i420 + frame.ySize(), i420 + frame.ySize() + frame.cSize());
    const std::vector<uint8_t> i420V(i420 + frame.ySize() + frame.cSize(),
                                     i420 + frame.ySize() + 2 * frame.cSize());
    EXPECT_EQ(bytes(y), std::vector<uint8_t>(i420, i420 + frame.ySize()));
    EXPECT_EQ(bytes(u), i420U);
    EXPECT_EQ(bytes(v), i420V);

    cv::Mat merged;
    YUV_YV12Merge(merged, y, u, v);
    EXPECT_TRUE(sameBytes(merged, frame.yv12));
}

TEST_P(YuvLayout, InterleavedChromaMatchesLibyuv) {
    const int cw = frame.width / 2, ch = frame.height / 2;
    cv::Mat u(ch, cw, CV_8UC1, const_cast<uint8_t*>(frame.u()));
    cv::Mat v(ch, cw, CV_8UC1, const_cast<uint8_t*>(frame.v()));
    cv::Mat uv;
    UVMergeSP(u, v, uv);
    cv::Mat expected(ch, 2 * cw, CV_8UC1);
    libyuv::MergeUVPlane(frame.u(), cw, frame.v(), cw, expected.data, 2 * cw, cw, ch);
    EXPECT_TRUE(sameBytes(uv, expected));

    cv::Mat first, second;
    UVSplitSP(uv, first, second);
    cv::Mat expectU(ch, cw, CV_8UC1), expectV(ch, cw, CV_8UC1);
    libyuv::SplitUVPlane(uv.data, 2 * cw, expectU.data, cw, expectV.data, cw, cw, ch);
    EXPECT_TRUE(sameBytes(first, expectU));
    EXPECT_TRUE(sameBytes(second, expectV));

    // Split then merge with the same outputs gives the interleaved plane back byte for byte.
    cv::Mat again;
    UVMergeSP(first, second, again);
    EXPECT_TRUE(sameBytes(again, uv));
}

TEST_P(YuvLayout, YuvMergeBuildsAnImageOpenCvDecodes) {
    cv::Mat nv21;
    YV12toNV21(frame.yv12, nv21);
    cv::Mat y = nv21.rowRange(0, frame.height).clone();
    cv::Mat vu = nv21.rowRange(frame.height, nv21.rows).clone();
    cv::Mat merged;
    YUVMerge(y, vu, merged);
    EXPECT_TRUE(sameBytes(merged, nv21));
}

TEST_P(YuvLayout, BgrConversionsMatchOpenCvAndLibyuv) {
    const int w = frame.width, h = frame.height;
    std::vector<uint8_t> nv21(frame.ySize() * 3 / 2), nv12(nv21.size());
    libyuv::I420ToNV21(frame.y(), w, frame.u(), frame.cStride(), frame.v(), frame.cStride(),
                       nv21.data(), w, nv21.data() + frame.ySize(), w, w, h);
    libyuv::I420ToNV12(frame.y(), w, frame.u(), frame.cStride(), frame.v(), frame.cStride(),
                       nv12.data(), w, nv12.data() + frame.ySize(), w, w, h);
    const struct {
        int format;
        std::vector<uint8_t> expected;
    } cases[] = {{ZEB_FORMAT_NV12, nv12},
                 {ZEB_FORMAT_NV21, nv21},
                 {ZEB_FORMAT_I420, bytes(frame.i420)},
                 {ZEB_FORMAT_YV12, bytes(frame.yv12)}};
    const cv::Mat decoded = converted(frame.yv12, cv::COLOR_YUV2BGR_YV12);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        cv::Mat image = frame.bgr.clone();
        ASSERT_EQ(BGRtoYUV(image, c.format), 0);
        EXPECT_EQ(image.type(), CV_8UC1);
        EXPECT_EQ(image.size(), cv::Size(w, h + h / 2));
        EXPECT_EQ(bytes(image), c.expected);
        ASSERT_EQ(YUVtoBGR(image, c.format), 0);
        EXPECT_TRUE(sameBytes(image, decoded));
    }
    // Four channels in are converted as their colour.
    cv::Mat bgra = converted(frame.bgr, cv::COLOR_BGR2BGRA);
    ASSERT_EQ(BGRtoYUV(bgra, ZEB_FORMAT_NV21), 0);
    EXPECT_EQ(bytes(bgra), nv21);
}

TEST(Yuv, SmallLayoutsByHand) {
    // 4 x 4 picture: luma 0..15, V plane 16..19, U plane 20..23.
    cv::Mat yv12(6, 4, CV_8UC1);
    for (int i = 0; i < 24; ++i) yv12.data[i] = static_cast<uint8_t>(i);
    cv::Mat y, u, v;
    YUV_YV12Split(yv12, y, u, v);
    EXPECT_EQ(bytes(v), (std::vector<uint8_t>{16, 17, 18, 19}));
    EXPECT_EQ(bytes(u), (std::vector<uint8_t>{20, 21, 22, 23}));

    yv12.rowRange(4, 5).setTo(10);  // V
    yv12.rowRange(5, 6).setTo(20);  // U
    std::vector<uint8_t> nv(24);
    YV12toNV21(yv12, nv.data());
    EXPECT_EQ(std::vector<uint8_t>(nv.begin() + 16, nv.end()),
              (std::vector<uint8_t>{10, 20, 10, 20, 10, 20, 10, 20}));
    YV12toNV12(yv12, nv.data());
    EXPECT_EQ(std::vector<uint8_t>(nv.begin() + 16, nv.end()),
              (std::vector<uint8_t>{20, 10, 20, 10, 20, 10, 20, 10}));
}

TEST(Yuv, RegionsAndOutputsThatAreTheInput) {
    Frame frame(64, 32);
    // A region of a wider matrix is not continuous; its bytes are read row by row.
    cv::Mat wide(frame.yv12.rows, frame.yv12.cols + 8, CV_8UC1, cv::Scalar(0));
    frame.yv12.copyTo(wide.colRange(4, 4 + frame.yv12.cols));
    cv::Mat region = wide.colRange(4, 4 + frame.yv12.cols);
    ASSERT_FALSE(region.isContinuous());
    cv::Mat expected, fromRegion;
    YV12toNV21(frame.yv12, expected);
    YV12toNV21(region, fromRegion);
    EXPECT_TRUE(sameBytes(fromRegion, expected));

    // A region output of the right size is written in place.
    cv::Mat target(expected.rows, expected.cols + 6, CV_8UC1, cv::Scalar(9));
    cv::Mat targetRegion = target.colRange(3, 3 + expected.cols);
    YV12toNV21(frame.yv12, targetRegion);
    EXPECT_TRUE(sameBytes(target.colRange(3, 3 + expected.cols), expected));
    EXPECT_EQ(target.at<uint8_t>(0, 0), 9);

    // The input as its own output: the chroma still comes from the original planes.
    cv::Mat inPlace = frame.yv12.clone();
    YV12toNV21(inPlace, inPlace);
    EXPECT_TRUE(sameBytes(inPlace, expected));
}

TEST(Yuv, UnsupportedCodesAndEmptyInput) {
    LogCapture log;
    cv::Mat image = randomBgr(4, 4);
    const cv::Mat before = image.clone();
    EXPECT_EQ(YUVtoBGR(image, ZEB_FORMAT_BGRA), -1);
    EXPECT_EQ(BGRtoYUV(image, ZEB_FORMAT_BGRA), -1);
    EXPECT_EQ(log.count("Invalid color format, yuv420 only!"), 2) << log.dump();
    EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, "zeb_libs", "Invalid color format, yuv420 only!"));
    EXPECT_TRUE(sameBytes(image, before));

    cv::Mat bgr = randomBgr(640, 480);
    ASSERT_EQ(BGRtoYUV(bgr, ZEB_FORMAT_NV21), 0);
    EXPECT_EQ(bgr.size(), cv::Size(640, 720));
    EXPECT_EQ(bgr.type(), CV_8UC1);

    log.clear();
    cv::Mat empty, out(2, 2, CV_8UC1, cv::Scalar(5));
    const uint8_t* outData = out.data;
    YV12toNV21(empty, out);
    YV12toNV12(empty, out);
    EXPECT_EQ(log.count("Null input yuv mat!"), 2) << log.dump();
    EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, "zeb_libs", "Null input yuv mat!"));
    EXPECT_EQ(out.data, outData);
    EXPECT_EQ(cv::countNonZero(out != 5), 0);
}

// Inputs that do not fit the 4:2:0 layout: an error line and outputs left exactly as they were.
struct Refusal {
    const char* name;
    std::function<void(cv::Mat&, cv::Mat&, cv::Mat&, uint8_t*)> call;  // three outputs, a buffer
    std::string message;
};

cv::Mat plane(int rows, int cols, int type = CV_8UC1) {
    return cv::Mat(rows, cols, type, cv::Scalar(1));
}

std::string misfit(const char* function, const char* operand, int rows, int cols, int type = 0) {
    return std::string(function) + ": " + operand + " mat " + std::to_string(rows) + " x " +
           std::to_string(cols) + " (type " + std::to_string(type) +
           ") does not fit the 4:2:0 layout!";
}

class YuvRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(YuvRefusal, LogsAndLeavesOutputsUntouched) {
    const Refusal& c = GetParam();
    cv::Mat a = plane(2, 2), b = plane(2, 2), d = plane(2, 2);
    a.setTo(11);
    b.setTo(12);
    d.setTo(13);
    const uint8_t *aData = a.data, *bData = b.data, *dData = d.data;
    std::vector<uint8_t> buffer(64, 0xEE);
    LogCapture log;
    c.call(a, b, d, buffer.data());
    EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, "zeb_libs", c.message)) << log.dump();
    EXPECT_EQ(log.lines().size(), 1u) << log.dump();
    EXPECT_EQ(a.data, aData);
    EXPECT_EQ(b.data, bData);
    EXPECT_EQ(d.data, dData);
    EXPECT_EQ(a.size(), cv::Size(2, 2));
    EXPECT_EQ(cv::countNonZero(a != 11) + cv::countNonZero(b != 12) + cv::countNonZero(d != 13), 0);
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xEE));
}

INSTANTIATE_TEST_SUITE_P(Cases, YuvRefusal,
                         ::testing::
                             Values(Refusal{"SplitRowsNotMultipleOf3",
                                            [](cv::Mat& a, cv::Mat& b, cv::Mat& c, uint8_t*) {
                                                cv::Mat in = plane(7, 4);
                                                YUV_YV12Split(in, a, b, c);
                                            },
                                            misfit("YUV_YV12Split", "yuv", 7, 4)},
                                    Refusal{"SplitOddWidth",
                                            [](cv::Mat& a, cv::Mat& b, cv::Mat& c, uint8_t*) {
                                                cv::Mat in = plane(6, 5);
                                                YUV_YV12Split(in, a, b, c);
                                            },
                                            misfit("YUV_YV12Split", "yuv", 6, 5)},
                                    Refusal{"SplitSixteenBit",
                                            [](cv::Mat& a, cv::Mat& b, cv::Mat& c, uint8_t*) {
                                                cv::Mat in = plane(6, 4, CV_16UC1);
                                                YUV_YV12Split(in, a, b, c);
                                            },
                                            misfit("YUV_YV12Split", "yuv", 6, 4, CV_16UC1)},
                                    Refusal{"SplitThreeChannels",
                                            [](cv::Mat& a, cv::Mat& b, cv::Mat& c, uint8_t*) {
                                                cv::Mat in = plane(6, 4, CV_8UC3);
                                                YUV_YV12Split(in, a, b, c);
                                            },
                                            misfit("YUV_YV12Split", "yuv", 6, 4, CV_8UC3)},
                                    Refusal{"MergeOddLumaRows",
                                            [](cv::Mat& a, cv::Mat&, cv::Mat&, uint8_t*) {
                                                cv::Mat y = plane(3, 4), u = plane(1, 2),
                                                        v = plane(1, 2);
                                                YUV_YV12Merge(a, y, u, v);
                                            },
                                            misfit("YUV_YV12Merge", "y", 3, 4)},
                                    Refusal{"MergeUTooLarge",
                                            [](cv::Mat& a, cv::Mat&, cv::Mat&, uint8_t*) {
                                                cv::Mat y = plane(4, 4), u = plane(4, 4),
                                                        v = plane(4, 4);
                                                YUV_YV12Merge(a, y, u, v);
                                            },
                                            misfit("YUV_YV12Merge", "u", 4, 4)},
                                    Refusal{"MergeVTooSmall",
                                            [](cv::Mat& a, cv::Mat&, cv::Mat&, uint8_t*) {
                                                cv::Mat y = plane(4, 4), u = plane(2, 2),
                                                        v = plane(1, 2);
                                                YUV_YV12Merge(a, y, u, v);
                                            },
                                            misfit("YUV_YV12Merge", "v", 1, 2)},
                                    Refusal{"UVSplitOddWidth",
                                            [](cv::Mat& a, cv::Mat& b, cv::Mat&, uint8_t*) {
                                                cv::Mat uv = plane(2, 5);
                                                UVSplitSP(uv, a, b);
                                            },
                                            misfit("UVSplitSP", "uv", 2, 5)},
                                    Refusal{"UVMergeSecondTooSmall",
                                            [](cv::Mat&, cv::Mat&, cv::Mat& c, uint8_t*) {
                                                cv::Mat first = plane(2, 4), second = plane(2, 3);
                                                UVMergeSP(first, second, c);
                                            },
                                            misfit("UVMergeSP", "second", 2, 3)},
                                    Refusal{"UVMergeEmptyFirst",
                                            [](cv::Mat&, cv::Mat&, cv::Mat& c, uint8_t*) {
                                                cv::Mat first, second = plane(2, 3);
                                                UVMergeSP(first, second, c);
                                            },
                                            misfit("UVMergeSP", "first", 0, 0)},
                                    Refusal{"YuvMergeChromaTooSmall",
                                            [](cv::Mat&, cv::Mat&, cv::Mat& c, uint8_t*) {
                                                cv::Mat y = plane(4, 4), uv = plane(1, 4);
                                                YUVMerge(y, uv, c);
                                            },
                                            misfit("YUVMerge", "uv", 1, 4)},
                                    Refusal{"RawNV21RowsNotMultipleOf3",
                                            [](cv::Mat&, cv::Mat&, cv::Mat&, uint8_t* buffer) {
                                                cv::Mat in = plane(4, 4);
                                                YV12toNV21(in, buffer);
                                            },
                                            misfit("YV12toNV21", "yv12", 4, 4)},
                                    Refusal{"RawNV12NullBuffer",
                                            [](cv::Mat&, cv::Mat&, cv::Mat&, uint8_t*) {
                                                cv::Mat in = plane(6, 4);
                                                YV12toNV12(in, nullptr);
                                            },
                                            "YV12toNV12: null output buffer!"},
                                    Refusal{"MatNV21OddWidth",
                                            [](cv::Mat& a, cv::Mat&, cv::Mat&, uint8_t*) {
                                                cv::Mat in = plane(6, 3);
                                                YV12toNV21(in, a);
                                            },
                                            misfit("YV12toNV21", "yv12", 6, 3)},
                                    Refusal{"MatNV12RowsNotMultipleOf3",
                                            [](cv::Mat& a, cv::Mat&, cv::Mat&, uint8_t*) {
                                                cv::Mat in = plane(5, 4);
                                                YV12toNV12(in, a);
                                            },
                                            misfit("YV12toNV12", "yv12", 5, 4)},
                                    Refusal{"ToBgrRowsNotMultipleOf3",
                                            [](cv::Mat& a, cv::Mat&, cv::Mat&, uint8_t*) {
                                                cv::Mat in =
                                                    a;  // a 2 x 2 plane is no packed 4:2:0 image
                                                EXPECT_EQ(YUVtoBGR(in, ZEB_FORMAT_NV21), -1);
                                                EXPECT_EQ(in.data, a.data);
                                            },
                                            misfit("YUVtoBGR", "yuv", 2, 2)},
                                    Refusal{"FromBgrOddSize",
                                            [](cv::Mat&, cv::Mat&, cv::Mat&, uint8_t*) {
                                                cv::Mat bgr = plane(3, 4, CV_8UC3);
                                                const uint8_t* data = bgr.data;
                                                EXPECT_EQ(BGRtoYUV(bgr, ZEB_FORMAT_YV12), -1);
                                                EXPECT_EQ(bgr.data, data);
                                            },
                                            "BGRtoYUV: image 3 x 4 (type 16) is not an even-sized "
                                            "8-bit BGR(A) image!"},
                                    Refusal{"FromBgrGrey",
                                            [](cv::Mat&, cv::Mat&, cv::Mat&, uint8_t*) {
                                                cv::Mat grey = plane(4, 4);
                                                EXPECT_EQ(BGRtoYUV(grey, ZEB_FORMAT_I420), -1);
                                            },
                                            "BGRtoYUV: image 4 x 4 (type 0) is not an even-sized "
                                            "8-bit BGR(A) image!"}),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
