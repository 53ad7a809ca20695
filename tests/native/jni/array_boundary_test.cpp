// How arrays cross into and out of the native methods: inputs are copied out by region or held
// in a critical section that is released without writing back, so a write that another Java
// thread makes meanwhile survives; long arrays pass in chunks with the same results as short
// ones; no other JNI call is made inside a critical section (the fake flags it).
#include <gtest/gtest.h>

#include <functional>

#include "crypto/record_reference.h"
#include "entry_points.h"
#include "fakejni/fake_jni.h"

using namespace crypto_test;

namespace {

const Bytes KEY = fromHex("000102030405060708090a0b0c0d0e0f");

struct ContainerCall {
  const char* name;
  std::function<jbyteArray(FakeJni&, jbyteArray)> call;
  Bytes input;
};

}  // namespace

// The containers are worked on in critical sections: the input's is released unwritten (a
// write made meanwhile stays), the result's in full; one section each, none left open.
TEST(ArrayBoundary, ContainerInputsAreNeverWrittenBack) {
  const Bytes data = randomBytes(5000);
  const Bytes sealed = referenceContainer(KEY.data(), data);
  const Bytes sealedByLibrary = referenceContainer(buildTreeLibraryKey().data(), data);
  const std::vector<ContainerCall> calls = {
      {"_Encrypt(key, data)",
       [](FakeJni& f, jbyteArray a) { return KQ_ENTRY(_1Encrypt___3B_3B)(f.env(), f.cls(), f.byteArray(KEY), a); },
       data},
      {"_Encrypt(data)", [](FakeJni& f, jbyteArray a) { return KQ_ENTRY(_1Encrypt___3B)(f.env(), f.cls(), a); }, data},
      {"_Decrypt(key, data)",
       [](FakeJni& f, jbyteArray a) { return KQ_ENTRY(_1Decrypt___3B_3B)(f.env(), f.cls(), f.byteArray(KEY), a); },
       sealed},
      {"_Decrypt(data)", [](FakeJni& f, jbyteArray a) { return KQ_ENTRY(_1Decrypt___3B)(f.env(), f.cls(), a); },
       sealedByLibrary},
  };
  for (const ContainerCall& c : calls) {
    SCOPED_TRACE(c.name);
    FakeJni fake;
    jbyteArray input = fake.byteArray(c.input);
    // Another thread's write to the last byte of the input, made while the call holds it.
    const uint8_t written = static_cast<uint8_t>(c.input.back() ^ 0x5A);
    fake.duringCritical = [&](jarray a) {
      if (a == input) fake.contents(input).back() = written;
    };
    jbyteArray result = c.call(fake, input);
    EXPECT_NE(result, nullptr);
    EXPECT_EQ(fake.bytes(input).back(), written) << "the other thread's write was lost";
    EXPECT_EQ(fake.calls("GetPrimitiveArrayCritical"), 2);
    EXPECT_EQ(fake.criticalDepth(), 0);
    EXPECT_JNI_CLEAN(fake);
  }
}

// Results are byte for byte those of the reference, for lengths around the chunk sizes and
// the container's blocks; the inputs stay as they were.
TEST(ArrayBoundary, LongArraysGiveTheSameResultsAsTheReference) {
  for (size_t n : {size_t{2047}, size_t{2048}, size_t{2049}, size_t{4096}, size_t{5000}, size_t{70000}}) {
    SCOPED_TRACE(n);
    FakeJni fake;
    const Bytes data = randomBytes(n);
    jbyteArray dataArray = fake.byteArray(data);
    jbyteArray hex = KQ_ENTRY(Bytes2Hex)(fake.env(), fake.cls(), dataArray);
    std::string expectedHex;
    for (uint8_t b : data) {
      static const char digits[] = "0123456789ABCDEF";
      expectedHex += digits[b >> 4];
      expectedHex += digits[b & 15];
    }
    EXPECT_EQ(fake.chars(hex), expectedHex);
    EXPECT_EQ(fake.bytes(KQ_ENTRY(Hex2Bytes)(fake.env(), fake.cls(), hex)), data);

    jbyteArray sealed = KQ_ENTRY(_1Encrypt___3B_3B)(fake.env(), fake.cls(), fake.byteArray(KEY), dataArray);
    EXPECT_EQ(fake.bytes(sealed), referenceContainer(KEY.data(), data));
    EXPECT_EQ(fake.bytes(KQ_ENTRY(_1Decrypt___3B_3B)(fake.env(), fake.cls(), fake.byteArray(KEY), sealed)), data);

    std::vector<jchar> chars(n);
    Bytes lowBytes(n);
    for (size_t i = 0; i < n; ++i) {
      chars[i] = static_cast<jchar>(data[i] | (i % 7) << 8);
      lowBytes[i] = data[i];
    }
    EXPECT_EQ(fake.bytes(KQ_ENTRY(getHash)(fake.env(), fake.cls(), fake.charArray(chars))), opensslMd5(lowBytes));
    EXPECT_EQ(fake.bytes(dataArray), data);
    EXPECT_JNI_CLEAN(fake);
  }
}

// A pair that is not hexadecimal past the first chunk is found as well, with nothing left on
// loan and nothing more raised.
TEST(ArrayBoundary, AnInvalidPairInALaterChunkRaisesInvalidHexFormat) {
  FakeJni fake;
  std::string text(10000, 'a');
  text[9001] = 'z';
  EXPECT_EQ(KQ_ENTRY(Hex2Bytes)(fake.env(), fake.cls(), fake.byteArray(text)), nullptr);
  EXPECT_EQ(fake.pendingClass(), "java/lang/NumberFormatException");
  EXPECT_EQ(fake.pendingMessage(), "invalid hex format");
  EXPECT_JNI_CLEAN(fake);
}
