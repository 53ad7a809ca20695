// Clearing key material: secureWipe for memory, before its stack or heap is given up, and
// clearVectorRegisters for the registers the cryptography leaves behind on return. The one way
// each is done in the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The C library's memset through a pointer the compiler cannot see through: neither dropped nor
// expanded inline.
inline void* (*const volatile secureWipeClear)(void*, int, size_t) = std::memset;

// A plain memset of a buffer that is not read again may be dropped by the compiler; the empty
// asm that may read the buffer keeps it (every build is GCC's or Clang's: the attributes below
// need them too). A clear of
// a known size above a few vector stores would become a string store (REP STOS), whose start-up
// costs more than a key schedule's rounds: those go to the C library's memset instead.
inline void secureWipe(void* buffer, size_t length) {
  if (length == 0) return;
  if (__builtin_constant_p(length) && length > 128) {
    secureWipeClear(buffer, 0, length);
    return;
  }
  std::memset(buffer, 0, length);
  __asm__ __volatile__("" : : "r"(buffer) : "memory");
}

// A 16-byte key on the stack of one call, cleared when the call's scope ends.
struct KeyBuffer {
  uint8_t bytes[16] = {};
  KeyBuffer() = default;
  ~KeyBuffer() { secureWipe(bytes, sizeof bytes); }
  KeyBuffer(const KeyBuffer&) = delete;
  KeyBuffer& operator=(const KeyBuffer&) = delete;
};

// Zeroes the vector registers a function may have left key material or data in, as its last
// step; the zeroing idioms cost no execution. Bits is the widest register the calling code
// uses: 128 for SSE (legacy encoding, which leaves the upper bits, never written by such
// code), 256 for AVX (all of ymm0-15), 512 for AVX-512 (all of zmm0-31). On 64-bit Windows
// xmm6 to xmm15 are the caller's, restored by the epilogue. On 64-bit ARM all of v0-v31 (the
// upper halves of v8-v15 are not the caller's, and their lower halves come back from the
// epilogue). Elsewhere, and where the build has no such registers, nothing.
#define KQ_XMM_CLOBBERS_0_5 "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5"
#define KQ_XMM_CLOBBERS_6_7 "xmm6", "xmm7"
#define KQ_XMM_CLOBBERS_8_15 "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"
#define KQ_PXOR(n) "pxor %%xmm" #n ", %%xmm" #n "\n\t"
#define KQ_VPXOR(n) "vpxor %%xmm" #n ", %%xmm" #n ", %%xmm" #n "\n\t"
#define KQ_VPXORD(n) "vpxord %%xmm" #n ", %%xmm" #n ", %%xmm" #n "\n\t"

