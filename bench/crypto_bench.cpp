// Throughput of AES-128 (blocks, CBC, OFB), MD5 and CRC-16 at 16 B, 1 KiB, 16 KiB and 1 MiB,
// each on every implementation the library has on this processor beside the same operation
// through OpenSSL's EVP interface, with a table of all of them and the ratios printed at the
// end. Run it through scripts/bench-crypto.sh.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "crypto/aes.h"
#include "crypto/aes_implementation.h"
#include "crypto/container.h"
#include "crypto/crc16_internal.h"
#include "crypto/md5.h"

namespace {

// Each benchmark body prepares its data and usually its key, then passes a lambda to measure,
// which times the loop and stores the speed in the map behind throughput. After the run,
// printRatios builds the same names again and looks the speeds up. The name strings are thus the
// only link between a benchmark and its table cell, and a name spelled differently on either side
// shows as a dash. main has to register the per-implementation benchmarks before the run and print
// after it.
const uint8_t KEY[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                         0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

// Bytes per second of the last (measured) run of each benchmark, by name.
std::map<std::string, double>& throughput() {
  static std::map<std::string, double> results;
  return results;
}

// "op/size". Built with snprintf: GCC 12 at -O3 warns falsely (-Wrestrict) on string concatenation.
std::string resultName(const char* prefix, const char* op, size_t size) {
  // With an empty prefix, "md5" and 1024 give "md5/1024". Longer names are cut at 63 characters,
  // but storing and looking up both go through here, so their keys still agree.
  char name[64];
  std::snprintf(name, sizeof name, "%s%s/%zu", prefix, op, size);
  return name;
}

std::vector<uint8_t> buffer(size_t n) {
  std::vector<uint8_t> b(n);
  // 131 is odd, so each run of 256 bytes holds every byte value once. The first three are 7, 138
  // and 13 (269 modulo 256), the same on every run.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 131 + 7);
  return b;
}

// Runs `op` in the benchmark loop and records its throughput under `name`/size.
template <typename Op>
void measure(benchmark::State& state, const char* name, Op op) {
  // The key+block benchmarks use a fixed 16-byte buffer, so their Arg has to be 16 for the byte
  // count to be right.
  const size_t size = static_cast<size_t>(state.range(0));
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) op();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  // 1000 iterations of 1024 bytes in 1 ms make 1,024,000 bytes / 0.001 s = 1.024e9 bytes per
  // second, printed later as 1024.0 MB/s.
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(size);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  // The benchmark library may call a body several times with growing iteration counts; each call
  // overwrites the entry, so the longest-settled run is the one kept.
  if (elapsed.count() > 0) throughput()[resultName("", name, size)] = bytes / elapsed.count();
}

// Registration, measuring and table lookup all take their names from here, so a change of format
// stays consistent among them.
std::string pathName(const AesImplementation* path, const char* op) {
  char name[48];
  std::snprintf(name, sizeof name, "%s-%s", path->name, op);
  return name;
}

void ownBlocks(benchmark::State& state, const AesImplementation* path) {
  std::vector<uint8_t> data = buffer(static_cast<size_t>(state.range(0)));
  AesContext c;
  // The key schedule is set up outside the lambda, so only the block calls are timed;
  // ownKeyedBlock times the two together.
  aesSetEncryptKeyOn(path, KEY, &c);
  measure(state, pathName(path, "block").c_str(), [&] {
    // Works in place, each pass encrypting the previous pass's output. The step needs a size that
    // is a multiple of 16; 1024 bytes take 64 calls.
    for (size_t i = 0; i < data.size(); i += 16) aesEncryptBlockOn(path, data.data() + i, data.data() + i, &c);
    benchmark::DoNotOptimize(data.data());
  });
}

void ownCbcEncrypt(benchmark::State& state, const AesImplementation* path) {
  std::vector<uint8_t> data = buffer(static_cast<size_t>(state.range(0)));
  AesContext c;
  aesSetEncryptKeyOn(path, KEY, &c);
  measure(state, pathName(path, "cbc-encrypt").c_str(), [&] {
    aesCbcCryptOn(path, data.data(), data.data(), static_cast<uint32_t>(data.size()), &c, AES_ENCRYPT);
    benchmark::DoNotOptimize(data.data());
  });
}

void ownCbcDecrypt(benchmark::State& state, const AesImplementation* path) {
  std::vector<uint8_t> data = buffer(static_cast<size_t>(state.range(0)));
  // A separate output keeps the input the same in every iteration. The input is only the byte
  // pattern, which will do because CBC decryption accepts any whole blocks.
  std::vector<uint8_t> out(data.size());
  AesContext c;
  aesSetDecryptKeyOn(path, KEY, &c);
  measure(state, pathName(path, "cbc-decrypt").c_str(), [&] {
    aesCbcCryptOn(path, data.data(), out.data(), static_cast<uint32_t>(data.size()), &c, AES_DECRYPT);
    benchmark::DoNotOptimize(out.data());
  });
}

void ownOfb(benchmark::State& state, const AesImplementation* path) {
  std::vector<uint8_t> data = buffer(static_cast<size_t>(state.range(0)));
  AesContext c;
  // OFB runs the forward cipher in both directions, so the encryption schedule is the one needed
  // and one benchmark covers both.
  aesSetEncryptKeyOn(path, KEY, &c);
  measure(state, pathName(path, "ofb").c_str(), [&] {
    aesOfbCryptOn(path, data.data(), data.data(), static_cast<uint32_t>(data.size()), &c);
    benchmark::DoNotOptimize(data.data());
  });
}

// What _AesEncrypt computes per call: a key schedule and one block.
void ownKeyedBlock(benchmark::State& state, const AesImplementation* path) {
  std::vector<uint8_t> data = buffer(16);
  measure(state, pathName(path, "key+block").c_str(), [&] {
    // The context lives inside the lambda so that the key schedule is computed again in every
    // iteration.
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
    // Every iteration hashes a complete message, padding included. At 16 bytes one whole 64-byte
    // block is still processed, so that size shows a much lower speed than the long ones.
    Md5Context c;
    md5Init(&c);
    md5Update(&c, data.data(), data.size());
    md5Final(digest, &c);
    benchmark::DoNotOptimize(digest);
  });
}

// "crc16-" and the implementation's name.
std::string crcName(const Crc16Implementation* crc) { return std::string("crc16-") + crc->name; }

void ownCrc16(benchmark::State& state, const Crc16Implementation* crc) {
  const std::vector<uint8_t> data = buffer(static_cast<size_t>(state.range(0)));
  // The checksum itself goes to DoNotOptimize, since nothing else uses it and the work could
  // otherwise be dropped.
  measure(state, crcName(crc).c_str(), [&] { benchmark::DoNotOptimize(crc->update(0, data.data(), data.size())); });
}

// The containers of _Encrypt and _Decrypt on the implementations in use: the cipher with the
// CRC-16 check, which they should barely slow down (beside cbc-encrypt and cbc-decrypt).
void ownContainerSeal(benchmark::State& state) {
  const std::vector<uint8_t> data = buffer(static_cast<size_t>(state.range(0)));
  size_t length = 0;
  containerLength(data.size(), &length);
  // The output needs the container's length, not the data's: 16 bytes of data become 32. The speed
  // still counts data bytes only, which keeps it comparable with the plain cipher.
  std::vector<uint8_t> out(length);
  measure(state, "container-seal", [&] {
    sealContainer(KEY, data.data(), data.size(), out.data());
    benchmark::DoNotOptimize(out.data());
  });
}

void ownContainerOpen(benchmark::State& state) {
  const std::vector<uint8_t> data = buffer(static_cast<size_t>(state.range(0)));
  size_t length = 0;
  containerLength(data.size(), &length);
  std::vector<uint8_t> sealed(length), out(data.size());
  // Sealing once before the loop keeps it out of the timing; opening writes to a separate buffer,
  // so the same container serves every iteration.
  sealContainer(KEY, data.data(), data.size(), sealed.data());
  measure(state, "container-open", [&] {
    size_t dataLength = 0;
    // The order matters: the first call yields the data length that the second one needs, and a
    // failure there skips the second.
    const bool ok = containerDataLength(KEY, sealed.data(), length, &dataLength) &&
                    openContainerInto(KEY, sealed.data(), length, out.data(), dataLength);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out.data());
  });
}

