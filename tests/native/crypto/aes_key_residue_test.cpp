// The rule of aes_implementation.h, seen from outside: after any call of any implementation no
// round key is left on the stack the call ran on, nor in a vector register. Each call runs on a
// stack this test allocated and filled with a pattern (the stack of a thread of its own; on
// Windows, whose threads take no caller's stack, switched to on a thread of its own); the vector
// registers are read by the same asm that made the call, right after it returns. Then the stack
// and the registers are searched for every round key of both schedules, in the context's word
// form and in memory order. No OpenSSL, so that the Windows suite runs it too.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crypto/aes_implementation.h"

#if defined(_WIN32)
#include <thread>
#else
#include <pthread.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#else
#define VALGRIND_MAKE_MEM_DEFINED(p, n) ((void)(p), (void)(n))
#endif

namespace {

#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__)
#define KQ_READS_REGISTERS 1
#endif

// What the asm of callReadingRegisters reads and writes, at fixed offsets.
struct alignas(64) Call {
  uint8_t* top;               // 0: the stack to switch to; null: stay on the thread's own
  void (*fn)(void*);          // one pointer on
  void* arg;                  // two pointers on
  uint32_t width;             // three pointers on: bytes per vector register read (16, 32, 64)
  alignas(64) uint8_t registers[32 * 64];  // at 64: the vector registers, `width` bytes each
};
static_assert(offsetof(Call, registers) == 64, "the asm reads the registers to offset 64");

#if defined(__x86_64__) || defined(__i386__)
// The widest vector registers the processor has and the system saves (XCR0).
uint32_t vectorWidth() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return 16;
  uint32_t low = 0, high = 0;
  __asm__ __volatile__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  if ((low & 0x6) != 0x6) return 16;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & bit_AVX512F) != 0 && (low & 0xE6) == 0xE6)
    return 64;
  return 32;
}
#endif

// How many vector registers there are at that width.
size_t registerCount(uint32_t width) {
#if defined(__x86_64__)
  return width == 64 ? 32 : 16;
#elif defined(__i386__)
  (void)width;
  return 8;
#else
  (void)width;
  return 32;
#endif
}

