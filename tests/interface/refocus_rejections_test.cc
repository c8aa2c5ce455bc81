// Every refusal of the refocus interface: the error line, -1, and an engine still usable after.
#include <android/log.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <opencv2/imgproc.hpp>

#include "refocus_fixture.h"
#include "support/guarded_buffer.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "zeb/refocus.h"

namespace zeb::test {
namespace {

constexpr char kTag[] = "zeb_refocus";

// A small photograph with its depth map, in BGRA, and records over them.
struct Inputs {
    cv::Mat bgr;
    cv::Mat depth;
    std::vector<uint8_t> src;
    zeb_img_buf srcRec;
    zeb_img_buf depthRec;

    Inputs(cv::Size size = {160, 120}, cv::Size depthSize = {40, 30}) {
        bgr = cv::Mat(size, CV_8UC3);
        cv::randu(bgr, 0, 255);
        depth = cv::Mat(depthSize, CV_8UC1);
        cv::randu(depth, 0, 255);
        src = encode(bgr, ZEB_FORMAT_BGRA);
        srcRec = record(src, size.width, size.height, ZEB_FORMAT_BGRA);
        depthRec = zeb_img_buf{depth.ptr(), depth.cols, depth.rows, ZEB_FORMAT_GRAY};
    }
};

class RefocusRejections : public RefocusTest {
  protected:
    // Runs `call`, expects -1 and exactly `message` among the error lines of the interface.
    void expectRefused(const std::function<int()>& call, const std::string& message) {
        LogCapture log;
        EXPECT_EQ(call(), -1);
        EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, kTag, message)) << log.dump();
    }

    // The refusals the library adds to the interface's own have no fixed wording: runs `call`,
    // expects -1 and an error line of the interface that names `cue`, the values or the call it
    // refuses.
    void expectRefusedNaming(const std::function<int()>& call, const std::string& cue) {
        LogCapture log;
        EXPECT_EQ(call(), -1);
        EXPECT_TRUE(hasLineNaming(log, cue)) << cue << "\n" << log.dump();
    }

