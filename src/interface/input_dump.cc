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

char g_dumpPath[128];
bool g_haveDumpTime = false;
std::tm g_dumpTime;

// Formats the dump file `name` (a strftime pattern) for `when` into g_dumpPath. False when the
// directory makes the name longer than the buffer.
bool formatDumpPath(const char* name, const std::tm& when) {
    std::string pattern = platform::dumpDirectory();
    if (pattern.empty() || pattern.back() != '/') pattern += '/';
    pattern += name;
    g_dumpPath[0] = '\0';
    if (std::strftime(g_dumpPath, sizeof(g_dumpPath), pattern.c_str(), &when) == 0) {
        ZEB_LOGE(kTagRefocus, "dump path is too long: %s", pattern.c_str());
        return false;
    }
    return true;
}

// SaveMatImg converts some formats in place; the dumps write grey and BGR, which it leaves as
// they are, but a header of our own keeps the caller's matrix out of reach anyway.
void save(const cv::Mat& image, int format) {
    cv::Mat header = image;
    SaveMatImg(g_dumpPath, header, format);
}

}  // namespace

void dumpInputImages(const cv::Mat& bgr, const cv::Mat& depth) {
    if (getDumpProperty(kDumpSwitch) != 1) return;
    ZEB_LOGE(kTagRefocus, "Dump input images start.");
    std::memset(g_dumpPath, 0, sizeof(g_dumpPath));
    const std::time_t now = std::time(nullptr);
    std::tm local;
    g_haveDumpTime = localtime_r(&now, &local) != nullptr;
    if (g_haveDumpTime) {
        g_dumpTime = local;
        if (formatDumpPath("REFOCUS_%Y%m%d%H%M%S_main_dump.jpg", g_dumpTime)) {
            save(bgr, ZEB_FORMAT_BGR);
        }
        if (formatDumpPath("REFOCUS_%Y%m%d%H%M%S_disp_dump.jpg", g_dumpTime)) {
            save(depth, ZEB_FORMAT_GRAY);
        }
    }
    ZEB_LOGE(kTagRefocus, "Dump input images end.");
}

void dumpSaveSource(const cv::Mat& bgr) {
    if (getDumpProperty(kDumpSwitch) != 1 || !g_haveDumpTime) return;
    ZEB_LOGE(kTagRefocus, "Dump org main images.");
    if (formatDumpPath("REFOCUS_%Y%m%d%H%M%S_main_org_dump.jpg", g_dumpTime)) {
        save(bgr, ZEB_FORMAT_BGR);
    }
}

}  // namespace zeb
