// Whole STFTP transfers over TCP, stftpRecv and stftpSend through their entry points, against a
// controller played from the fuzzer's bytes: frames split anywhere, of any length, closed or
// silent mid-frame, partial sends, any opcode and block number, encrypted or not.
#include "entry_points.h"
#include "fuzzed_controller.h"
#include "fakejni/fake_jni.h"
#include "fuzz_check.h"
#include "platform/address_conversions.h"
#include "transfer/stftp_transfer.h"
#include "transfer/stftp_transport.h"
#include "transfer_checks.h"

namespace {

// Each wait lasts at most one frame time-out; the drain's total bound is no longer.
constexpr long WAIT_BOUND_MS = FRAME_TIMEOUT_SECONDS * 1000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace transfer_checks;
  static const bool installed = (installAddressConversions(), true);
  (void)installed;
  if (size < 3) return 0;
  const uint8_t mode = data[0];
  const bool receive = (mode & 1) == 0;
  const bool ipv6 = (mode & 2) != 0;
  const bool largeBlocks = (mode & 4) != 0;
  const bool encrypted = (mode & 8) != 0;
  const std::string name = fileName(static_cast<uint8_t>(mode >> 4));
  const size_t sendLength = readU16(data + 1);
  const size_t blockSize = largeBlocks ? STFTP_LARGE_BLOCK : STFTP_SMALL_BLOCK;

  FakeJni jni;
  const JavaArguments a = javaArguments(jni, ipv6 ? "fe80::1%3" : "127.0.0.1", name, sendLength);
  fuzzed::start(data + 3, size - 3);
  jbyteArray result = nullptr;
  if (receive) {
    result = KQ_ENTRY(stftpRecv)(jni.env(), jni.cls(), ipv6, largeBlocks, encrypted, a.host, a.file);
  } else {
    KQ_ENTRY(stftpSend)(jni.env(), jni.cls(), ipv6, largeBlocks, encrypted, a.host, a.file, a.contents);
  }
  checkOutcome(jni, receive, result, size, WAIT_BOUND_MS);
  FUZZ_CHECK(fake::record().datagramsSent.empty());
  checkStream(fake::record().streamSent, fake::record().streamBreaks, blockSize);
  return 0;
}
