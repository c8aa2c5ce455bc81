// Text handed from native code to the Java side of an application; a C++ function.
#pragma once

#include <jni.h>

#include "zeb/export.h"

// A new java.lang.String decoded from the UTF-8 bytes of `text` by the Java runtime (invalid
// sequences become replacement characters). Returns a local reference, or null when `text` is
// null or java.lang.String cannot be found.
ZEB_API jstring cStr2Jstring(JNIEnv* env, const char* text);
