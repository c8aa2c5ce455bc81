// Engine creation in fresh processes: what a process pays for the blur engine's program when the
// driver's own cache is empty (a phone that lost it, a first start after an update) with the
// library's program cache filled, against the usual start with the driver's cache warm. Each
// create runs in a child process of its own (this program started again), which times
// zeb_engine_create alone and prints the milliseconds; the driver's cache folder of every cold
// child is a new empty one (POCL_CACHE_DIR for PoCL, MESA_SHADER_CACHE_DIR for lavapipe).
// The first-photograph benchmarks time, in the same children, the create and what follows it
// until the first picture: the 12 MP photograph set and one NV21 preview, so that work an engine
// leaves running after create (the Vulkan engine's shader build) is counted where it is waited
// for.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "zeb/engine.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr char kChildMode[] = "ZEB_BENCH_CREATE_CHILD";
constexpr char kFirstPhotoMode[] = "ZEB_BENCH_FIRST_PHOTO=1";
const cv::Size kPhoto(4160, 3120);
const cv::Size kDepth(1040, 780);

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// After the create: the photograph set and the first preview. False when a step failed.
bool firstPhoto(zeb_engine* engine, const zeb::bench::AloeScene& scene) {
    zeb_image photo, depth, out;
    if (zeb_image_init_packed(ZEB_FORMAT_BGRA, kPhoto.width, kPhoto.height,
                              const_cast<uint8_t*>(scene.bgra.data()), scene.bgra.size(),
                              &photo) != ZEB_OK ||
        zeb_image_init_packed(ZEB_FORMAT_GRAY, kDepth.width, kDepth.height, scene.depth.data,
                              scene.depth.total(), &depth) != ZEB_OK ||
        zeb_engine_set_image(engine, &photo, &depth) != ZEB_OK ||
        zeb_engine_get_output_size(engine, ZEB_FORMAT_NV21, &out) != ZEB_OK) {
        return false;
    }
    std::vector<uint8_t> pixels(zeb_image_bytes(&out));
    for (size_t i = 0, at = 0; i < ZEB_MAX_PLANES && out.planes[i].size > 0;
         at += out.planes[i].size, ++i) {
        out.planes[i].data = pixels.data() + at;
    }
    return zeb_engine_render_preview(engine, kPhoto.width / 2, kPhoto.height / 2, 2.0f, &out) ==
           ZEB_OK;
}

// The child: one create on the device named by the mode variable, its time on standard output;
// in the first-photograph mode also the time from the create's start to the first preview's end.
int childCreate(const char* device) {
    const bool wholePhoto = std::getenv("ZEB_BENCH_FIRST_PHOTO") != nullptr;
    zeb::bench::AloeScene scene;
    if (wholePhoto) scene = zeb::bench::aloeScene(kPhoto, kDepth);
    zeb_engine_options options;
    zeb_engine_options_init(&options);
    options.device = device;
    const char* cacheDir = std::getenv("ZEB_BENCH_CACHE_DIR");
    options.cache_dir = cacheDir != nullptr && cacheDir[0] != '\0' ? cacheDir : nullptr;
    zeb_engine* engine = nullptr;
    const auto start = std::chrono::steady_clock::now();
    const zeb_status status = zeb_engine_create(&options, &engine);
    const double createMs = msSince(start);
    const bool photoOk = status == ZEB_OK && (!wholePhoto || firstPhoto(engine, scene));
    const double wholeMs = msSince(start);
    zeb_engine_destroy(engine);
    if (!photoOk) return 1;
    std::printf("%.3f %.3f\n", createMs, wholeMs);
    return 0;
}

struct Folders {
    fs::path root;
    Folders() {
        char pattern[] = "/tmp/zeb_create_bench_XXXXXX";
        root = mkdtemp(pattern);
    }
    ~Folders() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    // A new empty folder under the root.
    fs::path fresh(const char* name) {
        static int serial = 0;
        const fs::path p = root / (std::string(name) + std::to_string(serial++));
        fs::create_directories(p);
        return p;
    }
};

struct ChildTimes {
    double create = -1.0;  // milliseconds; negative when the child failed
    double whole = -1.0;   // to the end of the first preview, in the first-photograph mode
};