// Calls c->fn(c->arg) with the vector registers zeroed before and stored into c->registers
// right after: nothing of the test's own can be taken for what the call left.
#if defined(__x86_64__)
#define KQ_ZERO_VEX(n) "vpxor %%xmm" #n ", %%xmm" #n ", %%xmm" #n "\n\t"
#define KQ_ZERO_EVEX(n) "vpxord %%xmm" #n ", %%xmm" #n ", %%xmm" #n "\n\t"
__attribute__((noinline)) void callReadingRegisters(Call* c) {
  __asm__ __volatile__(
      "mov %0, %%r12\n\t"
      "mov %%rsp, %%rbx\n\t"
      "mov 0(%%r12), %%rax\n\t"
      "test %%rax, %%rax\n\t"
      "jz 1f\n\t"
      "mov %%rax, %%rsp\n"
      "1:\n\t"
      // Past the red zone, aligned, and the home space of the Windows convention.
      "sub $128, %%rsp\n\t"
      "and $-16, %%rsp\n\t"
      "sub $32, %%rsp\n\t"
      "cmpl $16, 24(%%r12)\n\t"
      "je 2f\n\t"
      KQ_ZERO_VEX(0) KQ_ZERO_VEX(1) KQ_ZERO_VEX(2) KQ_ZERO_VEX(3) KQ_ZERO_VEX(4) KQ_ZERO_VEX(5) KQ_ZERO_VEX(6)
      KQ_ZERO_VEX(7) KQ_ZERO_VEX(8) KQ_ZERO_VEX(9) KQ_ZERO_VEX(10) KQ_ZERO_VEX(11) KQ_ZERO_VEX(12)
      KQ_ZERO_VEX(13) KQ_ZERO_VEX(14) KQ_ZERO_VEX(15)
      "cmpl $64, 24(%%r12)\n\t"
      "jne 3f\n\t"
      KQ_ZERO_EVEX(16) KQ_ZERO_EVEX(17) KQ_ZERO_EVEX(18) KQ_ZERO_EVEX(19) KQ_ZERO_EVEX(20) KQ_ZERO_EVEX(21)
      KQ_ZERO_EVEX(22) KQ_ZERO_EVEX(23) KQ_ZERO_EVEX(24) KQ_ZERO_EVEX(25) KQ_ZERO_EVEX(26) KQ_ZERO_EVEX(27)
      KQ_ZERO_EVEX(28) KQ_ZERO_EVEX(29) KQ_ZERO_EVEX(30) KQ_ZERO_EVEX(31)
      "jmp 3f\n"
      "2:\n\t"
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
      "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\t"
      "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
      "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15\n"
      "3:\n\t"
      "mov 16(%%r12), %%rdi\n\t"
      "mov 16(%%r12), %%rcx\n\t"
      "call *8(%%r12)\n\t"
      "mov %%rbx, %%rsp\n\t"
      "cmpl $16, 24(%%r12)\n\t"
      "je 5f\n\t"
      "cmpl $32, 24(%%r12)\n\t"
      "je 4f\n\t"
      "vmovdqu64 %%zmm0, 64(%%r12)\n\tvmovdqu64 %%zmm1, 128(%%r12)\n\tvmovdqu64 %%zmm2, 192(%%r12)\n\t"
      "vmovdqu64 %%zmm3, 256(%%r12)\n\tvmovdqu64 %%zmm4, 320(%%r12)\n\tvmovdqu64 %%zmm5, 384(%%r12)\n\t"
      "vmovdqu64 %%zmm6, 448(%%r12)\n\tvmovdqu64 %%zmm7, 512(%%r12)\n\tvmovdqu64 %%zmm8, 576(%%r12)\n\t"
      "vmovdqu64 %%zmm9, 640(%%r12)\n\tvmovdqu64 %%zmm10, 704(%%r12)\n\tvmovdqu64 %%zmm11, 768(%%r12)\n\t"
      "vmovdqu64 %%zmm12, 832(%%r12)\n\tvmovdqu64 %%zmm13, 896(%%r12)\n\tvmovdqu64 %%zmm14, 960(%%r12)\n\t"
      "vmovdqu64 %%zmm15, 1024(%%r12)\n\tvmovdqu64 %%zmm16, 1088(%%r12)\n\tvmovdqu64 %%zmm17, 1152(%%r12)\n\t"
      "vmovdqu64 %%zmm18, 1216(%%r12)\n\tvmovdqu64 %%zmm19, 1280(%%r12)\n\tvmovdqu64 %%zmm20, 1344(%%r12)\n\t"
      "vmovdqu64 %%zmm21, 1408(%%r12)\n\tvmovdqu64 %%zmm22, 1472(%%r12)\n\tvmovdqu64 %%zmm23, 1536(%%r12)\n\t"
      "vmovdqu64 %%zmm24, 1600(%%r12)\n\tvmovdqu64 %%zmm25, 1664(%%r12)\n\tvmovdqu64 %%zmm26, 1728(%%r12)\n\t"
      "vmovdqu64 %%zmm27, 1792(%%r12)\n\tvmovdqu64 %%zmm28, 1856(%%r12)\n\tvmovdqu64 %%zmm29, 1920(%%r12)\n\t"
      "vmovdqu64 %%zmm30, 1984(%%r12)\n\tvmovdqu64 %%zmm31, 2048(%%r12)\n\t"
      "jmp 6f\n"
      "4:\n\t"
      "vmovdqu %%ymm0, 64(%%r12)\n\tvmovdqu %%ymm1, 96(%%r12)\n\tvmovdqu %%ymm2, 128(%%r12)\n\t"
      "vmovdqu %%ymm3, 160(%%r12)\n\tvmovdqu %%ymm4, 192(%%r12)\n\tvmovdqu %%ymm5, 224(%%r12)\n\t"
      "vmovdqu %%ymm6, 256(%%r12)\n\tvmovdqu %%ymm7, 288(%%r12)\n\tvmovdqu %%ymm8, 320(%%r12)\n\t"
      "vmovdqu %%ymm9, 352(%%r12)\n\tvmovdqu %%ymm10, 384(%%r12)\n\tvmovdqu %%ymm11, 416(%%r12)\n\t"
      "vmovdqu %%ymm12, 448(%%r12)\n\tvmovdqu %%ymm13, 480(%%r12)\n\tvmovdqu %%ymm14, 512(%%r12)\n\t"
      "vmovdqu %%ymm15, 544(%%r12)\n\t"
      "vzeroupper\n\t"
      "jmp 6f\n"
      "5:\n\t"
      "movdqu %%xmm0, 64(%%r12)\n\tmovdqu %%xmm1, 80(%%r12)\n\tmovdqu %%xmm2, 96(%%r12)\n\t"
      "movdqu %%xmm3, 112(%%r12)\n\tmovdqu %%xmm4, 128(%%r12)\n\tmovdqu %%xmm5, 144(%%r12)\n\t"
      "movdqu %%xmm6, 160(%%r12)\n\tmovdqu %%xmm7, 176(%%r12)\n\tmovdqu %%xmm8, 192(%%r12)\n\t"
      "movdqu %%xmm9, 208(%%r12)\n\tmovdqu %%xmm10, 224(%%r12)\n\tmovdqu %%xmm11, 240(%%r12)\n\t"
      "movdqu %%xmm12, 256(%%r12)\n\tmovdqu %%xmm13, 272(%%r12)\n\tmovdqu %%xmm14, 288(%%r12)\n\t"
      "movdqu %%xmm15, 304(%%r12)\n"
      "6:\n\t"
      :
      : "r"(c)
      : "rax", "rbx", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "r12", "xmm0", "xmm1", "xmm2", "xmm3",
        "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15",
        "memory", "cc");
}
#elif defined(__i386__)
__attribute__((noinline)) void callReadingRegisters(Call* c) {
  __asm__ __volatile__(
      "mov %0, %%edi\n\t"
      "mov %%esp, %%esi\n\t"
      "mov 0(%%edi), %%eax\n\t"
      "test %%eax, %%eax\n\t"
      "jz 1f\n\t"
      "mov %%eax, %%esp\n"
      "1:\n\t"
      "and $-16, %%esp\n\t"
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
      "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\t"
      "cmpl $16, 12(%%edi)\n\t"
      "je 2f\n\t"
      "vzeroall\n"
      "2:\n\t"
      "sub $12, %%esp\n\t"
      "pushl 8(%%edi)\n\t"
      "call *4(%%edi)\n\t"
      "mov %%esi, %%esp\n\t"
      "cmpl $16, 12(%%edi)\n\t"
      "je 5f\n\t"
      "cmpl $32, 12(%%edi)\n\t"
      "je 4f\n\t"
      "vmovdqu64 %%zmm0, 64(%%edi)\n\tvmovdqu64 %%zmm1, 128(%%edi)\n\tvmovdqu64 %%zmm2, 192(%%edi)\n\t"
      "vmovdqu64 %%zmm3, 256(%%edi)\n\tvmovdqu64 %%zmm4, 320(%%edi)\n\tvmovdqu64 %%zmm5, 384(%%edi)\n\t"
      "vmovdqu64 %%zmm6, 448(%%edi)\n\tvmovdqu64 %%zmm7, 512(%%edi)\n\t"
      "jmp 6f\n"
      "4:\n\t"
      "vmovdqu %%ymm0, 64(%%edi)\n\tvmovdqu %%ymm1, 96(%%edi)\n\tvmovdqu %%ymm2, 128(%%edi)\n\t"
      "vmovdqu %%ymm3, 160(%%edi)\n\tvmovdqu %%ymm4, 192(%%edi)\n\tvmovdqu %%ymm5, 224(%%edi)\n\t"
      "vmovdqu %%ymm6, 256(%%edi)\n\tvmovdqu %%ymm7, 288(%%edi)\n\t"
      "vzeroupper\n\t"
      "jmp 6f\n"
      "5:\n\t"
      "movdqu %%xmm0, 64(%%edi)\n\tmovdqu %%xmm1, 80(%%edi)\n\tmovdqu %%xmm2, 96(%%edi)\n\t"
      "movdqu %%xmm3, 112(%%edi)\n\tmovdqu %%xmm4, 128(%%edi)\n\tmovdqu %%xmm5, 144(%%edi)\n\t"
      "movdqu %%xmm6, 160(%%edi)\n\tmovdqu %%xmm7, 176(%%edi)\n"
      "6:\n\t"
      :
      : "r"(c)
      : "eax", "ecx", "edx", "esi", "edi", "memory", "cc");
}
#elif defined(__aarch64__)
__attribute__((noinline)) void callReadingRegisters(Call* c) {
  __asm__ __volatile__(
      "mov x20, %0\n\t"
      "mov x19, sp\n\t"
      "ldr x9, [x20]\n\t"
      "cbz x9, 1f\n\t"
      "mov sp, x9\n"
      "1:\n\t"
      "movi v0.16b, #0\n\tmovi v1.16b, #0\n\tmovi v2.16b, #0\n\tmovi v3.16b, #0\n\t"
      "movi v4.16b, #0\n\tmovi v5.16b, #0\n\tmovi v6.16b, #0\n\tmovi v7.16b, #0\n\t"
      "movi v8.16b, #0\n\tmovi v9.16b, #0\n\tmovi v10.16b, #0\n\tmovi v11.16b, #0\n\t"
      "movi v12.16b, #0\n\tmovi v13.16b, #0\n\tmovi v14.16b, #0\n\tmovi v15.16b, #0\n\t"
      "movi v16.16b, #0\n\tmovi v17.16b, #0\n\tmovi v18.16b, #0\n\tmovi v19.16b, #0\n\t"
      "movi v20.16b, #0\n\tmovi v21.16b, #0\n\tmovi v22.16b, #0\n\tmovi v23.16b, #0\n\t"
      "movi v24.16b, #0\n\tmovi v25.16b, #0\n\tmovi v26.16b, #0\n\tmovi v27.16b, #0\n\t"
      "movi v28.16b, #0\n\tmovi v29.16b, #0\n\tmovi v30.16b, #0\n\tmovi v31.16b, #0\n\t"
      "ldr x0, [x20, #16]\n\t"
      "ldr x9, [x20, #8]\n\t"
      "blr x9\n\t"
      "mov sp, x19\n\t"
      "add x9, x20, #64\n\t"
      "st1 {v0.16b, v1.16b, v2.16b, v3.16b}, [x9], #64\n\t"
      "st1 {v4.16b, v5.16b, v6.16b, v7.16b}, [x9], #64\n\t"
      "st1 {v8.16b, v9.16b, v10.16b, v11.16b}, [x9], #64\n\t"
      "st1 {v12.16b, v13.16b, v14.16b, v15.16b}, [x9], #64\n\t"
      "st1 {v16.16b, v17.16b, v18.16b, v19.16b}, [x9], #64\n\t"
      "st1 {v20.16b, v21.16b, v22.16b, v23.16b}, [x9], #64\n\t"
      "st1 {v24.16b, v25.16b, v26.16b, v27.16b}, [x9], #64\n\t"
      "st1 {v28.16b, v29.16b, v30.16b, v31.16b}, [x9], #64\n\t"
      :
      : "r"(c)
      : "x0", "x1", "x2", "x3", "x4", "x5", "x6", "x7", "x8", "x9", "x10", "x11", "x12", "x13", "x14", "x15",
        "x16", "x17", "x19", "x20", "x30", "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11",
        "v12", "v13", "v14", "v15", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25", "v26",
        "v27", "v28", "v29", "v30", "v31", "memory", "cc");
}
#endif

