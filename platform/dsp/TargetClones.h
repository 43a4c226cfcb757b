// Marks a render routine whose loops gain from wider vectors: the compiler builds it for the
// baseline and for AVX2, and the processor picks one when the program loads. Both run the same
// float and double operations lane by lane (AVX2 alone brings no fused multiply-add), so they
// give the same bits; the wider one does the vectorised loops in about half the instructions.
#pragma once

// ThreadSanitizer instruments the clones' resolver, which the loader runs while it relocates the
// program, before the sanitizer's runtime can be called (a crash at start-up): that build keeps the
// baseline only.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define PLAT_WIDE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PLAT_WIDE_VECTOR_CLONES
#endif
