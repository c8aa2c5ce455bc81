// Command line of zeb-refocus.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zeb::tools {

// Exit codes of the program.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // an unreadable file, a refused call, a failed write
constexpr int kExitUsage = 2;    // bad or missing arguments

struct ToolOptions {
    bool help = false;
    std::string image;      // photograph for a single render; empty: the built-in demo
    std::string depth;      // its depth (disparity) map
    std::string saveImage;  // optional full-resolution photograph for saveRefocus
    std::string output;     // picture to write for a single render
    std::string outDir = "out";
    std::optional<std::pair<int, int>> focus;  // pixels of the photograph
    std::optional<float> fNumber;
    int format = 20;  // output layout handed to the library (ZEB_FORMAT_*)
    std::vector<std::pair<std::string, std::string>> properties;

    bool singleRender() const {
        return !image.empty() || !depth.empty() || !output.empty() || !saveImage.empty() ||
               focus.has_value() || fNumber.has_value();
    }
};

// Reads argv into `options`. On a bad argument returns false with the reason in `error`.
bool parseOptions(int argc, char** argv, ToolOptions& options, std::string& error);

// The text of --help.
std::string usageText(const char* program);

// Name of an output layout ("bgra", ...), for messages.
const char* formatName(int format);

}  // namespace zeb::tools
