// Exported functions never let an exception escape: errors raised inside OpenCV (odd 4:2:0
// sizes, failed allocations) become an error line and the function's failure result.
#pragma once

#include <exception>
#include <new>
#include <opencv2/core.hpp>

#include "utils/log.h"

namespace zeb {

// Returns body(), or `failure` after logging `where` and the reason when body throws.
template <typename Result, typename Body>
Result guarded(const char* tag, const char* where, Result failure, Body&& body) noexcept {
    try {
        return body();
    } catch (const cv::Exception& e) {
        ZEB_LOGE(tag, "%s: image library error: %s", where, e.what());
    } catch (const std::bad_alloc&) {
        ZEB_LOGE(tag, "%s: out of memory", where);
    } catch (const std::exception& e) {
        ZEB_LOGE(tag, "%s: %s", where, e.what());
    } catch (...) {
        ZEB_LOGE(tag, "%s: unknown error", where);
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

}  // namespace zeb
