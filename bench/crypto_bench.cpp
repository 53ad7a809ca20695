// Throughput of AES-128 (blocks, CBC, OFB), MD5 and CRC-16 at 16 B, 1 KiB, 16 KiB and 1 MiB,
// each beside the same operation through OpenSSL's EVP interface, with the ratio printed at
// the end. Run it through scripts/bench-crypto.sh, which also runs OpenSSL without AES-NI and
// SSSE3 (its T-table code, the like-for-like yardstick).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "crypto/aes.h"
#include "crypto/crc16.h"
#include "crypto/md5.h"

namespace {

const uint8_t KEY[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

// Bytes per second of the last (measured) run of each benchmark, by name.
std::map<std::string, double>& throughput() {
  static std::map<std::string, double> results;
  return results;
}

// "op/size". Built with snprintf: GCC 12 at -O3 warns falsely (-Wrestrict) on string concatenation.
std::string resultName(const char* prefix, const char* op, size_t size) {
  char name[64];
  std::snprintf(name, sizeof name, "%s%s/%zu", prefix, op, size);
  return name;
}

std::vector<uint8_t> buffer(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 131 + 7);
  return b;
}

// Runs `op` in the benchmark loop and records its throughput under `name`/size.
template <typename Op>
void measure(benchmark::State& state, const char* name, Op op) {
  const size_t size = static_cast<size_t>(state.range(0));
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) op();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(size);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  if (elapsed.count() > 0) throughput()[resultName("", name, size)] = bytes / elapsed.count();
}

void ownBlocks(benchmark::State& state) {
  std::vector<uint8_t> data = buffer(static_cast<size_t>(state.range(0)));
  AesContext c;
  aesSetEncryptKey(KEY, &c);
  measure(state, "block", [&] {
    for (size_t i = 0; i < data.size(); i += 16) aesEncryptBlock(data.data() + i, data.data() + i, &c);
    benchmark::DoNotOptimize(data.data());
  });
}

void ownCbcEncrypt(benchmark::State& state) {
  std::vector<uint8_t> data = buffer(static_cast<size_t>(state.range(0)));
  AesContext c;
  aesSetEncryptKey(KEY, &c);
  measure(state, "cbc-encrypt", [&] {
    aesCbcCrypt(data.data(), data.data(), static_cast<uint32_t>(data.size()), &c, AES_ENCRYPT);
    benchmark::DoNotOptimize(data.data());
  });
}

void ownCbcDecrypt(benchmark::State& state) {
  std::vector<uint8_t> data = buffer(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> out(data.size());
  AesContext c;
  aesSetDecryptKey(KEY, &c);
  measure(state, "cbc-decrypt", [&] {
    aesCbcCrypt(data.data(), out.data(), static_cast<uint32_t>(data.size()), &c, AES_DECRYPT);
    benchmark::DoNotOptimize(out.data());
  });
}

void ownOfb(benchmark::State& state) {
  std::vector<uint8_t> data = buffer(static_cast<size_t>(state.range(0)));
  AesContext c;
  aesSetEncryptKey(KEY, &c);
  measure(state, "ofb", [&] {
    aesOfbCrypt(data.data(), data.data(), static_cast<uint32_t>(data.size()), &c);
    benchmark::DoNotOptimize(data.data());
  });
}

void ownMd5(benchmark::State& state) {
  const std::vector<uint8_t> data = buffer(static_cast<size_t>(state.range(0)));
  uint8_t digest[16];
  measure(state, "md5", [&] {
    Md5Context c;
    md5Init(&c);
    md5Update(&c, data.data(), data.size());
    md5Final(digest, &c);
    benchmark::DoNotOptimize(digest);
  });
}

void ownCrc16(benchmark::State& state) {
  const std::vector<uint8_t> data = buffer(static_cast<size_t>(state.range(0)));
  measure(state, "crc16", [&] { benchmark::DoNotOptimize(crc16(data.data(), data.size())); });
}

// OpenSSL: one EVP context per benchmark, keyed once; each iteration continues the stream,
// as the own code does.
void evpCipher(benchmark::State& state, const char* name, const EVP_CIPHER* cipher, int encrypt) {
  std::vector<uint8_t> data = buffer(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> out(data.size() + 16);
  const uint8_t iv[16] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr || EVP_CipherInit_ex(ctx, cipher, nullptr, KEY, iv, encrypt) != 1) {
    state.SkipWithError("EVP_CipherInit_ex failed");
    EVP_CIPHER_CTX_free(ctx);
    return;
  }
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  const int length = static_cast<int>(data.size());
  measure(state, name, [&] {
    int n = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, data.data(), length);
    benchmark::DoNotOptimize(out.data());
  });
  EVP_CIPHER_CTX_free(ctx);
}

void evpBlocks(benchmark::State& state) { evpCipher(state, "evp-block", EVP_aes_128_ecb(), 1); }
void evpCbcEncrypt(benchmark::State& state) { evpCipher(state, "evp-cbc-encrypt", EVP_aes_128_cbc(), 1); }
void evpCbcDecrypt(benchmark::State& state) { evpCipher(state, "evp-cbc-decrypt", EVP_aes_128_cbc(), 0); }
void evpOfb(benchmark::State& state) { evpCipher(state, "evp-ofb", EVP_aes_128_ofb(), 1); }

void evpMd5(benchmark::State& state) {
  const std::vector<uint8_t> data = buffer(static_cast<size_t>(state.range(0)));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const EVP_MD* md = EVP_md5();
  uint8_t digest[16];
  measure(state, "evp-md5", [&] {
    unsigned int n = 0;
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, digest, &n);
    benchmark::DoNotOptimize(digest);
  });
  EVP_MD_CTX_free(ctx);
}

#define KQ_SIZES Arg(16)->Arg(1024)->Arg(16384)->Arg(1 << 20)
BENCHMARK(ownBlocks)->KQ_SIZES;
BENCHMARK(evpBlocks)->KQ_SIZES;
BENCHMARK(ownCbcEncrypt)->KQ_SIZES;
BENCHMARK(evpCbcEncrypt)->KQ_SIZES;
BENCHMARK(ownCbcDecrypt)->KQ_SIZES;
BENCHMARK(evpCbcDecrypt)->KQ_SIZES;
BENCHMARK(ownOfb)->KQ_SIZES;
BENCHMARK(evpOfb)->KQ_SIZES;
BENCHMARK(ownMd5)->KQ_SIZES;
BENCHMARK(evpMd5)->KQ_SIZES;
BENCHMARK(ownCrc16)->KQ_SIZES;

void printRatios() {
  std::printf("\n%-12s %10s %12s %12s %8s\n", "operation", "size", "own MB/s", "OpenSSL MB/s", "ratio");
  for (const char* op : {"block", "cbc-encrypt", "cbc-decrypt", "ofb", "md5", "crc16"}) {
    for (int size : {16, 1024, 16384, 1 << 20}) {
      const auto own = throughput().find(resultName("", op, static_cast<size_t>(size)));
      if (own == throughput().end()) continue;
      const auto evp = throughput().find(resultName("evp-", op, static_cast<size_t>(size)));
      if (evp == throughput().end()) {
        std::printf("%-12s %10d %12.1f %12s %8s\n", op, size, own->second / 1e6, "-", "-");
      } else {
        std::printf("%-12s %10d %12.1f %12.1f %8.2f\n", op, size, own->second / 1e6, evp->second / 1e6,
                    own->second / evp->second);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printRatios();
  return 0;
}
