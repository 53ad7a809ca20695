// Every failing allocation or fetch of the cryptographic methods: an empty result, the
// library's "Out of memory" exactly where its own result or working arrays fail, nothing of
// its own where the VM could not lend an argument, and nothing left on loan.
#include <gtest/gtest.h>

#include <functional>

#include "crypto/record_reference.h"
#include "entry_points.h"
#include "fakejni/fake_jni.h"

using namespace crypto_test;

namespace {

using F = FakeJni::Fetch;

struct FailurePoints {
  F kind;
  std::vector<bool> raisesOutOfMemory;  // by failing fetch, 1st, 2nd, ...: the library raises its own
};

struct MethodCase {
  const char* name;
  std::function<bool(FakeJni&)> call;  // true for a non-empty result
  std::vector<FailurePoints> points;
};

const Bytes KEY = fromHex("00112233445566778899aabbccddeeff");
const Bytes DATA = toBytes("twenty-one data bytes");

bool nonNull(jobject o) { return o != nullptr; }

std::vector<MethodCase> methodCases() {
  const Block libraryKey = buildTreeLibraryKey();
  const Bytes sealed = referenceContainer(KEY.data(), DATA);
  const Bytes sealedByLibrary = referenceContainer(libraryKey.data(), DATA);
  const std::string keyText = referenceKeyText(libraryKey.data(), opensslMd5(toBytes("pw")), 1);
  const Bytes sixteen(16, 7);
  // Critical sections in order of fetching: the argument's, then the result's. Keys, blocks,
  // key texts and the other short inputs are region copies, which a VM does not refuse.
  return {
      {"_Encrypt(key, data)",
       [=](FakeJni& f) {
         return nonNull(KQ_ENTRY(_1Encrypt___3B_3B)(f.env(), f.cls(), f.byteArray(KEY), f.byteArray(DATA)));
       },
       {{F::NewByteArray, {true}}, {F::ByteElements, {false, false}}}},
      {"_Encrypt(data)",
       [=](FakeJni& f) { return nonNull(KQ_ENTRY(_1Encrypt___3B)(f.env(), f.cls(), f.byteArray(DATA))); },
       {{F::NewByteArray, {true}}, {F::ByteElements, {false, false}}}},
      // The result is the one array of the library's own.
      {"_Decrypt(key, data)",
       [=](FakeJni& f) {
         return nonNull(KQ_ENTRY(_1Decrypt___3B_3B)(f.env(), f.cls(), f.byteArray(KEY), f.byteArray(sealed)));
       },
       {{F::NewByteArray, {true}}, {F::ByteElements, {false, false}}}},
      {"_Decrypt(data)",
       [=](FakeJni& f) { return nonNull(KQ_ENTRY(_1Decrypt___3B)(f.env(), f.cls(), f.byteArray(sealedByLibrary))); },
       {{F::NewByteArray, {true}}, {F::ByteElements, {false, false}}}},
      {"_AesEncrypt",
       [=](FakeJni& f) {
         return nonNull(KQ_ENTRY(_1AesEncrypt)(f.env(), f.cls(), f.byteArray(sixteen), f.byteArray(sixteen)));
       },
       {{F::NewByteArray, {true}}}},
      {"_AesDecrypt",
       [=](FakeJni& f) {
         return nonNull(KQ_ENTRY(_1AesDecrypt)(f.env(), f.cls(), f.byteArray(sixteen), f.byteArray(sixteen)));
       },
       {{F::NewByteArray, {true}}}},
      {"keyCreate",
       [=](FakeJni& f) { return nonNull(KQ_ENTRY(keyCreate)(f.env(), f.cls(), JNI_TRUE, f.string("pw"))); },
       {{F::StringChars, {false}}, {F::NewByteArray, {true}}}},
      {"keyModify",
       [=](FakeJni& f) { return nonNull(KQ_ENTRY(keyModify)(f.env(), f.cls(), JNI_FALSE, f.byteArray(keyText))); },
       {{F::NewByteArray, {true}}}},
      {"keyIsValid",
       [=](FakeJni& f) { return KQ_ENTRY(keyIsValid)(f.env(), f.cls(), f.byteArray(keyText)) == JNI_TRUE; },
       {}},
      {"cryptActiv",
       [=](FakeJni& f) { return KQ_ENTRY(cryptActiv)(f.env(), f.cls(), f.byteArray(keyText)) == JNI_TRUE; },
       {}},
      // getHash and _getCID raise nothing of their own, also for their result.
      {"getHash",
       [=](FakeJni& f) {
         return nonNull(KQ_ENTRY(getHash)(f.env(), f.cls(), f.charArray({'a', 'b'})));
       },
       {{F::NewByteArray, {false}}}},
      {"_getCID",
       [=](FakeJni& f) {
         return nonNull(
             KQ_ENTRY(_1getCID)(f.env(), f.cls(), f.byteArray(sixteen), f.byteArray(sixteen), f.string("text")));
       },
       {{F::StringChars, {false}}, {F::NewByteArray, {false}}}},
  };
}

}  // namespace

TEST(CryptoMethodFailures, EveryFailurePointGivesAnEmptyResultAndReleasesEverything) {
  for (const MethodCase& m : methodCases()) {
    {
      FakeJni fake;
      EXPECT_TRUE(m.call(fake)) << m.name << " succeeds when nothing fails";
      EXPECT_JNI_CLEAN(fake);
    }
    for (const FailurePoints& p : m.points) {
      for (bool vmRaises : {true, false}) {
        size_t runs = 0;
        forEachFailure(
            p.kind,
            [&](FakeJni& fake) {
              fake.vmRaisesOnFailure = vmRaises;
              const bool result = m.call(fake);
              if (fake.injectedFailureHappened()) {
                EXPECT_FALSE(result) << m.name;
              }
            },
            [&](FakeJni& fake, int nth) {
              SCOPED_TRACE(::testing::Message() << m.name << ", failing fetch " << nth << " of kind "
                                                << static_cast<int>(p.kind) << (vmRaises ? ", VM raises" : ""));
              ++runs;
              ASSERT_LE(static_cast<size_t>(nth), p.raisesOutOfMemory.size()) << "an unexpected failure point";
              if (vmRaises) {
                EXPECT_EQ(fake.pendingMessage(), "fake VM out of memory") << "the VM's own error stands";
              } else if (p.raisesOutOfMemory[static_cast<size_t>(nth) - 1]) {
                EXPECT_EQ(fake.pendingClass(), "java/lang/OutOfMemoryError");
                EXPECT_EQ(fake.pendingMessage(), "Out of memory");
              } else {
                EXPECT_FALSE(fake.pending()) << fake.pendingClass();
              }
              EXPECT_JNI_CLEAN(fake);
            });
        EXPECT_EQ(runs, p.raisesOutOfMemory.size())
            << m.name << ": failure points of kind " << static_cast<int>(p.kind);
      }
    }
  }
}
