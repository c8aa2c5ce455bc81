// A preview through the Java binding against the same preview through the C engine interface it
// wraps, in one process: a 4160 x 3120 RGBA photograph with a 1040 x 780 depth map, rendered at
// f/2 into NV21. The Java side runs in a real virtual machine started here; its engine and the C
// engine hold the same inputs, so the difference is what the binding adds per call (the JNI
// transition, the buffer lookups, the size query). The size query alone shows that cost without
// the render around it.
#include <benchmark/benchmark.h>
#include <jni.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "paired.h"
#include "support/test_data.h"
#include "zeb/engine.h"

namespace {

const cv::Size kPhoto(4160, 3120);
const cv::Size kDepth(1040, 780);
constexpr int kX = 2080;
constexpr int kY = 1560;
constexpr float kFNumber = 2.0f;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "jni_bench: %s\n", what);
    std::exit(1);
}

struct Inputs {
    std::vector<uint8_t> rgba;
    std::vector<uint8_t> depth;
    // Outputs of the C and of the Java preview, made together before the virtual machine: the
    // Java preview into a buffer allocated after the machine had started rendered 8 to 17 % slower
    // than into this one, a difference of the memory, not of the binding.
    std::vector<uint8_t> nv21;
    std::vector<uint8_t> nv21Java;
};

Inputs& inputs() {
    static Inputs in = [] {
        Inputs i;
        cv::Mat rgba;
        cv::cvtColor(zeb::test::aloePhotoAt(kPhoto, cv::INTER_LINEAR), rgba, cv::COLOR_BGR2RGBA);
        i.rgba.assign(rgba.datastart, rgba.dataend);
        cv::Mat depth = zeb::test::aloeDepthAt(kDepth);
        i.depth.assign(depth.datastart, depth.dataend);
        i.nv21.resize(zeb_buffer_bytes(ZEB_FORMAT_NV21, kPhoto.width, kPhoto.height));
        i.nv21Java.resize(i.nv21.size());
        return i;
    }();
    return in;
}

// The C engine with the inputs set.
zeb_engine* cEngine() {
    static zeb_engine* engine = [] {
        Inputs& in = inputs();
        zeb_engine* e = nullptr;
        zeb_image photo, depth;
        if (zeb_engine_create(nullptr, &e) != ZEB_OK ||
            zeb_image_init_packed(ZEB_FORMAT_RGBA, kPhoto.width, kPhoto.height, in.rgba.data(),
                                  in.rgba.size(), &photo) != ZEB_OK ||
            zeb_image_init_packed(ZEB_FORMAT_GRAY, kDepth.width, kDepth.height, in.depth.data(),
                                  in.depth.size(), &depth) != ZEB_OK ||
            zeb_engine_set_image(e, &photo, &depth) != ZEB_OK) {
            die("the C engine could not be prepared");
        }
        return e;
    }();
    return engine;
}

// The Java engine with the same inputs, in direct buffers over the same memory; both engines are
// made with the default options.
struct JavaPreview {
    JNIEnv* env;
    jobject engine;
    jmethodID renderPreview;
    jmethodID previewSize;
    jobject output;
    jobject nv21;
};

jobject staticField(JNIEnv* env, const char* cls, const char* name, const char* type) {
    jclass c = env->FindClass(cls);
    if (c == nullptr) die(cls);
    return env->NewGlobalRef(env->GetStaticObjectField(c, env->GetStaticFieldID(c, name, type)));
}

