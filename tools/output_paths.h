// The files a run of zeb-refocus writes, checked against the files it reads.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zeb::tools {

// A file the run reads, with what it is for messages ("photograph", "depth map").
struct InputFile {
    std::string path;
    std::string what;
};

// Why the run must not start: an output that is one of the inputs (the same device and inode,
// however it is named: a link, another spelling of the path), or two outputs of one name. Empty
// when there is no clash. Outputs that do not exist yet clash with no input.
std::string outputClash(const std::vector<std::string>& outputs,
                        const std::vector<InputFile>& inputs);

}  // namespace zeb::tools
