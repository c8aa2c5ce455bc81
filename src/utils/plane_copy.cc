#include "utils/plane_copy.h"

namespace zeb {
namespace {

// Blocks of a fixed length give the vectoriser a known trip count even at -O2, whose cost model
// leaves loops of unknown length scalar.
constexpr size_t kBlock = 64;

}  // namespace

void interleavePlanes(const uint8_t* __restrict a, const uint8_t* __restrict b,
                      uint8_t* __restrict out, size_t n) {
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        for (size_t j = 0; j < kBlock; ++j) {
            out[2 * (i + j)] = a[i + j];
            out[2 * (i + j) + 1] = b[i + j];
        }
    }
    for (; i < n; ++i) {
        out[2 * i] = a[i];
        out[2 * i + 1] = b[i];
    }
}

void deinterleavePlane(const uint8_t* __restrict in, uint8_t* __restrict a, uint8_t* __restrict b,
                       size_t n) {
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        for (size_t j = 0; j < kBlock; ++j) {
            a[i + j] = in[2 * (i + j)];
            b[i + j] = in[2 * (i + j) + 1];
        }
    }
    for (; i < n; ++i) {
        a[i] = in[2 * i];
        b[i] = in[2 * i + 1];
    }
}

}  // namespace zeb
