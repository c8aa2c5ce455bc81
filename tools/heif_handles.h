// libheif's objects owned for the life of a scope.
#pragma once

#include <libheif/heif.h>

namespace zeb::tools {

struct HeifContext {
    heif_context* ctx = heif_context_alloc();
    HeifContext() = default;
    HeifContext(const HeifContext&) = delete;
    HeifContext& operator=(const HeifContext&) = delete;
    ~HeifContext() { heif_context_free(ctx); }
};

struct HeifHandle {
    heif_image_handle* h = nullptr;
    HeifHandle() = default;
    HeifHandle(const HeifHandle&) = delete;
    HeifHandle& operator=(const HeifHandle&) = delete;
    ~HeifHandle() {
        if (h != nullptr) heif_image_handle_release(h);
    }
};

struct HeifImage {
    heif_image* img = nullptr;
    HeifImage() = default;
    HeifImage(const HeifImage&) = delete;
    HeifImage& operator=(const HeifImage&) = delete;
    ~HeifImage() {
        if (img != nullptr) heif_image_release(img);
    }
};

}  // namespace zeb::tools