constexpr size_t STACK_SIZE = 256 * 1024;
constexpr uint8_t PATTERN = 0x5A;

#if defined(_WIN32)
void runOn(uint8_t* stack, Call* c) {
  c->top = stack + STACK_SIZE;
  std::thread([c] { callReadingRegisters(c); }).join();
}
#else
void* threadMain(void* call) {
  callReadingRegisters(static_cast<Call*>(call));
  return nullptr;
}

void runOn(uint8_t* stack, Call* c) {
  c->top = nullptr;
  pthread_attr_t attr;
  pthread_t thread;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstack(&attr, stack, STACK_SIZE), 0);
  ASSERT_EQ(pthread_create(&thread, &attr, threadMain, c), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
}
#endif

// The round keys to look for: both schedules, each round key as the context holds it and in
// memory order (bytes of each word reversed).
struct Needle {
  uint8_t bytes[16];
  std::string what;
};

std::vector<Needle> needlesOf(const uint32_t encryption[44], const uint32_t decryption[44]) {
  std::vector<Needle> needles;
  for (const auto& [schedule, name] : {std::pair{encryption, "encryption"}, std::pair{decryption, "inverse"}}) {
    for (int r = 0; r < 11; ++r) {
      Needle words, bytes;
      std::memcpy(words.bytes, schedule + 4 * r, 16);
      for (int k = 0; k < 16; ++k) bytes.bytes[k] = words.bytes[(k & ~3) + 3 - (k & 3)];
      words.what = std::string(name) + " round key " + std::to_string(r) + " in word form";
      bytes.what = std::string(name) + " round key " + std::to_string(r) + " in memory order";
      needles.push_back(words);
      needles.push_back(bytes);
    }
  }
  return needles;
}