const JavaPreview& javaPreview() {
    static JavaPreview j = [] {
        JavaVMOption options[] = {
            {const_cast<char*>("-Djava.class.path=" ZEB_BENCH_JAR), nullptr},
            {const_cast<char*>("-Djava.library.path=" ZEB_BENCH_LIBRARY_DIR), nullptr},
            {const_cast<char*>("-Xrs"), nullptr},
        };
        JavaVMInitArgs args{};
        args.version = JNI_VERSION_1_8;
        args.nOptions = sizeof options / sizeof options[0];
        args.options = options;
        JavaVM* vm = nullptr;
        void* envp = nullptr;
        if (JNI_CreateJavaVM(&vm, &envp, &args) != JNI_OK) die("no Java virtual machine");
        JNIEnv* env = static_cast<JNIEnv*>(envp);

        Inputs& in = inputs();
        jclass engineClass = env->FindClass("zeb/refocus/RefocusEngine");
        jclass imageClass = env->FindClass("zeb/refocus/ImageBuffer");
        if (engineClass == nullptr || imageClass == nullptr) die("zebrefocus.jar not found");
        jobject rgba =
            staticField(env, "zeb/refocus/PixelFormat", "RGBA", "Lzeb/refocus/PixelFormat;");
        jobject nv21 =
            staticField(env, "zeb/refocus/PixelFormat", "NV21", "Lzeb/refocus/PixelFormat;");
        jobject engine =
            env->NewObject(engineClass, env->GetMethodID(engineClass, "<init>", "()V"));
        jobject photo = env->CallStaticObjectMethod(
            imageClass,
            env->GetStaticMethodID(imageClass, "packed",
                                   "(Ljava/nio/ByteBuffer;Lzeb/refocus/PixelFormat;II)"
                                   "Lzeb/refocus/ImageBuffer;"),
            env->NewDirectByteBuffer(in.rgba.data(), jlong(in.rgba.size())), rgba, kPhoto.width,
            kPhoto.height);
        jobject depth = env->CallStaticObjectMethod(
            imageClass,
            env->GetStaticMethodID(imageClass, "gray",
                                   "(Ljava/nio/ByteBuffer;II)Lzeb/refocus/ImageBuffer;"),
            env->NewDirectByteBuffer(in.depth.data(), jlong(in.depth.size())), kDepth.width,
            kDepth.height);
        if (engine == nullptr || photo == nullptr || depth == nullptr) {
            env->ExceptionDescribe();
            die("the Java engine could not be made");
        }
        env->CallVoidMethod(
            engine,
            env->GetMethodID(engineClass, "setImage",
                             "(Lzeb/refocus/ImageBuffer;Lzeb/refocus/ImageBuffer;)V"),
            photo, depth);
        if (env->ExceptionCheck()) {
            env->ExceptionDescribe();
            die("the Java engine could not be prepared");
        }
        JavaPreview p;
        p.env = env;
        p.engine = env->NewGlobalRef(engine);
        p.renderPreview = env->GetMethodID(
            engineClass, "renderPreview",
            "(IIFLjava/nio/ByteBuffer;Lzeb/refocus/PixelFormat;)Lzeb/refocus/RenderSize;");
        p.previewSize = env->GetMethodID(engineClass, "previewSize",
                                         "(Lzeb/refocus/PixelFormat;)Lzeb/refocus/RenderSize;");
        p.output = env->NewGlobalRef(
            env->NewDirectByteBuffer(in.nv21Java.data(), jlong(in.nv21Java.size())));
        p.nv21 = nv21;
        return p;
    }();
    return j;
}

void BM_PreviewNV21_C(benchmark::State& state) {
    zeb_engine* engine = cEngine();
    std::vector<uint8_t>& nv21 = inputs().nv21;
    zeb_image output;
    zeb_image_init_packed(ZEB_FORMAT_NV21, kPhoto.width, kPhoto.height, nv21.data(), nv21.size(),
                          &output);
    for (auto _ : state) {
        if (zeb_engine_render_preview(engine, kX, kY, kFNumber, &output) != ZEB_OK) {
            state.SkipWithError("render");
            break;
        }
    }
}
BENCHMARK(BM_PreviewNV21_C)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreviewNV21_Java(benchmark::State& state) {
    const JavaPreview& j = javaPreview();
    for (auto _ : state) {
        jobject size =
            j.env->CallObjectMethod(j.engine, j.renderPreview, kX, kY, kFNumber, j.output, j.nv21);
        if (j.env->ExceptionCheck()) {
            j.env->ExceptionDescribe();
            state.SkipWithError("render");
            break;
        }
        j.env->DeleteLocalRef(size);
    }
}
BENCHMARK(BM_PreviewNV21_Java)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both previews in every iteration, in turns, each timed: the median of the per-iteration ratios
// (counter java_over_c) follows the machine's load as it changes, as two separate benchmarks
// cannot.
void BM_JavaOverCPaired(benchmark::State& state) {
    const JavaPreview& j = javaPreview();
    zeb_engine* engine = cEngine();
    std::vector<uint8_t>& nv21 = inputs().nv21;
    zeb_image output;
    zeb_image_init_packed(ZEB_FORMAT_NV21, kPhoto.width, kPhoto.height, nv21.data(), nv21.size(),
                          &output);
    auto java = [&] {
        jobject size =
            j.env->CallObjectMethod(j.engine, j.renderPreview, kX, kY, kFNumber, j.output, j.nv21);
        if (j.env->ExceptionCheck()) {
            j.env->ExceptionDescribe();
            return false;
        }
        j.env->DeleteLocalRef(size);
        return true;
    };
    auto c = [&] { return zeb_engine_render_preview(engine, kX, kY, kFNumber, &output) == ZEB_OK; };
    zeb::bench::paired(state, "java_over_c", java, c);
}
BENCHMARK(BM_JavaOverCPaired)->Iterations(24)->UseManualTime()->Unit(benchmark::kMillisecond);

// The cost of one crossing alone: the size query, which does no pixel work.
void BM_OutputSize_C(benchmark::State& state) {
    zeb_engine* engine = cEngine();
    zeb_image layout;
    for (auto _ : state) {
        if (zeb_engine_get_output_size(engine, ZEB_FORMAT_NV21, &layout) != ZEB_OK) {
            state.SkipWithError("size");
            break;
        }
        benchmark::DoNotOptimize(layout);
    }
}
BENCHMARK(BM_OutputSize_C);

void BM_OutputSize_Java(benchmark::State& state) {
    const JavaPreview& j = javaPreview();
    for (auto _ : state) {
        jobject size = j.env->CallObjectMethod(j.engine, j.previewSize, j.nv21);
        if (j.env->ExceptionCheck()) {
            j.env->ExceptionDescribe();
            state.SkipWithError("size");
            break;
        }
        j.env->DeleteLocalRef(size);
    }
}
BENCHMARK(BM_OutputSize_Java);

}  // namespace

BENCHMARK_MAIN();
