// Captures Android log lines written while an instance is alive, through liblog's own
// __android_log_set_logger hook. One capture at a time.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace zeb::test {

struct LogLine {
    int priority;
    std::string tag;
    std::string text;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    void clear();

    // True when a line with exactly this priority, tag and text was written.
    bool has(int priority, const std::string& tag, const std::string& text) const;
    // Number of lines with this exact text, whatever their tag and priority.
    int count(const std::string& text) const;
    // All lines, one per row, for failure messages.
    std::string dump() const;
};

}  // namespace zeb::test
