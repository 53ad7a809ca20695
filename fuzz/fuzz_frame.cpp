// Frame reading and writing over a fake byte stream: the prefix split anywhere, any length
// against the capacity, the peer closing mid-frame, partial sends, time-outs and errors.
// Every frame read is held against the bytes the stream actually delivered.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzzed_controller.h"
#include "fuzz_check.h"
#include "transfer/stftp_transport.h"
#include "transfer/tftp_packet.h"

namespace {

constexpr size_t CAPACITIES[] = {0, 3, 4, 516, 16384, 65534, 65535};
constexpr int FRAME_LIMIT = 1000;

// Frames come out in stream order, each as the stream has it; the reader may have taken more
// of the stream than the frames it handed out.
void readFrames(PlatformSocket socket, const uint8_t* stream, size_t capacity) {
  const StftpLink link{socket, nullptr};
  FrameReader reader{};
  if (!frameReaderOpen(&reader, &link, capacity)) return;
  size_t offset = 0;  // where the next frame starts in the stream
  for (int i = 0; i < FRAME_LIMIT; ++i) {
    uint8_t* packet = nullptr;
    const IoResult got = readFrame(&reader, &packet);
    const size_t delivered = fuzzed::answersTaken();
    if (got.status != IoStatus::Done) {
      // Only a frame too long, or one the stream did not deliver whole, is refused.
      if (delivered - offset >= 2) {
        const size_t length = readU16(stream + offset);
        FUZZ_CHECK(length > capacity || delivered - offset < 2 + length);
      }
      break;
    }
    const size_t n = got.bytes;
    FUZZ_CHECK(n <= capacity);
    FUZZ_CHECK(delivered - offset >= 2 + n);
    FUZZ_CHECK(readU16(stream + offset) == n);
    FUZZ_CHECK(n == 0 || std::memcmp(packet, stream + offset + 2, n) == 0);
    offset += 2 + n;
  }
  frameReaderClose(&reader);
}

void writeOneFrame(PlatformSocket socket, const uint8_t* pattern, size_t patternLength, size_t length) {
  // No byte loops here: the harness's own comparisons would slow the fuzzer down.
  std::vector<uint8_t> packet(length, 0xA5);
  if (length > 0 && patternLength > 0) std::memcpy(packet.data(), pattern, std::min(length, patternLength));
  const IoStatus written = writeFrame(StftpLink{socket, nullptr}, packet.data(), length);
  const std::vector<uint8_t>& sent = fake::record().streamSent;
  if (length > STFTP_MAX_FRAME_PACKET) {
    FUZZ_CHECK(written == IoStatus::TooLong);
    FUZZ_CHECK(sent.empty());
    return;
  }
  FUZZ_CHECK(written == IoStatus::Done || written == IoStatus::Failed || written == IoStatus::TimedOut);
  FUZZ_CHECK(sent.size() <= 2 + length);
  if (written == IoStatus::Done) FUZZ_CHECK(sent.size() == 2 + length);
  // Whatever went out is a prefix of the frame.
  uint8_t prefix[2];
  writeU16(prefix, static_cast<uint16_t>(length));
  FUZZ_CHECK(sent.empty() || std::memcmp(sent.data(), prefix, std::min<size_t>(2, sent.size())) == 0);
  FUZZ_CHECK(sent.size() <= 2 || std::memcmp(sent.data() + 2, packet.data(), sent.size() - 2) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t mode = data[0];
  // Lengths up to a large block, or around the most a frame can carry.
  const size_t value = readU16(data + 1);
  const size_t writeLength = (mode & 0x80) != 0 ? STFTP_MAX_FRAME_PACKET - 7 + (value & 15) : value & 0x3FFF;
  fuzzed::start(data + 3, size - 3);
  const PlatformSocket socket = platformTcpSocket(PLATFORM_AF_INET);
  if (socket == PLATFORM_INVALID_SOCKET) return 0;
  if ((mode & 0x40) != 0) {
    writeOneFrame(socket, data + 3, size - 3, writeLength);
  } else {
    readFrames(socket, data + 3, CAPACITIES[mode % (sizeof CAPACITIES / sizeof CAPACITIES[0])]);
  }
  platformCloseSocket(socket);
  FUZZ_CHECK(fake::record().longestWaitMilliseconds <= FRAME_TIMEOUT_SECONDS * 1000);
  FUZZ_CHECK(!fake::record().unboundedWait);
  return 0;
}
