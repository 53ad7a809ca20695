#include "crypto/cpu_features.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define KQ_X86 1
#endif
#if defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#define KQ_ARM64_LINUX 1
#endif

namespace {

// The Linux arm64 AT_HWCAP bits (asm/hwcap.h), fixed by the kernel's ABI; written out so that
// the reading can be tested on any build.
constexpr unsigned long HWCAP_ASIMD_BIT = 1ul << 1, HWCAP_AES_BIT = 1ul << 3, HWCAP_PMULL_BIT = 1ul << 4;

}  // namespace

CryptoPaths cryptoPathsOfHwcap(unsigned long hwcap) {
  // Advanced SIMD holds the registers that both work on.
  const bool simd = (hwcap & HWCAP_ASIMD_BIT) != 0;
  return CryptoPaths{simd && (hwcap & HWCAP_AES_BIT) != 0, simd && (hwcap & HWCAP_PMULL_BIT) != 0, false, false,
                     false};
}

#if defined(KQ_X86)
namespace {

// XCR0: the register states the operating system saves (XGETBV, where OSXSAVE says it may run).
uint64_t savedStates() {
  uint32_t low = 0, high = 0;
  __asm__ __volatile__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (uint64_t{high} << 32) | low;
}

constexpr uint64_t XMM_YMM_STATES = 0x6;     // SSE and AVX state
constexpr uint64_t ZMM_STATES = 0xE0 | 0x6;  // and the opmask and upper ZMM states

}  // namespace
#endif

CryptoPaths cryptoPathsOfProcessor() {
  CryptoPaths paths{false, false, false, false, false};
#if defined(KQ_X86)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
    // SSE2 (and the operating system's saving of the XMM registers, which FXSR announces)
    // underlies all of it.
    const bool xmm = (edx & bit_SSE2) != 0 && (edx & bit_FXSAVE) != 0;
    const bool ssse3 = (ecx & bit_SSSE3) != 0;
    paths.aes = xmm && ssse3 && (ecx & bit_AES) != 0;
    paths.clmul = xmm && ssse3 && (ecx & bit_SSE4_1) != 0 && (ecx & bit_PCLMUL) != 0;
    const bool avx = (ecx & bit_OSXSAVE) != 0 && (ecx & bit_AVX) != 0;
    const uint64_t states = avx ? savedStates() : 0;
    unsigned ebx7 = 0, ecx7 = 0, edx7 = 0;
    const bool leaf7 = avx && __get_cpuid_count(7, 0, &eax, &ebx7, &ecx7, &edx7) != 0;
    const bool zmm = leaf7 && (ebx7 & bit_AVX512F) != 0 && (states & ZMM_STATES) == ZMM_STATES;
    if (paths.aes && leaf7 && (ecx7 & bit_VAES) != 0) {
      paths.vaesAvx2 = (ebx7 & bit_AVX2) != 0 && (states & XMM_YMM_STATES) == XMM_YMM_STATES;
      paths.vaesAvx512 = zmm;
    }
    paths.clmulAvx512 = paths.clmul && zmm && (ecx7 & bit_VPCLMULQDQ) != 0;
  }
#elif defined(KQ_ARM64_LINUX)
  paths = cryptoPathsOfHwcap(getauxval(AT_HWCAP));
#endif
  return paths;
}

namespace {

CryptoPaths choosePaths() {
  const char* forced = std::getenv("KQ_CRYPTO_PATH");
  if (forced != nullptr && std::strcmp(forced, "portable") == 0) return CryptoPaths{false, false, false, false, false};
  return cryptoPathsOfProcessor();
}

}  // namespace

namespace {

// The choice, once made: CHOSEN with the paths' bits. No function-local static: its guard would
// be the C++ run-time's, and the library links none. Threads that race to the first use compute
// the same value, so either store may win.
constexpr unsigned CHOSEN = 1, AES = 2, CLMUL = 4, VAES_AVX2 = 8, VAES_AVX512 = 16, CLMUL_AVX512 = 32;
std::atomic<unsigned> choice{0};

}  // namespace

CryptoPaths cryptoPaths() {
  unsigned bits = choice.load(std::memory_order_acquire);
  if ((bits & CHOSEN) == 0) {
    const CryptoPaths paths = choosePaths();
    bits = CHOSEN | (paths.aes ? AES : 0) | (paths.clmul ? CLMUL : 0) | (paths.vaesAvx2 ? VAES_AVX2 : 0) |
           (paths.vaesAvx512 ? VAES_AVX512 : 0) | (paths.clmulAvx512 ? CLMUL_AVX512 : 0);
    choice.store(bits, std::memory_order_release);
  }
  return CryptoPaths{(bits & AES) != 0, (bits & CLMUL) != 0, (bits & VAES_AVX2) != 0, (bits & VAES_AVX512) != 0,
                     (bits & CLMUL_AVX512) != 0};
}