// OpenSSL: one EVP context per benchmark, keyed once; each iteration continues the stream,
// as the own code does.
void evpCipher(benchmark::State& state, const char* name, const EVP_CIPHER* cipher, int encrypt) {
  std::vector<uint8_t> data = buffer(static_cast<size_t>(state.range(0)));
  // EVP_CipherUpdate may write up to one block more than its input length, hence the 16 spare
  // bytes.
  std::vector<uint8_t> out(data.size() + 16);
  const uint8_t iv[16] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr || EVP_CipherInit_ex(ctx, cipher, nullptr, KEY, iv, encrypt) != 1) {
    state.SkipWithError("EVP_CipherInit_ex failed");
    // Freeing a null context does nothing, so both ways of failing can share this exit.
    EVP_CIPHER_CTX_free(ctx);
    return;
  }
  // With padding on, decryption would hold back the last block until a final call, which is never
  // made here. With it off, whole blocks in give the same number of bytes out.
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
    // Passing the cipher and key again in every iteration repeats the key setup, to match
    // ownKeyedBlock; only the context's allocation stays outside the loop.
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
    // Initialising again resets the context, so one allocation serves all iterations and is not
    // timed.
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, digest, &n);
    benchmark::DoNotOptimize(digest);
  });
  EVP_MD_CTX_free(ctx);
}

