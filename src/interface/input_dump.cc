#include "interface/input_dump.h"

#include <cstring>
#include <ctime>
#include <string>

#include "platform/platform.h"
#include "utils/log.h"
#include "zeb/diagnostics.h"
#include "zeb/image_buf.h"

namespace zeb {
namespace {

constexpr char kDumpSwitch[] = "sys.zeb.refocus.dump";

// Writes `image` to the dump file `name` (a strftime pattern) of the time `when`. SaveMatImg
// converts some formats in place; the dumps write grey and BGR, which it leaves as they are, but
// a header of our own keeps the caller's matrix out of reach anyway.
void save(const char* name, const std::tm& when, const cv::Mat& image, int format) {
    std::string pattern = platform::dumpDirectory();
    if (pattern.empty() || pattern.back() != '/') pattern += '/';
    pattern += name;
    char path[128] = {0};
    if (std::strftime(path, sizeof(path), pattern.c_str(), &when) == 0) {
        ZEB_LOGE(kTagRefocus, "dump path is too long: %s", pattern.c_str());
        return;
    }
    cv::Mat header = image;
    SaveMatImg(path, header, format);
}

}  // namespace

void InputDump::inputs(const cv::Mat& bgr, const cv::Mat& depth) {
    if (getDumpProperty(kDumpSwitch) != 1) return;
    ZEB_LOGE(kTagRefocus, "Dump input images start.");
    const std::time_t now = m_clock();
    std::tm local;
    m_haveTime = localtime_r(&now, &local) != nullptr;
    if (m_haveTime) {
        m_time = local;
        save("REFOCUS_%Y%m%d%H%M%S_main_dump.jpg", m_time, bgr, ZEB_FORMAT_BGR);
        save("REFOCUS_%Y%m%d%H%M%S_disp_dump.jpg", m_time, depth, ZEB_FORMAT_GRAY);
    }
    ZEB_LOGE(kTagRefocus, "Dump input images end.");
}

void InputDump::saveSource(const cv::Mat& bgr) {
    if (getDumpProperty(kDumpSwitch) != 1 || !m_haveTime) return;
    ZEB_LOGE(kTagRefocus, "Dump org main images.");
    save("REFOCUS_%Y%m%d%H%M%S_main_org_dump.jpg", m_time, bgr, ZEB_FORMAT_BGR);
}

}  // namespace zeb
