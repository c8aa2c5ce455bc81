// Reading and setting the switches the library reads. A C header: C and C++ callers include it.
//
// On Android the switches are the device's system properties, set with bionic's
// __system_property_set as far as the device's permissions allow (from a shell: `setprop`). On a
// Linux host the library keeps them in a store inside the process, seeded at start from the
// environment variable ZEB_PROPERTIES ("key=value,key=value"; values cannot contain commas); the
// host build of the library exports __system_property_set to change it.
#pragma once

#include "zeb/export.h"

// Buffer size that holds any property value with its terminating zero.
#define ZEB_PROPERTY_VALUE_MAX 92

#if defined(__ANDROID__)
#include <sys/system_properties.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(__ANDROID__)
// Creates or overwrites the property `name` in the host store. Returns 0, or -1 for a null or
// empty name or a value of ZEB_PROPERTY_VALUE_MAX characters or more. A null value counts as "".
ZEB_API int __system_property_set(const char* name, const char* value);
#endif

// Copies the value of property `key` into `value` (ZEB_PROPERTY_VALUE_MAX bytes), or `def` when
// the property does not exist (at most ZEB_PROPERTY_VALUE_MAX - 1 characters of it); with a null
// `def` the buffer is left untouched. Returns 0. (getProperty of zeb/diagnostics.h under a C name.)
ZEB_API int getPropertyC(const char* key, const char* def, char* value);

// 1 when "sys.zeb.loglevel" reads as the integer 1, else 0. (isDebug under a C name.)
ZEB_API int isDebugC(void);

#ifdef __cplusplus
}  // extern "C"
#endif
