#include "new_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace zeb::tools::view {

namespace {

// Names tried before giving up: a folder with that many saves of one photograph is not a
// folder to add to blindly.
constexpr int kMaxNames = 9999;

bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return ::fsync(fd) == 0;
}

}  // namespace

bool writeNewFile(const std::string& folder, const std::string& stem, const std::string& suffix,
                  const std::string& ext, const std::vector<uint8_t>& bytes, std::string& path,
                  std::string& error) {
    std::string partial = (fs::path(folder) / ("." + stem + suffix + ".partial-XXXXXX")).string();
    const int fd = ::mkstemp(partial.data());
    if (fd < 0) {
        error = "cannot write in '" + folder + "': " + std::strerror(errno);
        return false;
    }
    const bool written = writeAll(fd, bytes);
    const int writeErrno = errno;
    ::close(fd);
    if (!written) {
        ::unlink(partial.c_str());
        error = "cannot write in '" + folder + "': " + std::strerror(writeErrno);
        return false;
    }
    bool linked = false;
    for (int i = 1; i <= kMaxNames && !linked; ++i) {
        const std::string name =
            stem + suffix + (i == 1 ? "" : "_" + std::to_string(i)) + "." + ext;
        const std::string candidate = (fs::path(folder) / name).string();
        int rc = ::link(partial.c_str(), candidate.c_str());
        if (rc != 0 && (errno == EPERM || errno == EOPNOTSUPP)) {
            // A file system without hard links (FAT on a memory card): the name is created
            // exclusively and written in place.
            const int out =
                ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            rc = out < 0 ? -1 : 0;
            if (out >= 0) {
                const bool ok = writeAll(out, bytes);
                ::close(out);
                if (!ok) {
                    ::unlink(candidate.c_str());
                    error = "cannot write '" + candidate + "'";
                    break;
                }
            }
        }
        if (rc == 0) {
            path = candidate;
            linked = true;
        } else if (errno != EEXIST) {
            error = "cannot write '" + candidate + "': " + std::strerror(errno);
            break;
        }
    }
    ::unlink(partial.c_str());
    if (!linked && error.empty()) {
        error = "every name from " + stem + suffix + "." + ext + " to " + stem + suffix + "_" +
                std::to_string(kMaxNames) + "." + ext + " is taken in '" + folder + "'";
    }
    return linked;
}

}  // namespace zeb::tools::view
