// Copies of a function for the widest vectors the processor has. x86-64 hosts build for SSE2
// only: a function marked ZEB_VECTOR_CLONES gets AVX-512 and AVX2 copies as well, the one to run
// chosen when the library loads. The copies do the same operations per sample, so a file built
// without contraction gives the same bytes from each. Elsewhere the mark is empty.
#pragma once

#if defined(__x86_64__) && defined(__linux__) && !defined(__ANDROID__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define ZEB_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#endif
#endif
#ifndef ZEB_VECTOR_CLONES
#define ZEB_VECTOR_CLONES
#endif
