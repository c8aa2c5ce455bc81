// The binding's Java classes as the native glue sees them: looked up once when the library is
// loaded, held as global references for the life of the process.
#pragma once

#include <jni.h>

namespace zeb::jni {

struct JavaClasses {
    jclass refocusException;
    jmethodID refocusExceptionInit;  // (int status, String message)
    // zeb.refocus.ImageBuffer
    jfieldID imageFormat;
    jfieldID imageWidth;
    jfieldID imageHeight;
    jfieldID imagePlanes;
    jfieldID imageArray;
    // zeb.refocus.ImageBuffer.Plane
    jfieldID planeBuffer;
    jfieldID planeRowStride;
    jfieldID planePixelStride;
    // java.nio.Buffer
    jmethodID bufferPosition;
    jmethodID bufferLimit;
};

// The classes found by lookUpClasses; valid once it has returned true.
const JavaClasses& javaClasses();

// Finds the classes, fields and methods above with the class loader of the loading class. False
// with a Java exception pending when one is missing.
bool lookUpClasses(JNIEnv* env);

// Throws zeb.refocus.RefocusException with `status` and `message` (UTF-8).
void throwRefocusException(JNIEnv* env, int status, const char* message);

}  // namespace zeb::jni