    static bool hasLineNaming(const LogCapture& log, const std::string& cue) {
        for (const LogLine& line : log.lines()) {
            if (line.priority == ANDROID_LOG_ERROR && line.tag == kTag &&
                line.text.find(cue) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // The engine renders as before.
    void expectUsable(Inputs& in) {
        OutputBuffer out(zeb_buffer_bytes(ZEB_FORMAT_BGRA, in.bgr.cols, in.bgr.rows),
                         ZEB_FORMAT_BGRA);
        EXPECT_EQ(zeb_refocus_doRefocus(10, 10, 2.0f, out.record()), 0);
        EXPECT_EQ(out.record()->width, in.bgr.cols);
    }
};

TEST_F(RefocusRejections, BadRecordsInTheirOrder) {
    Inputs in;
    zeb_img_buf noData = in.srcRec;
    noData.data = nullptr;
    zeb_img_buf zeroWidth = in.srcRec;
    zeroWidth.width = 0;
    zeb_img_buf negativeHeight = in.depthRec;
    negativeHeight.height = -3;
    zeb_img_buf depth17 = in.depthRec;
    depth17.format = ZEB_FORMAT_RGB;
    zeb_img_buf src25 = in.srcRec;
    src25.format = 25;
    zeb_img_buf src21 = in.srcRec;
    src21.format = ZEB_FORMAT_NV12;
    zeb_img_buf src18 = in.srcRec;
    src18.format = ZEB_FORMAT_BGR;

    const std::string badSource = "source buffer is null or width& height is invalid!";
    const std::string badDepth = "depth buffer is null or width&height is invalid!";
    const std::string badFormats = "source or depth data format is invalid!";
    struct Case {
        const zeb_img_buf* src;
        const zeb_img_buf* depth;
        std::string message;
    } cases[] = {
        {nullptr, &in.depthRec, badSource},
        {&noData, &in.depthRec, badSource},
        {&zeroWidth, &negativeHeight, badSource},
        {&in.srcRec, nullptr, badDepth},
        {&in.srcRec, &negativeHeight, badDepth},
        {&in.srcRec, &depth17, badFormats},
        {&src25, &in.depthRec, badFormats},
        {&src21, &in.depthRec, "source data format is invalid!"},
        {&src18, &in.depthRec, "source data format is invalid!"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(zeb_refocus_setRefocusImage(c.src, c.depth), -1) << c.message;
        EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, kTag, c.message)) << log.dump();
        EXPECT_EQ(log.count(badDepth), c.message == badDepth ? 1 : 0) << "only one message";
    }
}

TEST_F(RefocusRejections, CallsBeforeTheirPreconditions) {
    Inputs in;
    OutputBuffer out(zeb_buffer_bytes(ZEB_FORMAT_BGRA, 160, 120), ZEB_FORMAT_BGRA);
    expectRefusedNaming([&] { return zeb_refocus_doRefocus(1, 1, 2.0f, out.record()); },
                        "doRefocus");
    expectRefusedNaming(
        [&] { return zeb_refocus_saveRefocus(&in.srcRec, 1, 1, 2.0f, out.record()); },
        "saveRefocus");
    zeb_refocus_uninit();
    expectRefusedNaming([&] { return zeb_refocus_setRefocusImage(&in.srcRec, &in.depthRec); },
                        "setRefocusImage");
    expectRefusedNaming([&] { return zeb_refocus_doRefocus(1, 1, 2.0f, out.record()); },
                        "doRefocus");
    EXPECT_TRUE(out.untouched());
}

TEST_F(RefocusRejections, DepthMapsOutsideTheEnginesLimits) {
    Inputs tiny({160, 120}, {3, 8});
    expectRefusedNaming([&] { return zeb_refocus_setRefocusImage(&tiny.srcRec, &tiny.depthRec); },
                        "3 x 8");

    // Blur buffers for 256 x 256 take 4 * 256 * 256 bytes: a bordered working image of
    // 147 x 147 pixels of 12 bytes, so a depth map of 117 x 117.
    // Sizes whose 12 * (w + 30) * (h + 30) wraps in 64 bits: refused, the image kept.
    Inputs in;
    ASSERT_EQ(zeb_refocus_setRefocusImage(&in.srcRec, &in.depthRec), 0);
    zeb_img_buf absurd = in.depthRec;
    absurd.width = absurd.height = 2147483618;
    expectRefusedNaming([&] { return zeb_refocus_setRefocusImage(&in.srcRec, &absurd); },
                        "2147483618 x 2147483618");
    expectUsable(in);

    ASSERT_EQ(zeb_refocus_init(256, 256), 0);
    Inputs fits({468, 468}, {117, 117});
    Inputs large({472, 472}, {118, 118});
    expectRefusedNaming([&] { return zeb_refocus_setRefocusImage(&large.srcRec, &large.depthRec); },
                        "118 x 118");
    ASSERT_EQ(zeb_refocus_setRefocusImage(&fits.srcRec, &fits.depthRec), 0);
    expectUsable(fits);
}

TEST_F(RefocusRejections, InitSizesThatCannotHoldTheSmallestDepthMap) {
    // Buffers of 4 * W * H bytes hold a bordered 4 x 4 map from W * H = 3 * 34 * 34 on.
    const std::pair<int, int> refused[] = {{1, 1}, {3, 3}, {4, 4}, {67, 51}};
    for (auto [w, h] : refused) {
        LogCapture log;
        EXPECT_EQ(zeb_refocus_init(w, h), -1);
        EXPECT_TRUE(hasLineNaming(log, std::to_string(w) + " x " + std::to_string(h)))
            << log.dump();
        EXPECT_TRUE(log.has(ANDROID_LOG_ERROR, kTag, "failed to init refocus environment!"));
    }
    ASSERT_EQ(zeb_refocus_init(68, 51), 0);
    Inputs smallest({16, 16}, {4, 4});
    ASSERT_EQ(zeb_refocus_setRefocusImage(&smallest.srcRec, &smallest.depthRec), 0);
    OutputBuffer out(zeb_buffer_bytes(ZEB_FORMAT_BGRA, 16, 16), ZEB_FORMAT_BGRA);
    EXPECT_EQ(zeb_refocus_doRefocus(8, 8, 1.0f, out.record()), 0);
    EXPECT_TRUE(out.guardsIntact());
}

TEST_F(RefocusRejections, RenderArgumentsOutsideTheRendersLimits) {
    Inputs in;
    ASSERT_EQ(zeb_refocus_setRefocusImage(&in.srcRec, &in.depthRec), 0);
    OutputBuffer out(zeb_buffer_bytes(ZEB_FORMAT_BGRA, 160, 120), ZEB_FORMAT_BGRA);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float f : {nan, inf, -inf, 0.875f, 0.5f, 0.0f, -2.0f}) {
        char value[32];
        std::snprintf(value, sizeof(value), "%f", f);
        expectRefusedNaming([&] { return zeb_refocus_doRefocus(10, 10, f, out.record()); }, value);
        expectRefusedNaming(
            [&] { return zeb_refocus_saveRefocus(&in.srcRec, 10, 10, f, out.record()); }, value);
    }
    // Scaled by 30 / 120, the point must land inside the 40 x 30 depth map, before the render
    // truncates it: -3 scales to -0.75, outside although it truncates to 0.
    const std::pair<int, int> outside[] = {{160, 10},  {10, 120},    {-4, 10},
                                           {-1, 0},    {-3, -3},     {-3, 10},
                                           {10, -400}, {1 << 30, 0}, {INT32_MAX, INT32_MIN}};
    for (auto [x, y] : outside) {
        const std::string point = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
        expectRefusedNaming([&] { return zeb_refocus_doRefocus(x, y, 2.0f, out.record()); }, point);
        expectRefusedNaming(
            [&] { return zeb_refocus_saveRefocus(&in.srcRec, x, y, 2.0f, out.record()); }, point);
        EXPECT_TRUE(out.untouched());
    }
    // The first and the last pixel of the photograph are inside.
    EXPECT_EQ(zeb_refocus_doRefocus(159, 119, 2.0f, out.record()), 0);
    EXPECT_EQ(zeb_refocus_doRefocus(0, 0, 2.0f, out.record()), 0);
    expectRefusedNaming([&] { return zeb_refocus_doRefocus(10, 10, 2.0f, nullptr); }, "");
    EXPECT_EQ(out.record()->width, 160);
    expectUsable(in);
}

TEST_F(RefocusRejections, OddSizesForTheYuvLayouts) {
    Inputs odd({161, 120}, {40, 30});
    std::vector<uint8_t> yuv(161 * 120 * 2, 128);
    zeb_img_buf nv21 = record(yuv, 161, 120, ZEB_FORMAT_NV21);
    expectRefusedNaming([&] { return zeb_refocus_setRefocusImage(&nv21, &odd.depthRec); },
                        "161 x 120");

    ASSERT_EQ(zeb_refocus_setRefocusImage(&odd.srcRec, &odd.depthRec), 0);
    for (int format : {int(ZEB_FORMAT_NV21), int(ZEB_FORMAT_I420), int(ZEB_FORMAT_YV12)}) {
        OutputBuffer out(161 * 120 * 2, format);
        expectRefusedNaming([&] { return zeb_refocus_doRefocus(10, 10, 2.0f, out.record()); },
                            "161 x 120");
        EXPECT_TRUE(out.untouched());
    }
    zeb_img_buf oddSave = nv21;
    oddSave.height = 121;
    OutputBuffer out(zeb_buffer_bytes(ZEB_FORMAT_BGRA, 161, 121), ZEB_FORMAT_BGRA);
    expectRefusedNaming(
        [&] { return zeb_refocus_saveRefocus(&oddSave, 10, 10, 2.0f, out.record()); }, "161 x 121");

    // Even, but h + h / 2 packed rows are beyond an int: refused before the buffer is wrapped.
    zeb_img_buf tall = record(yuv, 2, INT_MAX - 1, ZEB_FORMAT_NV21);
    expectRefusedNaming([&] { return zeb_refocus_setRefocusImage(&tall, &odd.depthRec); },
                        "2147483646");
    expectRefusedNaming([&] { return zeb_refocus_saveRefocus(&tall, 0, 0, 2.0f, out.record()); },
                        "2147483646");
    expectUsable(odd);
}

TEST_F(RefocusRejections, AnUnsupportedOutputFormatRendersThenWritesNothing) {
    Inputs in;
    ASSERT_EQ(zeb_refocus_setRefocusImage(&in.srcRec, &in.depthRec), 0);
    for (int format : {int(ZEB_FORMAT_BGR), int(ZEB_FORMAT_NV12), int(ZEB_FORMAT_GRAY), 99}) {
        OutputBuffer out(160 * 120 * 4, format);
        expectRefused([&] { return zeb_refocus_doRefocus(10, 10, 2.0f, out.record()); },
                      "refocused data format is invalid!");
        EXPECT_TRUE(out.untouched());
    }
    expectUsable(in);
}

// A refused save leaves the preview source: the next preview renders at its size into a buffer
// that ends at a guard page, where a save-sized render would fault.
TEST_F(RefocusRejections, ARefusedSaveKeepsThePreviewSource) {
    Inputs in;
    ASSERT_EQ(zeb_refocus_setRefocusImage(&in.srcRec, &in.depthRec), 0);
    Inputs large({640, 480}, {40, 30});
    OutputBuffer bgr(640 * 480 * 4, ZEB_FORMAT_BGR);
    OutputBuffer nv12(640 * 480 * 4, ZEB_FORMAT_NV12);
    OutputBuffer fine(640 * 480 * 4, ZEB_FORMAT_BGRA);
    zeb_img_buf noData = *fine.record();
    noData.data = nullptr;
    struct Case {
        zeb_img_buf* out;
        int x;
        float fNumber;
        std::string cue;  // the fixed line, or what an unfixed one names
    } cases[] = {
        {bgr.record(), 10, 2.0f, "refocused data format is invalid!"},
        {nv12.record(), 10, 2.0f, "refocused data format is invalid!"},
        {&noData, 10, 2.0f, ""},
        {fine.record(), 640, 2.0f, "(640, 10)"},
        {fine.record(), 10, 0.5f, "0.500000"},
    };
    const size_t previewBytes = zeb_buffer_bytes(ZEB_FORMAT_BGRA, 160, 120);
    for (const Case& c : cases) {
        expectRefusedNaming(
            [&] { return zeb_refocus_saveRefocus(&large.srcRec, c.x, 10, c.fNumber, c.out); },
            c.cue);
        GuardedBuffer preview(previewBytes);
        zeb_img_buf rec{preview.data(), 0, 0, ZEB_FORMAT_BGRA};
        ASSERT_EQ(zeb_refocus_doRefocus(10, 10, 2.0f, &rec), 0);
        EXPECT_EQ(rec.width, 160);
        EXPECT_EQ(rec.height, 120);
    }
    EXPECT_TRUE(bgr.untouched());
    EXPECT_TRUE(nv12.untouched());
    EXPECT_TRUE(fine.untouched());
}

TEST_F(RefocusRejections, AFailureInsideTheImageLibraryIsCaught) {
    if (kAddressSanitizer)
        GTEST_SKIP() << "sets RLIMIT_AS, which AddressSanitizer cannot run under";
    Inputs in;
    ASSERT_EQ(zeb_refocus_setRefocusImage(&in.srcRec, &in.depthRec), 0);
    // A save photograph whose conversion cannot get its memory under a tight address-space limit.
    const int w = 4000, h = 3000;
    std::vector<uint8_t> big(size_t(w) * h * 4, 90);
    zeb_img_buf bigRec = record(big, w, h, ZEB_FORMAT_BGRA);
    OutputBuffer out(zeb_buffer_bytes(ZEB_FORMAT_BGRA, w, h), ZEB_FORMAT_BGRA);

    // 16 MB above the address space in use, less than the 36 MB the conversion to BGR needs.
    LogCapture log;
    int rc = 0;
    {
        AddressSpaceLimit limit(16ul << 20);
        ASSERT_TRUE(limit.active());
        if (!limit.inForce()) GTEST_SKIP() << "RLIMIT_AS is accepted but not in force here";
        rc = zeb_refocus_saveRefocus(&bigRec, 10, 10, 2.0f, out.record());
    }

    ASSERT_EQ(rc, -1);
    bool caught = false;
    for (const LogLine& line : log.lines()) {
        caught |= line.priority == ANDROID_LOG_ERROR && line.tag == kTag &&
                  line.text.rfind("zeb_refocus_saveRefocus: ", 0) == 0;
    }
    EXPECT_TRUE(caught) << log.dump();
    // The conversion failed before the engine was touched: it renders the preview as before.
    expectUsable(in);
}

TEST_F(RefocusRejections, ASecondInitReplacesTheFirstEngine) {
    Inputs in;
    ASSERT_EQ(zeb_refocus_setRefocusImage(&in.srcRec, &in.depthRec), 0);
    ASSERT_EQ(zeb_refocus_init(), 0);
    OutputBuffer out(zeb_buffer_bytes(ZEB_FORMAT_BGRA, 160, 120), ZEB_FORMAT_BGRA);
    expectRefusedNaming([&] { return zeb_refocus_doRefocus(1, 1, 2.0f, out.record()); },
                        "doRefocus");
    ASSERT_EQ(zeb_refocus_setRefocusImage(&in.srcRec, &in.depthRec), 0);
    expectUsable(in);
}

}  // namespace
}  // namespace zeb::test