// Starts in the middle of a call chain, so it is written after an arrow. The sizes must match
// SIZES: one missing there would be measured but never printed.
#define KQ_SIZES Arg(16)->Arg(1024)->Arg(16384)->Arg(1 << 20)
BENCHMARK(evpKeyedBlock)->Arg(16);
BENCHMARK(evpBlocks)->KQ_SIZES;
BENCHMARK(evpCbcEncrypt)->KQ_SIZES;
BENCHMARK(evpCbcDecrypt)->KQ_SIZES;
BENCHMARK(evpOfb)->KQ_SIZES;
BENCHMARK(ownMd5)->KQ_SIZES;
BENCHMARK(ownContainerSeal)->KQ_SIZES;
BENCHMARK(ownContainerOpen)->KQ_SIZES;
BENCHMARK(evpMd5)->KQ_SIZES;

// These are the table's row labels and also the name endings after the implementation's name or
// "evp-", so they must match the strings in the benchmark bodies.
const char* const AES_OPS[] = {"key+block", "block", "cbc-encrypt", "cbc-decrypt", "ofb"};
const int SIZES[] = {16, 1024, 16384, 1 << 20};

// What the processor offers, as pointers that are not owned. Only the first aesCount and crcCount
// entries are valid, and crc has room for exactly the four candidates that available tries.
struct Available {
  const AesImplementation* aes[AES_IMPLEMENTATIONS_MAX];
  size_t aesCount;
  const Crc16Implementation* crc[4];
  size_t crcCount;
};

Available available() {
  // The braces zero crcCount, which the loop below counts up from.
  Available a{};
  a.aesCount = aesImplementationsAvailable(a.aes);
  for (const Crc16Implementation* crc :
       {crc16TableImplementation(), crc16CarryLess(), crc16CarryLessWide(), crc16Pmull()}) {
    // A null candidate is skipped, so the list has no gaps. The table is tried first, and
    // printRatios relies on that order.
    if (crc != nullptr) a.crc[a.crcCount++] = crc;
  }
  return a;
}

// Every implementation the processor has.
void registerPathBenchmarks(const Available& a) {
  for (size_t i = 0; i < a.aesCount; ++i) {
    const AesImplementation* path = a.aes[i];
    // The library copies the name, so the temporary string may go, but the path pointer is kept
    // and used when the benchmark runs.
    benchmark::RegisterBenchmark(pathName(path, "key+block").c_str(), ownKeyedBlock, path)->Arg(16);
    benchmark::RegisterBenchmark(pathName(path, "block").c_str(), ownBlocks, path)->KQ_SIZES;
    benchmark::RegisterBenchmark(pathName(path, "cbc-encrypt").c_str(), ownCbcEncrypt, path)->KQ_SIZES;
    benchmark::RegisterBenchmark(pathName(path, "cbc-decrypt").c_str(), ownCbcDecrypt, path)->KQ_SIZES;
    benchmark::RegisterBenchmark(pathName(path, "ofb").c_str(), ownOfb, path)->KQ_SIZES;
  }
  for (size_t i = 0; i < a.crcCount; ++i) {
    benchmark::RegisterBenchmark(crcName(a.crc[i]).c_str(), ownCrc16, a.crc[i])->KQ_SIZES;
  }
}

