#include "zeb/jni_string.h"

#include <cstring>

jstring cStr2Jstring(JNIEnv* env, const char* text) {
    if (env == nullptr || text == nullptr) return nullptr;
    jclass stringClass = env->FindClass("java/lang/String");
    if (stringClass == nullptr) return nullptr;
    jmethodID init = env->GetMethodID(stringClass, "<init>", "([BLjava/lang/String;)V");
    if (init == nullptr) return nullptr;
    const jsize n = static_cast<jsize>(std::strlen(text));
    // A failed allocation returns null with an OutOfMemoryError pending for the caller.
    jbyteArray bytes = env->NewByteArray(n);
    if (bytes == nullptr) return nullptr;
    env->SetByteArrayRegion(bytes, 0, n, reinterpret_cast<const jbyte*>(text));
    jstring charset = env->NewStringUTF("utf-8");
    if (charset == nullptr) return nullptr;
    return static_cast<jstring>(env->NewObject(stringClass, init, bytes, charset));
}
