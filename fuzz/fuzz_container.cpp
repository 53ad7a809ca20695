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

// Both steps of opening, into an exactly sized buffer (ASan sees a write past it).
bool open(const uint8_t key[KEY_SIZE], const std::vector<uint8_t>& container, std::vector<uint8_t>* data) {
  size_t dataLength = 0;
  if (!containerDataLength(key, container.data(), container.size(), &dataLength)) return false;
  FUZZ_CHECK(container.size() >= CONTAINER_HEADER_SIZE && dataLength <= container.size() - CONTAINER_HEADER_SIZE);
  data->assign(dataLength, 0xEE);
  if (openContainerInto(key, container.data(), container.size(), data->data(), dataLength)) return true;
  FUZZ_CHECK(*data == std::vector<uint8_t>(dataLength, 0));
  return false;
}

void checkSealedOpens(const uint8_t key[KEY_SIZE], const uint8_t* data, size_t dataLength) {
  size_t length = 0;
  FUZZ_CHECK(containerLength(dataLength, &length));
  FUZZ_CHECK(length % 16 == 0 && length - dataLength >= CONTAINER_HEADER_SIZE && length - dataLength < 22);
  std::vector<uint8_t> sealed(length), opened;
  sealContainer(key, data, dataLength, sealed.data());
  FUZZ_CHECK(open(key, sealed, &opened));
  FUZZ_CHECK(opened.size() == dataLength);
  FUZZ_CHECK(dataLength == 0 || std::memcmp(opened.data(), data, dataLength) == 0);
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
  std::vector<uint8_t> opened;
  const bool valid = open(key, input, &opened);
  const size_t dataLength = opened.size();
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
    FUZZ_CHECK(got == opened);
  }
  // The array passed in is left as it was.
  FUZZ_CHECK(jni.bytes(dataObject) == input);

  checkSealedOpens(key, container, length);
  return 0;
}
