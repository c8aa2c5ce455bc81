// Exported functions never let an exception escape: errors raised inside OpenCV (odd 4:2:0
// sizes, failed allocations) become an error line and the function's failure result. This is the
// one guard of the library's boundary; every exported function runs its body under it.
#pragma once

#include <string>

#include "zeb/engine.h"

namespace zeb {

// Logs the exception being handled as "<where>: <reason>" under `tag`, keeps that line in
// `message` when one is given, and returns its status: ZEB_ERROR_OUT_OF_MEMORY for a failed
// allocation (std::bad_alloc, OpenCV's out-of-memory error), ZEB_ERROR_INTERNAL for anything
// else. Only for use inside a catch block.
zeb_status caughtFailure(const char* tag, const char* where,
                         std::string* message = nullptr) noexcept;

// Returns body(), or `failure` after logging `where` and the reason when body throws.
template <typename Result, typename Body>
Result guarded(const char* tag, const char* where, Result failure, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        caughtFailure(tag, where);
    }
    return failure;
}

// The same for a function without a result.
template <typename Body>
void guardedVoid(const char* tag, const char* where, Body&& body) noexcept {
    guarded(tag, where, 0, [&] {
        body();
        return 0;
    });
}

// The same for a body that answers with a status: a failure it throws becomes the status of
// caughtFailure, and its line the `message`.
template <typename Body>
zeb_status guardedStatus(const char* tag, const char* where, std::string& message,
                         Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return caughtFailure(tag, where, &message);
    }
}

}  // namespace zeb
