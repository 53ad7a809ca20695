// Which AES implementation the process runs, and what each does with a context of another. Without OpenSSL, so that the Windows and 32-bit suites have it too.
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
#include "crypto/aes_implementation.h"
#include "crypto/cpu_features.h"
#include "crypto/crc16_internal.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 37 + seed);
  return b;
}

std::vector<const AesImplementation*> available() {
  const AesImplementation* all[AES_IMPLEMENTATIONS_MAX];
  return std::vector<const AesImplementation*>(all, all + aesImplementationsAvailable(all));
}

}  // namespace

// A context keyed on one implementation and used on another gives the same stream, for every
// pair.
TEST(AesPathChoice, ContextsServeEveryPath) {
  const Bytes k = pattern(16, 1);
  const Bytes data = pattern(333, 2);
  const auto all = available();
  if (all.size() < 2) GTEST_SKIP() << "no AES instructions on this processor";
  for (const AesImplementation* one : all) {
    for (const AesImplementation* other : all) {
      if (one == other) continue;
      AesContext a, b;
      aesSetEncryptKeyOn(one, k.data(), &a);
      aesSetEncryptKeyOn(other, k.data(), &b);
      Bytes x(data.size()), y(data.size());
      aesOfbCryptOn(other, data.data(), x.data(), 100, &a);
      aesOfbCryptOn(one, data.data() + 100, x.data() + 100, 233, &a);
      aesOfbCryptOn(one, data.data(), y.data(), 100, &b);
      aesOfbCryptOn(other, data.data() + 100, y.data() + 100, 233, &b);
      EXPECT_EQ(x, y) << one->name << " and " << other->name;
    }
  }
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
  const AesImplementation* best = available().back();
  EXPECT_EQ(aesImplementationInUse(), cpuHasAes && !portable ? best : aesPortable());
  EXPECT_EQ(cpuHasAes, best != aesPortable());
  EXPECT_STREQ(aesImplementationName(), aesImplementationInUse()->name);
  EXPECT_EQ(cryptoPaths().clmul, cpuHasClmul && !portable);
  const Crc16Implementation* carryLess = crc16CarryLessWide() != nullptr ? crc16CarryLessWide()
                                         : crc16CarryLess() != nullptr   ? crc16CarryLess()
                                                                         : crc16Pmull();
  EXPECT_EQ(crc16ImplementationInUse(), cpuHasClmul && !portable ? carryLess : crc16TableImplementation());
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

// The shapes the library uses, byte for byte the same on every implementation: an encrypted
// STFTP stream (OFB over 16380-byte blocks and a short last one), a container's CBC (a
// partial final block, decrypted in place and into a separate buffer), a key record (22 bytes).
TEST(AesPathChoice, StreamsContainersAndRecordsAreTheSameOnEveryPath) {
  const auto all = available();
  if (all.size() < 2) GTEST_SKIP() << "no AES instructions on this processor";
  const Bytes k = pattern(16, 9);
  const Bytes file = pattern(3 * 16380 + 1000, 5);
  std::vector<Bytes> streams(all.size()), sealed(all.size()), opened(all.size()), records(all.size());
  for (size_t at = 0; at < all.size(); ++at) {
    const AesImplementation* path = all[at];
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
  for (size_t at = 1; at < all.size(); ++at) {
    SCOPED_TRACE(all[at]->name);
    EXPECT_EQ(streams[at], streams[0]);
    EXPECT_EQ(sealed[at], sealed[0]);
    EXPECT_EQ(records[at], records[0]);
  }
  for (const Bytes& o : opened) EXPECT_EQ(o, file);
}
