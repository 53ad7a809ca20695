// Container opening, the core of _Decrypt, over any bytes and any key: it never reads or writes
// beyond the container, accepts only a data length that fits, and agrees with _Decrypt through
// the fake JNI environment. Every container it seals opens again to the same data.
#include <cstring>
#include <vector>

#include "crypto/container.h"
#include "entry_points.h"
#include "fakejni/fake_jni.h"
#include "fuzz_check.h"

namespace {

constexpr size_t KEY_SIZE = 16;

void checkSealedOpens(const uint8_t key[KEY_SIZE], const uint8_t* data, size_t dataLength) {
  size_t length = 0;
  FUZZ_CHECK(containerLength(dataLength, &length));
  FUZZ_CHECK(length % 16 == 0 && length - dataLength >= CONTAINER_HEADER_SIZE && length - dataLength < 22);
  std::vector<uint8_t> sealed(length), work(length);
  sealContainer(key, data, dataLength, sealed.data());
  size_t opened = 0;
  FUZZ_CHECK(openContainer(key, sealed.data(), length, work.data(), &opened));
  FUZZ_CHECK(opened == dataLength);
  FUZZ_CHECK(dataLength == 0 || std::memcmp(work.data() + CONTAINER_HEADER_SIZE, data, dataLength) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The key array may be shorter than 16 bytes (zero-padded) or longer (the rest ignored).
  const size_t keyArrayLength = data[0] % 24 < size - 1 ? data[0] % 24 : size - 1;
  const uint8_t* keyArray = data + 1;
  const uint8_t* container = keyArray + keyArrayLength;
  const size_t length = size - 1 - keyArrayLength;
  uint8_t key[KEY_SIZE] = {};
  std::memcpy(key, keyArray, keyArrayLength < KEY_SIZE ? keyArrayLength : KEY_SIZE);

  // Exactly sized copies: ASan sees a read or write one byte past either.
  std::vector<uint8_t> input(container, container + length);
  if ((data[0] & 0x80) != 0) {
    // A container that opens, with up to 16 of the input's bytes appended (whole or partial
    // blocks after the data do not change what opens) and, where given, one byte changed.
    size_t sealedLength = 0;
    FUZZ_CHECK(containerLength(length, &sealedLength));
    std::vector<uint8_t> sealed(sealedLength);
    sealContainer(key, container, length, sealed.data());
    sealed.insert(sealed.end(), container, container + (length < 16 ? length : length % 17));
    if (keyArrayLength > 16) sealed[keyArray[16] % sealed.size()] ^= keyArray[17 % keyArrayLength];
    input = sealed;
  }
  const size_t inputLength = input.size();
  std::vector<uint8_t> work(inputLength);
  size_t dataLength = 0;
  const bool valid = openContainer(key, input.data(), inputLength, work.data(), &dataLength);
  if (valid) {
    FUZZ_CHECK(inputLength >= CONTAINER_HEADER_SIZE && dataLength <= inputLength - CONTAINER_HEADER_SIZE);
  }
  if ((data[0] & 0x80) != 0 && keyArrayLength <= 16) FUZZ_CHECK(valid && dataLength == length);

  FakeJni jni;
  jbyteArray keyObject = jni.byteArray(std::vector<uint8_t>(keyArray, keyArray + keyArrayLength));
  jbyteArray dataObject = jni.byteArray(input);
  jni.resetCounts();
  jbyteArray result = KQ_ENTRY(_1Decrypt___3B_3B)(jni.env(), jni.cls(), keyObject, dataObject);
  FUZZ_CHECK(jni.outstanding() == 0 && jni.violations().empty());
  FUZZ_CHECK(!jni.pending());
  FUZZ_CHECK((result != nullptr) == valid);
  if (result != nullptr) {
    const std::vector<uint8_t> got = jni.bytes(result);
    FUZZ_CHECK(got.size() == dataLength);
    FUZZ_CHECK(dataLength == 0 || std::memcmp(got.data(), work.data() + CONTAINER_HEADER_SIZE, dataLength) == 0);
  }
  // The array passed in is left as it was.
  FUZZ_CHECK(jni.bytes(dataObject) == input);

  checkSealedOpens(key, container, length);
  return 0;
}
