// Whole TFTP transfers over UDP, tftpRecv and tftpSend through their entry points, against a
// controller played from the fuzzer's bytes: answers in any order, from the controller's
// transfer port, another port or another host, oversize, short, duplicated, or none at all.
#include "entry_points.h"
#include "fake_platform.h"
#include "fakejni/fake_jni.h"
#include "fuzz_check.h"
#include "transfer/tftp_packet.h"
#include "transfer/tftp_udp.h"
#include "transfer_checks.h"

namespace {

// Each wait lasts at most one answer cycle.
constexpr long WAIT_BOUND_MS = static_cast<long>(TFTP_ANSWER_WAIT_MS);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace transfer_checks;
  if (size < 3) return 0;
  const uint8_t mode = data[0];
  const bool receive = (mode & 1) == 0;
  const std::string name = fileName(static_cast<uint8_t>(mode >> 1));
  const size_t sendLength = readU16(data + 1);

  FakeJni jni;
  const JavaArguments a = javaArguments(jni, "127.0.0.1", name, sendLength);
  fake::start(data + 3, size - 3);
  jbyteArray result = nullptr;
  if (receive) {
    result = KQ_ENTRY(tftpRecv)(jni.env(), jni.cls(), a.host, a.file);
  } else {
    KQ_ENTRY(tftpSend)(jni.env(), jni.cls(), a.host, a.file, a.contents);
  }
  checkOutcome(jni, receive, result, size, WAIT_BOUND_MS);
  for (const fake::SentDatagram& d : fake::record().datagramsSent) {
    checkSentPacket(d.bytes.data(), d.bytes.size(), TFTP_BLOCK_SIZE);
    // A stranger hears nothing of the transfer but ERROR 5.
    if (d.toStranger) {
      FUZZ_CHECK(readU16(d.bytes.data()) == TFTP_ERROR);
      FUZZ_CHECK(readU16(d.bytes.data() + 2) == TFTP_ERROR_UNKNOWN_TRANSFER_ID);
    }
  }
  return 0;
}
