// Android system properties. On Android these are bionic's own functions; on a Linux host they
// come from system_properties_host.cc, a process-local store with the same signatures and
// behaviour, seeded from the environment variable ZEB_PROPERTIES ("key=value,key=value").
#pragma once

#if defined(__ANDROID__)
#include <sys/system_properties.h>
#else

#include "zeb/properties.h"

// Longest value including the terminating zero, as on Android.
#define PROP_VALUE_MAX ZEB_PROPERTY_VALUE_MAX

extern "C" {

typedef struct prop_info prop_info;

// The property named `name`, or null when it does not exist.
const prop_info* __system_property_find(const char* name);

// Copies the value of `name` (empty when it does not exist) into `value`, which holds
// PROP_VALUE_MAX bytes, and returns its length.
int __system_property_get(const char* name, char* value);

// __system_property_set: zeb/properties.h, public for programs and tests.
}

#endif
