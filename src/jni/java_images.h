// Java image descriptions and buffers as zeb_images over the Java memory, used in place.
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zeb/engine.h"

namespace zeb::jni {

// The memory of a direct buffer, from its first byte to its capacity.
struct DirectBuffer {
    uint8_t* data = nullptr;
    size_t size = 0;
};

// Reads a direct buffer. Throws RefocusException (invalid argument) and returns false for a heap
// buffer; `what` names the buffer in the message.
bool directBuffer(JNIEnv* env, jobject buffer, const char* what, DirectBuffer& out);

// `format` at width x height packed in `buffer`: the planes of the tight layout one after
// another. Each plane may use the rest of the buffer, so the engine measures the buffer against
// the picture and words any refusal itself; a format or size without a layout is passed on as it
// is, for the engine to refuse.
zeb_image packedImage(int32_t format, int32_t width, int32_t height, const DirectBuffer& buffer);

// Bytes of every plane of `layout` together.
size_t layoutBytes(const zeb_image& layout);

// A zeb.refocus.ImageBuffer as a zeb_image.
struct JavaImage {
    zeb_image image{};
    std::unique_ptr<uint8_t[]> copy;  // the bytes of a byte[], which the collector may move
};

// Reads the description `image` (photo or depth, named by `what`). Throws RefocusException and
// returns false for a heap buffer, or when there is no memory for the copy of a byte[].
bool readImage(JNIEnv* env, jobject image, const char* what, JavaImage& out);

}  // namespace zeb::jni
