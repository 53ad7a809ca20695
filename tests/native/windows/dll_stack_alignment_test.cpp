// A 32-bit Windows VM enters native methods with the stack aligned to 4 bytes only, and the
// library's vector code (AES instructions, carry-less multiply) spills 16-byte registers to
// it. These calls enter the 32-bit DLL at each misalignment of the stack and must give what
// an aligned call gives (a fault would end the suite).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "entry_points.h"
#include "fakejni/fake_jni.h"

#if defined(__i386__)

namespace {

using Bytes = std::vector<uint8_t>;
using Method = jbyteArray(JNICALL*)(JNIEnv*, jclass, jbyteArray, jbyteArray);

struct MisalignedCall {
  Method method;
  uint32_t args[4];
  uint32_t misalignment;  // bytes below a 16-byte boundary at the call
  uint32_t result;
};

// Pushes the four stdcall arguments from a stack realigned to 16 and then lowered by
// `misalignment`; the callee pops them, and the old stack pointer comes back from edi.
void callMisaligned(MisalignedCall* call) {
  __asm__ __volatile__(
      "movl %%esp, %%edi\n\t"
      "andl $-16, %%esp\n\t"
      "subl 20(%%esi), %%esp\n\t"
      "pushl 16(%%esi)\n\t"
      "pushl 12(%%esi)\n\t"
      "pushl 8(%%esi)\n\t"
      "pushl 4(%%esi)\n\t"
      "call *(%%esi)\n\t"
      "movl %%eax, 24(%%esi)\n\t"
      "movl %%edi, %%esp\n\t"
      :
      : "S"(call)
      : "eax", "ecx", "edx", "edi", "memory", "cc");
}

jbyteArray call(Method method, FakeJni& fake, jbyteArray a, jbyteArray b, uint32_t misalignment) {
  MisalignedCall c{method,
                   {reinterpret_cast<uint32_t>(fake.env()), reinterpret_cast<uint32_t>(fake.cls()),
                    reinterpret_cast<uint32_t>(a), reinterpret_cast<uint32_t>(b)},
                   misalignment,
                   0};
  callMisaligned(&c);
  return reinterpret_cast<jbyteArray>(c.result);
}

}  // namespace

TEST(DllStackAlignment, CryptographyFromAFourByteAlignedStack) {
  std::mt19937 rng(4);
  Bytes key(16), block(16), data(1000);
  for (auto* b : {&key, &block, &data}) {
    for (auto& x : *b) x = static_cast<uint8_t>(rng());
  }
  const Method methods[] = {KQ_ENTRY(_1AesEncrypt), KQ_ENTRY(_1AesDecrypt), KQ_ENTRY(_1Encrypt___3B_3B)};
  for (Method method : methods) {
    const Bytes& input = method == KQ_ENTRY(_1Encrypt___3B_3B) ? data : block;
    FakeJni fake;
    const Bytes expected = fake.bytes(method(fake.env(), fake.cls(), fake.byteArray(key), fake.byteArray(input)));
    for (uint32_t misalignment : {4u, 8u, 12u, 0u}) {
      SCOPED_TRACE(misalignment);
      jbyteArray out = call(method, fake, fake.byteArray(key), fake.byteArray(input), misalignment);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(fake.bytes(out), expected);
      if (method == KQ_ENTRY(_1Encrypt___3B_3B)) {
        // And the container back, through CBC decryption and the CRC-16.
        jbyteArray back = call(KQ_ENTRY(_1Decrypt___3B_3B), fake, fake.byteArray(key), out, misalignment);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(fake.bytes(back), data);
      }
    }
    EXPECT_JNI_CLEAN(fake);
  }
}

#endif
