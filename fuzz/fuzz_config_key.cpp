// Configuration key opening over any 64-byte text (and texts of other lengths): keyIsValid,
// cryptActiv and keyModify agree with each other and with the core openConfigKey, raise only
// "invalid hex format" for a pair that is not hexadecimal, and what keyModify seals opens
// again with the flag it was given and the same password digest.
#include <cstring>
#include <vector>

#include "crypto/config_key.h"
#include "entry_points.h"
#include "fakejni/fake_jni.h"
#include "fuzz_check.h"
#include "jni/hex_text.h"

namespace {

bool isUpperHex(const std::vector<uint8_t>& text) {
  for (uint8_t c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// A key text sealed under the library key from the input: the digest, any flag value (not only
// 0 and 1), then the sealed bytes changed by the rest of the input (all zero: unchanged).
std::vector<uint8_t> sealedText(const uint8_t* in, size_t n, bool lowerCase) {
  uint8_t bytes[16 + 4 + CONFIG_KEY_SEALED_SIZE] = {};
  std::memcpy(bytes, in, n < sizeof bytes ? n : sizeof bytes);
  ConfigKey record{};
  std::memcpy(record.pwHash, bytes, 16);
  record.cryptActive = static_cast<uint32_t>(bytes[16]) << 24 | static_cast<uint32_t>(bytes[17]) << 16 |
                       static_cast<uint32_t>(bytes[18]) << 8 | bytes[19];
  uint8_t sealed[CONFIG_KEY_SEALED_SIZE];
  sealConfigKey(&record, sealed);
  static const char DIGITS[] = "0123456789ABCDEF0123456789abcdef";
  std::vector<uint8_t> text;
  for (size_t i = 0; i < CONFIG_KEY_SEALED_SIZE; ++i) {
    const uint8_t b = static_cast<uint8_t>(sealed[i] ^ bytes[20 + i]);
    text.push_back(static_cast<uint8_t>(DIGITS[(b >> 4) + (lowerCase ? 16 : 0)]));
    text.push_back(static_cast<uint8_t>(DIGITS[(b & 15) + (lowerCase ? 16 : 0)]));
  }
  return text;
}

void checkClean(FakeJni& jni) { FUZZ_CHECK(jni.outstanding() == 0 && jni.violations().empty()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool flag = (data[0] & 1) != 0;
  std::vector<uint8_t> text;
  if ((data[0] & 4) != 0) {
    text = sealedText(data + 1, size - 1, (data[0] & 8) != 0);
  } else {
    // Mostly 64 bytes, the one length that can be valid; sometimes the input as it is.
    text.assign(data + 1, data + size);
    if ((data[0] & 2) == 0) text.resize(CONFIG_KEY_TEXT_SIZE, '0');
  }

  // The core's verdict, where the text decodes.
  bool decodes = text.size() == CONFIG_KEY_TEXT_SIZE;
  uint8_t sealed[CONFIG_KEY_SEALED_SIZE];
  if (decodes) decodes = decodeHex(text.data(), text.size(), sealed);
  ConfigKey record{};
  const bool valid = decodes && openConfigKey(sealed, &record);
  const bool nonHex = text.size() == CONFIG_KEY_TEXT_SIZE && !decodes;

  FakeJni jni;
  jbyteArray key = jni.byteArray(text);
  jni.resetCounts();
  const jboolean isValid = KQ_ENTRY(keyIsValid)(jni.env(), jni.cls(), key);
  checkClean(jni);
  FUZZ_CHECK(jni.pending() == nonHex);
  if (nonHex) FUZZ_CHECK(jni.pendingMessage() == "invalid hex format");
  FUZZ_CHECK((isValid == JNI_TRUE) == valid);
  jni.clearException();

  const jboolean active = KQ_ENTRY(cryptActiv)(jni.env(), jni.cls(), key);
  checkClean(jni);
  FUZZ_CHECK((active == JNI_TRUE) == (valid && record.cryptActive != 0));
  jni.clearException();

  jbyteArray modified = KQ_ENTRY(keyModify)(jni.env(), jni.cls(), flag ? JNI_TRUE : JNI_FALSE, key);
  checkClean(jni);
  FUZZ_CHECK((modified != nullptr) == valid);
  FUZZ_CHECK(jni.bytes(key) == text);
  if (modified == nullptr) return 0;
  const std::vector<uint8_t> out = jni.bytes(modified);
  FUZZ_CHECK(out.size() == CONFIG_KEY_TEXT_SIZE && isUpperHex(out));
  uint8_t resealed[CONFIG_KEY_SEALED_SIZE];
  FUZZ_CHECK(decodeHex(out.data(), out.size(), resealed));
  ConfigKey reopened{};
  FUZZ_CHECK(openConfigKey(resealed, &reopened));
  FUZZ_CHECK(reopened.cryptActive == (flag ? 1u : 0u));
  FUZZ_CHECK(std::memcmp(reopened.pwHash, record.pwHash, sizeof record.pwHash) == 0);
  return 0;
}