// One create in a child with these variables added to the environment.
ChildTimes createInChild(const char* device, const std::vector<std::string>& variables) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back(std::string(kChildMode) + "=" + device);
    env.insert(env.end(), variables.begin(), variables.end());
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    // The library's and the driver's lines would only clutter the figures.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", 0, 0);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string out;
    char chunk[256];
    ssize_t got = 0;
    while (spawned == 0 && (got = read(pipeFds[0], chunk, sizeof chunk)) > 0)
        out.append(chunk, got);
    close(pipeFds[0]);
    if (spawned != 0) return {};
    int status = 0;
    waitpid(pid, &status, 0);
    ChildTimes times;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(out.c_str(), "%lf %lf", &times.create, &times.whole) != 2) {
        return {};
    }
    return times;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Per iteration, in turns: a warm create (the driver's cache filled, no program cache), a cold
// create with the program cache filled, and a cold create without it. Counters: the medians of
// cold-with-cache / warm (`cached_cold_over_warm`) and cold-without / warm (`cold_over_warm`);
// the iteration's time is the cold create with the cache. With `wholePhoto` the children go on
// to the first preview, and the same ratios of the time to its end are
// `photo_cached_cold_over_warm` and `photo_cold_over_warm`.
void createPaired(benchmark::State& state, const char* device, const char* driverCacheVariable,
                  bool wholePhoto = false) {
    Folders folders;
    const std::string driverCache = std::string(driverCacheVariable) + "=";
    const fs::path warmDriver = folders.fresh("warm_driver");
    const fs::path programCache = folders.fresh("program_cache");
    const std::string cacheVar = "ZEB_BENCH_CACHE_DIR=" + programCache.string();
    const auto run = [&](std::vector<std::string> variables) {
        if (wholePhoto) variables.push_back(kFirstPhotoMode);
        return createInChild(device, variables);
    };
    // Fill both caches once.
    if (run({driverCache + warmDriver.string()}).create < 0 ||
        run({driverCache + folders.fresh("cold").string(), cacheVar}).create < 0) {
        state.SkipWithError("create failed");
        return;
    }
    std::vector<double> cachedRatios, coldRatios, warms, colds, photoCached, photoCold, photoWarms;
    for (auto _ : state) {
        const ChildTimes warm = run({driverCache + warmDriver.string()});
        const ChildTimes cached = run({driverCache + folders.fresh("cold").string(), cacheVar});
        const ChildTimes cold = run({driverCache + folders.fresh("cold").string()});
        if (warm.create <= 0 || cached.create <= 0 || cold.create <= 0) {
            state.SkipWithError("create failed");
            return;
        }
        cachedRatios.push_back(cached.create / warm.create);
        coldRatios.push_back(cold.create / warm.create);
        warms.push_back(warm.create);
        colds.push_back(cold.create);
        photoCached.push_back(cached.whole / warm.whole);
        photoCold.push_back(cold.whole / warm.whole);
        photoWarms.push_back(warm.whole);
        state.SetIterationTime(cached.create / 1e3);
    }
    if (cachedRatios.empty()) return;
    state.counters["warm_ms"] = median(warms);
    state.counters["cold_ms"] = median(colds);
    state.counters["cached_cold_over_warm"] = median(cachedRatios);
    state.counters["cold_over_warm"] = median(coldRatios);
    if (!wholePhoto) return;
    state.counters["photo_warm_ms"] = median(photoWarms);
    state.counters["photo_cached_cold_over_warm"] = median(photoCached);
    state.counters["photo_cold_over_warm"] = median(photoCold);
}

void BM_OpenClCreate(benchmark::State& state) { createPaired(state, "any", "POCL_CACHE_DIR"); }
BENCHMARK(BM_OpenClCreate)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_VulkanCreate(benchmark::State& state) {
    createPaired(state, "vulkan", "MESA_SHADER_CACHE_DIR");
}
BENCHMARK(BM_VulkanCreate)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenClFirstPhoto(benchmark::State& state) {
    createPaired(state, "any", "POCL_CACHE_DIR", true);
}
BENCHMARK(BM_OpenClFirstPhoto)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_VulkanFirstPhoto(benchmark::State& state) {
    createPaired(state, "vulkan", "MESA_SHADER_CACHE_DIR", true);
}
BENCHMARK(BM_VulkanFirstPhoto)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (const char* device = std::getenv(kChildMode)) return childCreate(device);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
