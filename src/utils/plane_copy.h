// Byte shuffles between planar and interleaved chroma, the inner loops of the YUV helpers. Plain
// C++ written so that the compiler turns it into vector code (SSE2 on x86-64, NEON on arm64).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zeb {

// out[2i] = a[i], out[2i + 1] = b[i] for i < n. The three buffers must not overlap.
void interleavePlanes(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t n);

// a[i] = in[2i], b[i] = in[2i + 1] for i < n. The three buffers must not overlap.
void deinterleavePlane(const uint8_t* in, uint8_t* a, uint8_t* b, size_t n);

}  // namespace zeb
