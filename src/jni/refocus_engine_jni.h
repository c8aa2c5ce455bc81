// The natives of zeb.refocus.RefocusEngine.
#pragma once

#include <jni.h>

namespace zeb::jni {

// Registers the natives with the class. False with a Java exception pending.
bool registerRefocusEngine(JNIEnv* env);

}  // namespace zeb::jni
