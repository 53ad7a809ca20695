#include "crypto/cpu_features.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define KQ_X86 1
#endif

CryptoPaths cryptoPathsOfProcessor() {
  CryptoPaths paths{false, false};
#if defined(KQ_X86)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
    // SSE2 (and the operating system's saving of the XMM registers, which FXSR announces)
    // underlies all of it.
    const bool xmm = (edx & bit_SSE2) != 0 && (edx & bit_FXSAVE) != 0;
    const bool ssse3 = (ecx & bit_SSSE3) != 0;
    paths.aes = xmm && ssse3 && (ecx & bit_AES) != 0;
    paths.clmul = xmm && ssse3 && (ecx & bit_SSE4_1) != 0 && (ecx & bit_PCLMUL) != 0;
  }
#endif
  return paths;
}

namespace {

CryptoPaths choosePaths() {
  const char* forced = std::getenv("KQ_CRYPTO_PATH");
  if (forced != nullptr && std::strcmp(forced, "portable") == 0) return CryptoPaths{false, false};
  return cryptoPathsOfProcessor();
}

}  // namespace

const CryptoPaths& cryptoPaths() {
  static const CryptoPaths paths = choosePaths();
  return paths;
}
