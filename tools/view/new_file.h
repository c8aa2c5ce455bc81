// Writing a picture under a name no file has yet, so that nothing already there is replaced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zeb::tools::view {

// Writes `bytes` into `folder` as "<stem><suffix>.<ext>" or, when that exists,
// "<stem><suffix>_2.<ext>", "_3", ... The bytes go to a hidden partial file first, which is then
// linked under the chosen name (a link never replaces a file) and removed, so the name appears
// only complete. On success `path` receives the file written; on failure `error` the reason.
bool writeNewFile(const std::string& folder, const std::string& stem, const std::string& suffix,
                  const std::string& ext, const std::vector<uint8_t>& bytes, std::string& path,
                  std::string& error);

}  // namespace zeb::tools::view
