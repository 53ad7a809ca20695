// Which AES implementation the process runs, and what either does with a context of the
// other. Without OpenSSL, so that the Windows and 32-bit suites have it too.
#include <gtest/gtest.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#elif defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#endif

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/aes.h"
#include "crypto/aes_blocks.h"
#include "crypto/cpu_features.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 37 + seed);
  return b;
}

}  // namespace

// A context keyed on one path and used on the other gives the same stream.
TEST(AesPathChoice, ContextsServeEitherPath) {
  if (!aesPathAvailable(AesPath::Hardware)) GTEST_SKIP() << "no AES instructions on this processor";
  const Bytes k = pattern(16, 1);
  const Bytes data = pattern(333, 2);
  AesContext a, b;
  aesSetEncryptKeyOn(AesPath::Hardware, k.data(), &a);
  aesSetEncryptKeyOn(AesPath::Portable, k.data(), &b);
  Bytes x(data.size()), y(data.size());
  aesOfbCryptOn(AesPath::Portable, data.data(), x.data(), 100, &a);
  aesOfbCryptOn(AesPath::Hardware, data.data() + 100, x.data() + 100, 233, &a);
  aesOfbCryptOn(AesPath::Hardware, data.data(), y.data(), 100, &b);
  aesOfbCryptOn(AesPath::Portable, data.data() + 100, y.data() + 100, 233, &b);
  EXPECT_EQ(x, y);
}

// The process uses the processor's instructions where it has them, unless the test aid
// KQ_CRYPTO_PATH=portable forces the portable code.
TEST(AesPathChoice, HardwareWhereThereUnlessForcedPortable) {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  const bool cpuHasAes = __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_AES) != 0 && (ecx & bit_SSSE3) != 0;
  const bool cpuHasClmul =
      __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_PCLMUL) != 0 && (ecx & bit_SSE4_1) != 0;
#elif defined(__aarch64__) && defined(__linux__)
  const unsigned long hwcap = getauxval(AT_HWCAP);
  const bool cpuHasAes = (hwcap & HWCAP_ASIMD) != 0 && (hwcap & HWCAP_AES) != 0;
  const bool cpuHasClmul = (hwcap & HWCAP_ASIMD) != 0 && (hwcap & HWCAP_PMULL) != 0;
#else
  const bool cpuHasAes = false, cpuHasClmul = false;
#endif
  const char* forced = std::getenv("KQ_CRYPTO_PATH");
  const bool portable = forced != nullptr && std::string(forced) == "portable";
  EXPECT_EQ(aesCurrentPath() == AesPath::Hardware, cpuHasAes && !portable);
  EXPECT_EQ(cryptoPaths().clmul, cpuHasClmul && !portable);
  EXPECT_STREQ(aesImplementationName(), cpuHasAes && !portable ? "hardware" : "portable");
}

// The reading of the arm64 hardware capabilities, on words the test makes up: each instruction
// set only with Advanced SIMD, whose registers it works on; other bits change nothing.
TEST(AesPathChoice, Arm64CapabilitiesChooseEachInstructionSet) {
  constexpr unsigned long ASIMD = 1ul << 1, AES = 1ul << 3, PMULL = 1ul << 4, OTHERS = 0xFFFFFFFFul & ~0x1Eul;
  struct Case {
    unsigned long hwcap;
    bool aes, pmull;
  };
  const Case cases[] = {
      {0, false, false},
      {ASIMD, false, false},
      {ASIMD | AES, true, false},
      {ASIMD | PMULL, false, true},
      {ASIMD | AES | PMULL, true, true},
      {AES | PMULL, false, false},
      {OTHERS, false, false},
      {OTHERS | ASIMD | AES | PMULL, true, true},
  };
  for (const Case& c : cases) {
    const CryptoPaths paths = cryptoPathsOfHwcap(c.hwcap);
    EXPECT_EQ(paths.aes, c.aes) << std::hex << c.hwcap;
    EXPECT_EQ(paths.clmul, c.pmull) << std::hex << c.hwcap;
  }
}

TEST(AesContextWipe, ClearsEverything) {
  AesContext c;
  const Bytes k = pattern(16, 3);
  aesSetEncryptKey(k.data(), &c);
  Bytes out(5);
  aesOfbCrypt(k.data(), out.data(), 5, &c);
  aesWipeContext(&c);
  const Bytes zeros(sizeof c, 0);
  EXPECT_EQ(std::memcmp(&c, zeros.data(), sizeof c), 0);
}

// The shapes the library uses, byte for byte the same on both implementations: an encrypted
// STFTP stream (OFB over 16380-byte blocks and a short last one), a container's CBC (a
// partial final block, decrypted in place and into a separate buffer), a key record (22 bytes).
TEST(AesPathChoice, StreamsContainersAndRecordsAreTheSameOnBothPaths) {
  if (!aesPathAvailable(AesPath::Hardware)) GTEST_SKIP() << "no AES instructions on this processor";
  const Bytes k = pattern(16, 9);
  const Bytes file = pattern(3 * 16380 + 1000, 5);
  Bytes streams[2];
  Bytes sealed[2];
  Bytes opened[2];
  Bytes records[2];
  for (AesPath path : {AesPath::Hardware, AesPath::Portable}) {
    const size_t at = path == AesPath::Hardware ? 0 : 1;
    AesContext ofb;
    aesSetEncryptKeyOn(path, k.data(), &ofb);
    streams[at] = file;
    for (size_t done = 0; done < file.size(); done += 16380) {
      const size_t n = file.size() - done < 16380 ? file.size() - done : 16380;
      aesOfbCryptOn(path, streams[at].data() + done, streams[at].data() + done, static_cast<uint32_t>(n), &ofb);
    }
    AesContext enc, dec, decInPlace, rec;
    aesSetEncryptKeyOn(path, k.data(), &enc);
    sealed[at] = Bytes((file.size() + 15) / 16 * 16);
    aesCbcCryptOn(path, file.data(), sealed[at].data(), static_cast<uint32_t>(file.size()), &enc, AES_ENCRYPT);
    aesSetDecryptKeyOn(path, k.data(), &dec);
    opened[at] = Bytes(file.size());
    aesCbcCryptOn(path, sealed[at].data(), opened[at].data(), static_cast<uint32_t>(file.size()), &dec, AES_DECRYPT);
    aesSetDecryptKeyOn(path, k.data(), &decInPlace);
    Bytes inPlace = sealed[at];
    aesCbcCryptOn(path, inPlace.data(), inPlace.data(), static_cast<uint32_t>(file.size()), &decInPlace, AES_DECRYPT);
    EXPECT_EQ(Bytes(inPlace.begin(), inPlace.begin() + static_cast<ptrdiff_t>(file.size())), file);
    aesSetEncryptKeyOn(path, k.data(), &rec);
    records[at] = Bytes(32);
    aesCbcCryptOn(path, file.data(), records[at].data(), 22, &rec, AES_ENCRYPT);
  }
  EXPECT_EQ(streams[0], streams[1]);
  EXPECT_EQ(sealed[0], sealed[1]);
  EXPECT_EQ(opened[0], file);
  EXPECT_EQ(opened[1], file);
  EXPECT_EQ(records[0], records[1]);
}