template <int Bits>
__attribute__((always_inline)) inline void clearVectorRegisters() {
#if defined(__x86_64__) && defined(_WIN32)
  static_assert(Bits == 128, "no wider registers in the Windows builds");
  __asm__ __volatile__(KQ_PXOR(0) KQ_PXOR(1) KQ_PXOR(2) KQ_PXOR(3) KQ_PXOR(4) KQ_PXOR(5)
                       :
                       :
                       : KQ_XMM_CLOBBERS_0_5, "memory");
#elif defined(__x86_64__)
  if constexpr (Bits == 128) {
    __asm__ __volatile__(KQ_PXOR(0) KQ_PXOR(1) KQ_PXOR(2) KQ_PXOR(3) KQ_PXOR(4) KQ_PXOR(5) KQ_PXOR(6) KQ_PXOR(7)
                             KQ_PXOR(8) KQ_PXOR(9) KQ_PXOR(10) KQ_PXOR(11) KQ_PXOR(12) KQ_PXOR(13) KQ_PXOR(14)
                                 KQ_PXOR(15)
                         :
                         :
                         : KQ_XMM_CLOBBERS_0_5, KQ_XMM_CLOBBERS_6_7, KQ_XMM_CLOBBERS_8_15, "memory");
  } else if constexpr (Bits == 256) {
    __asm__ __volatile__("vzeroall" : : : KQ_XMM_CLOBBERS_0_5, KQ_XMM_CLOBBERS_6_7, KQ_XMM_CLOBBERS_8_15, "memory");
  } else {
    static_assert(Bits == 512, "128, 256 or 512 bits");
    // VEX and EVEX forms zero the whole register. zmm16-31 go unnamed among the clobbers
    // (GCC knows them only where the whole file is built for AVX-512): nothing is live in them
    // at a function's last step.
    __asm__ __volatile__(KQ_VPXOR(0) KQ_VPXOR(1) KQ_VPXOR(2) KQ_VPXOR(3) KQ_VPXOR(4) KQ_VPXOR(5) KQ_VPXOR(6)
                             KQ_VPXOR(7) KQ_VPXOR(8) KQ_VPXOR(9) KQ_VPXOR(10) KQ_VPXOR(11) KQ_VPXOR(12) KQ_VPXOR(13)
                                 KQ_VPXOR(14) KQ_VPXOR(15) KQ_VPXORD(16) KQ_VPXORD(17) KQ_VPXORD(18) KQ_VPXORD(19)
                                     KQ_VPXORD(20) KQ_VPXORD(21) KQ_VPXORD(22) KQ_VPXORD(23) KQ_VPXORD(24)
                                         KQ_VPXORD(25) KQ_VPXORD(26) KQ_VPXORD(27) KQ_VPXORD(28) KQ_VPXORD(29)
                                             KQ_VPXORD(30) KQ_VPXORD(31)
                         :
                         :
                         : KQ_XMM_CLOBBERS_0_5, KQ_XMM_CLOBBERS_6_7, KQ_XMM_CLOBBERS_8_15, "memory");
  }
#elif defined(__i386__)
  static_assert(Bits == 128, "no wider registers in the 32-bit builds");
  __asm__ __volatile__(KQ_PXOR(0) KQ_PXOR(1) KQ_PXOR(2) KQ_PXOR(3) KQ_PXOR(4) KQ_PXOR(5) KQ_PXOR(6) KQ_PXOR(7)
                       :
                       :
                       : KQ_XMM_CLOBBERS_0_5, KQ_XMM_CLOBBERS_6_7, "memory");
#elif defined(__aarch64__)
  static_assert(Bits == 128, "128-bit registers");
  __asm__ __volatile__(
      "movi v0.16b, #0\n\tmovi v1.16b, #0\n\tmovi v2.16b, #0\n\tmovi v3.16b, #0\n\t"
      "movi v4.16b, #0\n\tmovi v5.16b, #0\n\tmovi v6.16b, #0\n\tmovi v7.16b, #0\n\t"
      "movi v8.16b, #0\n\tmovi v9.16b, #0\n\tmovi v10.16b, #0\n\tmovi v11.16b, #0\n\t"
      "movi v12.16b, #0\n\tmovi v13.16b, #0\n\tmovi v14.16b, #0\n\tmovi v15.16b, #0\n\t"
      "movi v16.16b, #0\n\tmovi v17.16b, #0\n\tmovi v18.16b, #0\n\tmovi v19.16b, #0\n\t"
      "movi v20.16b, #0\n\tmovi v21.16b, #0\n\tmovi v22.16b, #0\n\tmovi v23.16b, #0\n\t"
      "movi v24.16b, #0\n\tmovi v25.16b, #0\n\tmovi v26.16b, #0\n\tmovi v27.16b, #0\n\t"
      "movi v28.16b, #0\n\tmovi v29.16b, #0\n\tmovi v30.16b, #0\n\tmovi v31.16b, #0"
      :
      :
      : "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11", "v12", "v13", "v14", "v15", "v16",
        "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25", "v26", "v27", "v28", "v29", "v30", "v31",
        "memory");
#else
  static_assert(Bits == 128, "128-bit registers");
#endif
}

#undef KQ_XMM_CLOBBERS_0_5
#undef KQ_XMM_CLOBBERS_6_7
#undef KQ_XMM_CLOBBERS_8_15
#undef KQ_PXOR
#undef KQ_VPXOR
#undef KQ_VPXORD

// The same for code built for the baseline processor (no target attribute): the 128-bit
// registers where the baseline has them (not the 32-bit x86 one without SSE).
__attribute__((always_inline)) inline void clearBaselineVectorRegisters() {
#if !defined(__i386__) || defined(__SSE__)
  clearVectorRegisters<128>();
#endif
}
