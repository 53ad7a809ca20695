// Constant time, checked: run under valgrind's memcheck (scripts/lib/constant-time.sh), with key
// and data marked undefined, every AES operation on every implementation. Memcheck then
// reports any conditional jump and any memory address that depends on them (a table lookup,
// a branch on a secret bit). The results are marked defined again only to compare them with
// the same operations on defined inputs; a mismatch fails too.
//
// Valgrind runs neither VAES nor AVX-512 and hides them from the program, so the same check is
// built once more with clang's MemorySanitizer, which reports the same two kinds of use on the
// real processor. Run alone (neither) the marks do nothing and it checks the results only.
#if defined(__has_feature)
#if __has_feature(memory_sanitizer)
#define KQ_MSAN 1
#endif
#endif
#if defined(KQ_MSAN)
#include <sanitizer/msan_interface.h>
#define KQ_MARK_SECRET(p, n) __msan_poison(p, n)
#define KQ_MARK_PUBLIC(p, n) __msan_unpoison(p, n)
#else
#include <valgrind/memcheck.h>
#define KQ_MARK_SECRET(p, n) VALGRIND_MAKE_MEM_UNDEFINED(p, n)
#define KQ_MARK_PUBLIC(p, n) VALGRIND_MAKE_MEM_DEFINED(p, n)
#endif

#include <cstdio>
#include <cstring>
#include <vector>

#include "crypto/aes.h"
#include "crypto/aes_implementation.h"

namespace {

constexpr size_t LENGTH = 16 * 67 + 5;  // two batches of every implementation and more, a partial block

struct Inputs {
  uint8_t key[16];
  uint8_t data[LENGTH + 16];
};

// Every operation on one path; everything it writes goes into `out`.
void runAll(const AesImplementation* path, const Inputs& in, std::vector<uint8_t>* out) {
  out->clear();
  auto keep = [out](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out->insert(out->end(), b, b + n);
  };
  AesContext enc, dec;
  aesSetEncryptKeyOn(path, in.key, &enc);
  aesSetDecryptKeyOn(path, in.key, &dec);
  keep(enc.roundKeys, sizeof enc.roundKeys);
  keep(dec.roundKeys, sizeof dec.roundKeys);

  uint8_t block[16];
  aesEncryptBlockOn(path, in.data, block, &enc);
  keep(block, 16);
  aesDecryptBlockOn(path, in.data, block, &dec);
  keep(block, 16);

  std::vector<uint8_t> buffer(in.data, in.data + LENGTH + 16);
  std::vector<uint8_t> separate(LENGTH + 16);
  aesCbcCryptOn(path, buffer.data(), separate.data(), LENGTH, &enc, AES_ENCRYPT);
  keep(separate.data(), separate.size());
  aesCbcCryptOn(path, buffer.data(), buffer.data(), LENGTH, &enc, AES_ENCRYPT);
  keep(buffer.data(), buffer.size());
  aesCbcCryptOn(path, buffer.data(), separate.data(), LENGTH, &dec, AES_DECRYPT);
  keep(separate.data(), separate.size());
  aesCbcCryptOn(path, buffer.data(), buffer.data(), LENGTH, &dec, AES_DECRYPT);
  keep(buffer.data(), buffer.size());

  // OFB from a secret feedback block, resumed at several stream positions.
  AesContext ofb;
  aesSetEncryptKeyOn(path, in.key, &ofb);
  std::memcpy(ofb.chain, in.data + LENGTH, 16);
  size_t at = 0;
  for (size_t n : {5, 16, 40, 3, 250}) {
    aesOfbCryptOn(path, in.data + at, separate.data() + at, static_cast<uint32_t>(n), &ofb);
    at += n;
  }
  aesOfbCryptOn(path, separate.data(), separate.data(), static_cast<uint32_t>(at), &ofb);
  keep(separate.data(), at);
  keep(ofb.chain, 16);
  aesWipeContext(&ofb);
}

}  // namespace

int main() {
  Inputs inputs;
  for (size_t i = 0; i < sizeof inputs.key; ++i) inputs.key[i] = static_cast<uint8_t>(i * 73 + 11);
  for (size_t i = 0; i < sizeof inputs.data; ++i) inputs.data[i] = static_cast<uint8_t>(i * 151 + 5);

  int failures = 0;
  const AesImplementation* all[AES_IMPLEMENTATIONS_MAX];
  const size_t available = aesImplementationsAvailable(all);
  if (available == 1) std::printf("constant-time: no AES instructions on this processor\n");
  for (size_t i = 0; i < available; ++i) {
    const AesImplementation* path = all[i];
    const char* name = path->name;
    std::vector<uint8_t> expected, secret;
    runAll(path, inputs, &expected);

    Inputs marked = inputs;
    KQ_MARK_SECRET(&marked, sizeof marked);
    runAll(path, marked, &secret);
    KQ_MARK_PUBLIC(secret.data(), secret.size());

    const bool same = secret == expected;
    std::printf("constant-time: %s: %zu result bytes %s\n", name, secret.size(), same ? "as expected" : "DIFFER");
    if (!same) ++failures;
  }
  return failures == 0 ? 0 : 1;
}