// Every place a needle occurs in [data, data + n), as "what at offset".
std::vector<std::string> find(const std::vector<Needle>& needles, const uint8_t* data, size_t n, const char* where) {
  std::vector<std::string> hits;
  for (size_t at = 0; at + 16 <= n; ++at) {
    for (const Needle& needle : needles) {
      if (std::memcmp(data + at, needle.bytes, 16) == 0)
        hits.push_back(needle.what + " in " + where + " at " + std::to_string(at));
    }
  }
  return hits;
}

// One call of a table function, with everything it works on kept off the stack under test.
struct Work {
  const AesImplementation* aes;
  const char* op;
  uint32_t* encryption;
  uint32_t* decryption;
  uint8_t* key;
  uint8_t* chain;
  uint8_t* in;
  uint8_t* out;
  size_t blocks;
};

void perform(void* p) {
  const Work& w = *static_cast<const Work*>(p);
  const AesImplementation* aes = w.aes;
  const std::string name = w.op;
  if (name == "expandKey") {
    aes->expandKey(w.key, w.encryption);
  } else if (name == "invertSchedule") {
    aes->invertSchedule(w.decryption);
  } else if (name == "encryptBlock") {
    aes->encryptBlock(w.encryption, w.in, w.out);
  } else if (name == "decryptBlock") {
    aes->decryptBlock(w.decryption, w.in, w.out);
  } else if (name == "cbcEncrypt") {
    aes->cbcEncrypt(w.encryption, w.chain, w.in, w.out, w.blocks);
  } else if (name == "cbcDecrypt") {
    aes->cbcDecrypt(w.decryption, w.chain, w.in, w.out, w.blocks);
  } else if (name == "ofbBlocks") {
    aes->ofbBlocks(w.encryption, w.chain, w.in, w.out, w.blocks);
  } else if (name == "cbcDecryptChecked") {
    aes->cbcDecryptChecked(w.decryption, w.chain, w.in, w.out, w.blocks, 0);
  }
}

}  // namespace

