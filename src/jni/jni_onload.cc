// Entry point of the Java binding: System.loadLibrary("zebrefocus") runs JNI_OnLoad, which
// registers the natives of zeb.refocus.RefocusEngine, so that no method name has to follow the
// Java_... naming scheme.
#include <jni.h>

#include "jni/java_classes.h"
#include "jni/refocus_engine_jni.h"

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) return JNI_ERR;
    // Loaded by an application that does not ship the binding's classes (it uses the library's
    // C interface from its own JNI code): nothing to register.
    if (!zeb::jni::lookUpClasses(env)) {
        env->ExceptionClear();
        return JNI_VERSION_1_6;
    }
    // A jar and a library that are out of step: the NoSuchMethodError stays pending and fails
    // System.loadLibrary.
    if (!zeb::jni::registerRefocusEngine(env)) return JNI_ERR;
    return JNI_VERSION_1_6;
}
