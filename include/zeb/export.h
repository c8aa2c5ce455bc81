// Visibility of the library's exported symbols. Everything else is hidden.
#pragma once

#if defined(_WIN32)
#define ZEB_API __declspec(dllexport)
#else
#define ZEB_API __attribute__((visibility("default")))
#endif
