#include "jni/java_classes.h"

#include "zeb/jni_string.h"

namespace zeb::jni {
namespace {

JavaClasses g_classes{};

jclass globalClass(JNIEnv* env, const char* name) {
    jclass local = env->FindClass(name);
    if (local == nullptr) return nullptr;
    auto global = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    return global;
}

}  // namespace

const JavaClasses& javaClasses() { return g_classes; }

bool lookUpClasses(JNIEnv* env) {
    JavaClasses c{};
    c.refocusException = globalClass(env, "zeb/refocus/RefocusException");
    if (c.refocusException == nullptr) return false;
    c.refocusExceptionInit =
        env->GetMethodID(c.refocusException, "<init>", "(ILjava/lang/String;)V");
    if (c.refocusExceptionInit == nullptr) return false;

    jclass image = env->FindClass("zeb/refocus/ImageBuffer");
    if (image == nullptr) return false;
    c.imageFormat = env->GetFieldID(image, "format", "I");
    c.imageWidth = env->GetFieldID(image, "width", "I");
    c.imageHeight = env->GetFieldID(image, "height", "I");
    c.imagePlanes = env->GetFieldID(image, "planes", "[Lzeb/refocus/ImageBuffer$Plane;");
    c.imageArray = env->GetFieldID(image, "array", "[B");
    env->DeleteLocalRef(image);
    jclass plane = env->FindClass("zeb/refocus/ImageBuffer$Plane");
    if (plane == nullptr) return false;
    c.planeBuffer = env->GetFieldID(plane, "buffer", "Ljava/nio/ByteBuffer;");
    c.planeRowStride = env->GetFieldID(plane, "rowStride", "I");
    c.planePixelStride = env->GetFieldID(plane, "pixelStride", "I");
    env->DeleteLocalRef(plane);
    jclass buffer = env->FindClass("java/nio/Buffer");
    if (buffer == nullptr) return false;
    c.bufferPosition = env->GetMethodID(buffer, "position", "()I");
    c.bufferLimit = env->GetMethodID(buffer, "limit", "()I");
    env->DeleteLocalRef(buffer);
    if (env->ExceptionCheck()) return false;
    g_classes = c;
    return true;
}

void throwRefocusException(JNIEnv* env, int status, const char* message) {
    if (env->ExceptionCheck()) return;  // the first failure is the one to report
    jstring text = cStr2Jstring(env, message != nullptr ? message : "");
    if (text == nullptr) return;  // OutOfMemoryError pending
    auto e = static_cast<jthrowable>(
        env->NewObject(g_classes.refocusException, g_classes.refocusExceptionInit, status, text));
    if (e != nullptr) env->Throw(e);
}

}  // namespace zeb::jni
