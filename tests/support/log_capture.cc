#include "support/log_capture.h"

#include <android/log.h>

#include <sstream>

namespace zeb::test {
namespace {

std::mutex g_mutex;
std::vector<LogLine> g_lines;

void record(const __android_logger_data* data, const char* message) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.push_back({data->priority, data->tag ? data->tag : "", message ? message : ""});
}

}  // namespace

LogCapture::LogCapture() {
    clear();
    // Let debug lines through liblog's own filter; the library's switch decides.
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    __android_log_set_logger(record);
}

LogCapture::~LogCapture() { __android_log_set_logger(__android_log_stderr_logger); }

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
}

bool LogCapture::has(int priority, const std::string& tag, const std::string& text) const {
    for (const LogLine& line : lines()) {
        if (line.priority == priority && line.tag == tag && line.text == text) return true;
    }
    return false;
}

int LogCapture::count(const std::string& text) const {
    int n = 0;
    for (const LogLine& line : lines()) n += line.text == text ? 1 : 0;
    return n;
}

std::string LogCapture::dump() const {
    std::ostringstream out;
    for (const LogLine& line : lines()) {
        out << line.priority << ' ' << line.tag << ": " << line.text << '\n';
    }
    return out.str();
}

}  // namespace zeb::test
