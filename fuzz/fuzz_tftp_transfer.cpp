// Whole TFTP transfers over UDP, tftpRecv and tftpSend through their entry points, against a
// controller played from the fuzzer's bytes: answers in any order, from the controller's
// transfer port, another port or another host, oversize, short, duplicated, or none at all.
#include "entry_points.h"
#include "fuzzed_controller.h"
#include "fakejni/fake_jni.h"
#include "fuzz_check.h"
#include "transfer/tftp_packet.h"
#include "transfer/tftp_udp.h"
#include "transfer_checks.h"

namespace {

// Each wait lasts at most one answer cycle.
constexpr long WAIT_BOUND_MS = static_cast<long>(TFTP_ANSWER_WAIT_MS);

// The longest a send may take with all its repeats.
constexpr int64_t SEND_MS = static_cast<int64_t>(TFTP_SEND_REPEATS) * TFTP_SEND_REPEAT_DELAY_MS;
// Each packet the library puts on the clock is waited for at most this long, its resends included.
constexpr int64_t PACKET_MS = TFTP_EXCHANGE_CYCLES * (static_cast<int64_t>(TFTP_ANSWER_WAIT_MS) + SEND_MS);

// How many packets went on the clock: each differs from the one before it (a resend repeats it).
// ERROR packets are left out: they go once and are not waited for.
int64_t packetsOnTheClock(const std::vector<fake::SentDatagram>& sent) {
  int64_t packets = 0;
  const std::vector<uint8_t>* last = nullptr;
  for (const fake::SentDatagram& d : sent) {
    if (fuzzed::toStranger(d.to) || readU16(d.bytes.data()) == TFTP_ERROR) continue;
    if (last == nullptr || *last != d.bytes) ++packets;
    last = &d.bytes;
  }
  return packets;
}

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
  fuzzed::start(data + 3, size - 3);
  jbyteArray result = nullptr;
  if (receive) {
    result = KQ_ENTRY(tftpRecv)(jni.env(), jni.cls(), a.host, a.file);
  } else {
    KQ_ENTRY(tftpSend)(jni.env(), jni.cls(), a.host, a.file, a.contents);
  }
  checkOutcome(jni, receive, result, size, WAIT_BOUND_MS);
  // Time passes only on the clock of a packet: an answer that brings no progress may cost one
  // immediate resend, never a new round of answer waits.
  const fake::Record& r = fake::record();
  FUZZ_CHECK(r.nowMilliseconds <=
             packetsOnTheClock(r.datagramsSent) * PACKET_MS + r.datagramsDelivered * (SEND_MS + 1));
  for (const fake::SentDatagram& d : fake::record().datagramsSent) {
    checkSentPacket(d.bytes.data(), d.bytes.size(), TFTP_BLOCK_SIZE);
    // A stranger hears nothing of the transfer but ERROR 5.
    if (fuzzed::toStranger(d.to)) {
      FUZZ_CHECK(readU16(d.bytes.data()) == TFTP_ERROR);
      FUZZ_CHECK(readU16(d.bytes.data() + 2) == TFTP_ERROR_UNKNOWN_TRANSFER_ID);
    }
  }
  return 0;
}