double resultOf(const std::string& op, int size) {
  const auto found = throughput().find(resultName("", op.c_str(), static_cast<size_t>(size)));
  // Zero stands for not measured, for example when a command-line filter left the benchmark out;
  // printCell and printRatio turn it into a dash.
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
    // Above 1 means the first is faster: 3e9 against 1.5e9 prints 2.00.
    std::printf(" %8.2f", own / evp);
  } else {
    std::printf(" %8s", "-");
  }
}

// MB/s of each row (one per operation and size, where any was measured), then the ratio of
// each to the last column; nothing where nothing was measured.
void printTable(const std::vector<std::string>& columns, const std::vector<std::string>& rows,
                const std::vector<std::vector<std::string>>& names) {
  // The header waits for the first measured row, so a table without results prints nothing at all.
  bool header = false;
  for (size_t r = 0; r < rows.size(); ++r) {
    for (int size : SIZES) {
      std::vector<double> v;
      bool any = false;
      // Each row needs one name per column, in column order, or the figures land under the wrong
      // headings.
      for (const std::string& name : names[r]) {
        v.push_back(name.empty() ? 0 : resultOf(name, size));
        any = any || v.back() > 0;
      }
      // key+block runs at 16 bytes only, so its other three sizes are dropped here.
      if (!any) continue;
      if (!header) {
        std::printf("\n%-12s %10s", "MB/s", "size");
        for (const std::string& c : columns) std::printf(" %12.12s", c.c_str());
        // The last column is the reference and gets no ratio of its own. Labels are cut to 8
        // characters, so "/OpenSSL CBC" appears as "/OpenSSL".
        for (size_t c = 0; c + 1 < columns.size(); ++c) std::printf(" %8.8s", ("/" + columns.back()).c_str());
        std::printf("\n");
        header = true;
      }
      std::printf("%-12s %10d", rows[r].c_str(), size);
      for (double x : v) printCell(x);
      for (size_t c = 0; c + 1 < v.size(); ++c) printRatio(v[c], v.back());
      std::printf("\n");
    }
  }
}

// AES: a column per implementation and OpenSSL's; then MD5 (one implementation) and CRC-16
// (one column per implementation, against the table). key+block is a key schedule and one
// block per call, the work of one _AesEncrypt: its time per call is 16 bytes / MB/s.
void printRatios(const Available& a) {
  std::vector<std::string> columns, rows;
  std::vector<std::vector<std::string>> names;
  for (size_t i = 0; i < a.aesCount; ++i) columns.push_back(a.aes[i]->name);
  columns.push_back("OpenSSL");
  for (const char* op : AES_OPS) {
    rows.push_back(op);
    names.emplace_back();
    for (size_t i = 0; i < a.aesCount; ++i) names.back().push_back(pathName(a.aes[i], op));
    // OpenSSL goes last because printTable divides by the last column.
    names.back().push_back(std::string("evp-") + op);
  }
  printTable(columns, rows, names);
  printTable({"own", "OpenSSL"}, {"md5"}, {{"md5", "evp-md5"}});
  printTable({"seal", "open", "OpenSSL CBC"}, {"container"},
             {{"container-seal", "container-open", "evp-cbc-decrypt"}});
  columns.clear();
  names.assign(1, {});
  // Walks backwards so that the table implementation, first in the list, becomes the last column
  // and thus the reference. The test comes before the decrement, so with two entries the body sees
  // 1, then 0, and the unsigned index never wraps inside it.
  for (size_t i = a.crcCount; i-- > 0;) {
    columns.push_back(a.crc[i]->name);
    names.back().push_back(crcName(a.crc[i]));
  }
  printTable(columns, {"crc16"}, names);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has already removed the flags it knows, so anything left is a mistake and ends the
  // program before any measuring.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const Available a = available();
  registerPathBenchmarks(a);
  std::printf("implementation in use: AES %s, CRC-16 %s\n", aesImplementationName(), crc16ImplementationInUse()->name);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printRatios(a);
  return 0;
}
