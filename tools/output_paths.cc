#include "output_paths.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace zeb::tools {

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string outputClash(const std::vector<std::string>& outputs,
                        const std::vector<InputFile>& inputs) {
    for (size_t i = 0; i < outputs.size(); ++i) {
        struct stat out {};
        const bool exists = ::stat(outputs[i].c_str(), &out) == 0;
        if (exists) {
            for (const InputFile& input : inputs) {
                struct stat in {};
                if (::stat(input.path.c_str(), &in) == 0 && sameFile(in, out)) {
                    return "the output '" + outputs[i] + "' is the " + input.what + " '" +
                           input.path + "': an input is never overwritten";
                }
            }
        }
        // Outputs that do not exist yet are told apart by their normalised paths.
        std::error_code ec;
        const std::filesystem::path mine =
            std::filesystem::weakly_canonical(outputs[i], ec).lexically_normal();
        for (size_t j = 0; j < i; ++j) {
            struct stat other {};
            const bool same =
                exists ? ::stat(outputs[j].c_str(), &other) == 0 && sameFile(other, out)
                       : std::filesystem::weakly_canonical(outputs[j], ec).lexically_normal() ==
                             mine;
            if (same) {
                return "two pictures of the run would be written to '" + outputs[i] +
                       "': give --output a pattern that tells them apart ({x}, {y}, {f}, "
                       "{name})";
            }
        }
    }
    return std::string();
}

}  // namespace zeb::tools
