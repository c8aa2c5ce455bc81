// zeb-refocus: renders refocused pictures through the library's exported interface, from
// photographs and their depth maps, from stereo pairs, or from the built-in scene.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "commands.h"
#include "console.h"
#include "engine_session.h"
#include "heif_photo.h"
#include "metadata.h"
#include "library_log.h"
#include "tool_options.h"
#include "view/view_command.h"
#include "zeb/refocus.h"

namespace zeb::tools {

const std::vector<Subcommand>& subcommands() {
    // A subcommand with its own arguments (an interactive viewer, say) gives `run`; the ones
    // that share the render's options give a Command.
    static const std::vector<Subcommand> table = {
        {"demo", "renders the built-in scene into --out-dir", nullptr, Command::demo},
        {"view", "shows a photograph in a browser page: click to focus, Save keeps it", runView,
         Command::render},
    };
    return table;
}

}  // namespace zeb::tools

namespace {

using namespace zeb::tools;

int usageError(const std::string& message) {
    fail(message);
    std::fprintf(stderr, "Try '%s --help'.\n", kProgramName);
    return kExitUsage;
}

int runCommand(Command command, const std::vector<std::string>& args) {
    ToolOptions options;
    std::string error;
    if (!parseOptions(command, args, options, error)) return usageError(error);
    if (options.help) {
        std::fputs(usageText(kProgramName).c_str(), stdout);
        return kExitOk;
    }
    if (options.version) {
        std::printf("%s %s (exiv2 %s, libheif %s)\n", kProgramName, zeb_refocus_getVersion(),
                    metadataLibraryVersion().c_str(), heifLibraryVersion().c_str());
        return kExitOk;
    }
    setQuiet(options.quiet);
    installLibraryLog(options.verbose);
    if (!setProperties(options)) return kExitUsage;
    return command == Command::demo ? runDemo(options) : runRender(options);
}

}  // namespace

int main(int argc, char** argv) {
    // Progress and errors stay in order when both streams go to one file or pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2) {
        std::fputs(usageText(kProgramName).c_str(), stderr);
        return kExitUsage;
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        for (const Subcommand& sub : subcommands()) {
            if (args[0] != sub.name) continue;
            const std::vector<std::string> rest(args.begin() + 1, args.end());
            return sub.run != nullptr ? sub.run(rest) : runCommand(sub.command, rest);
        }
        return runCommand(Command::render, args);
    } catch (const std::exception& e) {
        fail(std::string("unexpected error: ") + e.what());
        return kExitFailure;
    }
}