// Lengths below and above the batches: 4 blocks (portable, ARMv8, AES-NI on 32-bit), 8 (AES-NI),
// 16 (VAES on AVX2), 32 (VAES on AVX-512F).
TEST(AesKeyResidue, NoRoundKeyOutlivesACallOnTheStackOrInARegister) {
  const char* const operations[] = {"expandKey",  "invertSchedule", "encryptBlock", "decryptBlock",
                                    "cbcEncrypt", "cbcDecrypt",     "ofbBlocks",    "cbcDecryptChecked"};
  const size_t lengths[] = {1, 3, 15, 31, 69};
  std::mt19937 random(0x6b72u);
  std::vector<uint8_t> stack(STACK_SIZE + 64);
  // The stack's top 64-byte aligned, as a thread's stack is.
  uint8_t* base = stack.data() + (64 - reinterpret_cast<uintptr_t>(stack.data()) % 64) % 64;
  std::vector<uint32_t> encryption(44), decryption(44);
  std::vector<uint8_t> key(16), chain(16), in(16 * 69), out(16 * 69);
#if defined(__x86_64__) || defined(__i386__)
  const uint32_t width = vectorWidth();
#else
  const uint32_t width = 16;
#endif
  const auto call = std::make_unique<Call>();
  const AesImplementation* all[AES_IMPLEMENTATIONS_MAX];
  const size_t count = aesImplementationsAvailable(all);
  for (size_t i = 0; i < count; ++i) {
    const AesImplementation* aes = all[i];
    for (uint8_t& b : key) b = static_cast<uint8_t>(random());
    // The schedules to look for, made on this thread's stack, outside the one searched.
    aesPortable()->expandKey(key.data(), encryption.data());
    std::copy(encryption.begin(), encryption.end(), decryption.begin());
    aesPortable()->invertSchedule(decryption.data());
    const std::vector<Needle> needles = needlesOf(encryption.data(), decryption.data());
    const std::vector<uint32_t> encryptionWanted = encryption, decryptionWanted = decryption;
    for (const char* op : operations) {
      const bool perBlocks = std::strncmp(op, "cbc", 3) == 0 || std::strcmp(op, "ofbBlocks") == 0;
      for (size_t blocks : lengths) {
        if (!perBlocks && blocks != 1) continue;
        SCOPED_TRACE(std::string(aes->name) + " " + op + " of " + std::to_string(blocks) + " blocks");
        for (uint8_t& b : in) b = static_cast<uint8_t>(random());
        for (uint8_t& b : chain) b = static_cast<uint8_t>(random());
        if (std::strcmp(op, "invertSchedule") == 0) decryption = encryptionWanted;
        Work work{aes, op, encryption.data(), decryption.data(), key.data(), chain.data(), in.data(), out.data(),
                  blocks};
        std::memset(stack.data(), PATTERN, stack.size());
        std::memset(call->registers, 0, sizeof call->registers);
        call->fn = perform;
        call->arg = &work;
        call->width = width;
        runOn(base, call.get());
        // Memcheck takes the stack given up by the returns for undefined; it is the pattern or
        // what the call left.
        VALGRIND_MAKE_MEM_DEFINED(stack.data(), stack.size());
        EXPECT_EQ(encryption, encryptionWanted);
        EXPECT_EQ(decryption, decryptionWanted);
        // Unoptimised (the sanitizers' Debug build), every value goes through the frame: the rule
        // is one of the optimised code that ships.
#if defined(__OPTIMIZE__)
        for (const std::string& hit : find(needles, stack.data(), stack.size(), "the stack")) ADD_FAILURE() << hit;
#endif
#if defined(KQ_READS_REGISTERS)
        for (const std::string& hit : find(needles, call->registers, registerCount(width) * width, "the vector registers"))
          ADD_FAILURE() << hit;
#endif
      }
    }
  }
}
