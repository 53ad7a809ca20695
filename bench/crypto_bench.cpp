// Throughput of AES-128 (blocks, CBC, OFB), MD5 and CRC-16 at 16 B, 1 KiB, 16 KiB and 1 MiB,
// each on both of the library's implementations (the processor's instructions and the
// portable code) beside the same operation through OpenSSL's EVP interface, with a table of
// all of them and the ratios printed at the end. Run it through scripts/bench-crypto.sh.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "crypto/aes.h"
#include "crypto/aes_blocks.h"
#include "crypto/crc16_internal.h"
#include "crypto/cpu_features.h"
#include "crypto/crc16.h"
#include "crypto/md5.h"

namespace {

const uint8_t KEY[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                         0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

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

const char* prefixOf(AesPath path) { return path == AesPath::Hardware ? "hw-" : "portable-"; }

std::string pathName(AesPath path, const char* op) {
  char name[48];
  std::snprintf(name, sizeof name, "%s%s", prefixOf(path), op);
  return name;
}

void ownBlocks(benchmark::State& state, AesPath path) {
  std::vector<uint8_t> data = buffer(static_cast<size_t>(state.range(0)));
  AesContext c;
  aesSetEncryptKeyOn(path, KEY, &c);
  measure(state, pathName(path, "block").c_str(), [&] {
    for (size_t i = 0; i < data.size(); i += 16) aesEncryptBlockOn(path, data.data() + i, data.data() + i, &c);
    benchmark::DoNotOptimize(data.data());
  });
}

void ownCbcEncrypt(benchmark::State& state, AesPath path) {
  std::vector<uint8_t> data = buffer(static_cast<size_t>(state.range(0)));
  AesContext c;
  aesSetEncryptKeyOn(path, KEY, &c);
  measure(state, pathName(path, "cbc-encrypt").c_str(), [&] {
    aesCbcCryptOn(path, data.data(), data.data(), static_cast<uint32_t>(data.size()), &c, AES_ENCRYPT);
    benchmark::DoNotOptimize(data.data());
  });
}

void ownCbcDecrypt(benchmark::State& state, AesPath path) {
  std::vector<uint8_t> data = buffer(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> out(data.size());
  AesContext c;
  aesSetDecryptKeyOn(path, KEY, &c);
  measure(state, pathName(path, "cbc-decrypt").c_str(), [&] {
    aesCbcCryptOn(path, data.data(), out.data(), static_cast<uint32_t>(data.size()), &c, AES_DECRYPT);
    benchmark::DoNotOptimize(out.data());
  });
}

void ownOfb(benchmark::State& state, AesPath path) {
  std::vector<uint8_t> data = buffer(static_cast<size_t>(state.range(0)));
  AesContext c;
  aesSetEncryptKeyOn(path, KEY, &c);
  measure(state, pathName(path, "ofb").c_str(), [&] {
    aesOfbCryptOn(path, data.data(), data.data(), static_cast<uint32_t>(data.size()), &c);
    benchmark::DoNotOptimize(data.data());
  });
}

// What _AesEncrypt computes per call: a key schedule and one block.
void ownKeyedBlock(benchmark::State& state, AesPath path) {
  std::vector<uint8_t> data = buffer(16);
  measure(state, pathName(path, "key+block").c_str(), [&] {
    AesContext c;
    aesSetEncryptKeyOn(path, KEY, &c);
    aesEncryptBlockOn(path, data.data(), data.data(), &c);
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

// CRC-16 on the carry-less multiply (where the processor has it) and on the table.
void ownCrc16(benchmark::State& state, AesPath path) {
  const std::vector<uint8_t> data = buffer(static_cast<size_t>(state.range(0)));
#if defined(KQ_CRC16_CLMUL)
  if (path == AesPath::Hardware) {
    measure(state, "hw-crc16", [&] {
      benchmark::DoNotOptimize(data.size() >= CRC16_CLMUL_MIN ? crc16Clmul(0, data.data(), data.size())
                                                              : crc16Table(0, data.data(), data.size()));
    });
    return;
  }
#endif
  measure(state, pathName(path, "crc16").c_str(),
          [&] { benchmark::DoNotOptimize(crc16Table(0, data.data(), data.size())); });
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

void evpKeyedBlock(benchmark::State& state) {
  std::vector<uint8_t> data = buffer(16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  measure(state, "evp-key+block", [&] {
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, KEY, nullptr);
    EVP_EncryptUpdate(ctx, data.data(), &n, data.data(), 16);
    benchmark::DoNotOptimize(data.data());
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
BENCHMARK(evpKeyedBlock)->Arg(16);
BENCHMARK(evpBlocks)->KQ_SIZES;
BENCHMARK(evpCbcEncrypt)->KQ_SIZES;
BENCHMARK(evpCbcDecrypt)->KQ_SIZES;
BENCHMARK(evpOfb)->KQ_SIZES;
BENCHMARK(ownMd5)->KQ_SIZES;
BENCHMARK(evpMd5)->KQ_SIZES;

// Both implementations where the processor has both; the portable one alone elsewhere.
void registerPathBenchmarks() {
  for (AesPath path : {AesPath::Hardware, AesPath::Portable}) {
    const bool available = path == AesPath::Portable || (aesPathAvailable(path) && cryptoPathsOfProcessor().clmul);
    if (!available) continue;
    const std::string p = prefixOf(path);
    benchmark::RegisterBenchmark((p + "key+block").c_str(), ownKeyedBlock, path)->Arg(16);
    benchmark::RegisterBenchmark((p + "block").c_str(), ownBlocks, path)->KQ_SIZES;
    benchmark::RegisterBenchmark((p + "cbc-encrypt").c_str(), ownCbcEncrypt, path)->KQ_SIZES;
    benchmark::RegisterBenchmark((p + "cbc-decrypt").c_str(), ownCbcDecrypt, path)->KQ_SIZES;
    benchmark::RegisterBenchmark((p + "ofb").c_str(), ownOfb, path)->KQ_SIZES;
    benchmark::RegisterBenchmark((p + "crc16").c_str(), ownCrc16, path)->KQ_SIZES;
  }
}

double resultOf(const char* prefix, const char* op, int size) {
  const auto found = throughput().find(resultName(prefix, op, static_cast<size_t>(size)));
  return found == throughput().end() ? 0 : found->second;
}

void printCell(double bytesPerSecond) {
  if (bytesPerSecond > 0) {
    std::printf(" %12.1f", bytesPerSecond / 1e6);
  } else {
    std::printf(" %12s", "-");
  }
}

void printRatio(double own, double evp) {
  if (own > 0 && evp > 0) {
    std::printf(" %8.2f", own / evp);
  } else {
    std::printf(" %8s", "-");
  }
}

// MD5 has one implementation ("own", in the hardware column). key+block is a key schedule and
// one block per call, the work of one _AesEncrypt: its time per call is 16 bytes / MB/s.
void printRatios() {
  std::printf("\n%-12s %10s %12s %12s %12s %8s %8s\n", "operation", "size", "hw MB/s", "portable", "OpenSSL MB/s",
              "hw/ossl", "port/ossl");
  for (const char* op : {"key+block", "block", "cbc-encrypt", "cbc-decrypt", "ofb", "md5", "crc16"}) {
    for (int size : {16, 1024, 16384, 1 << 20}) {
      const bool single = std::strcmp(op, "md5") == 0;
      const double hw = single ? resultOf("", op, size) : resultOf("hw-", op, size);
      const double portable = single ? 0 : resultOf("portable-", op, size);
      const double evp = resultOf("evp-", op, size);
      if (hw == 0 && portable == 0 && evp == 0) continue;
      std::printf("%-12s %10d", op, size);
      printCell(hw);
      printCell(portable);
      printCell(evp);
      printRatio(hw, evp);
      printRatio(portable, evp);
      std::printf("\n");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  registerPathBenchmarks();
  std::printf("implementation in use: AES %s, CRC-16 %s\n", aesImplementationName(),
              cryptoPaths().clmul ? "carry-less multiply" : "table");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printRatios();
  return 0;
}
