// Sends from a source whose length is not known before it ends (a stream): the send ends on the
// first block the source cannot fill, an empty one where it ends at a block's edge, over TFTP
// and STFTP; a source that fails tells the controller. And a file past 4 GiB each way on the
// fake clock, generated and counted as it passes (no copy of it anywhere), its block numbers
// wrapping.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

#include "ofb_reference.h"
#include "platform/address_conversions.h"
#include "transfer/stftp_transfer.h"
#include "transfer/tftp_udp.h"
#include "transfer_case.h"

namespace {

using namespace packets;
using namespace transfer_case;

// A stream over `bytes`: it gives what a read asks for until it runs out, and fails the read
// numbered `failsAt` (1-based; 0: none). It keeps nothing.
struct StreamSource {
  Bytes bytes;
  int failsAt = 0;
  int reads = 0;

  static size_t read(void* context, uint64_t at, uint8_t* out, size_t count) {
    auto* s = static_cast<StreamSource*>(context);
    if (++s->reads == s->failsAt) return FILE_READ_FAILED;
    const size_t n = at >= s->bytes.size() ? 0 : std::min<size_t>(count, s->bytes.size() - static_cast<size_t>(at));
    if (n > 0) std::memcpy(out, s->bytes.data() + at, n);
    return n;
  }
};
constexpr FileSourceFunctions STREAM_SOURCE{StreamSource::read, nullptr, FailureKind::LocalFile};

// Acknowledges the request and each DATA (flagged or not); over STFTP closes after the ACK of a
// short one.
Script acknowledgingAll(bool stream, size_t block) {
  return [stream, block](Peer& p, const Bytes& packet, size_t index) {
    p.answer(ack(index == 0 ? 0 : numberOf(packet)));
    if (stream && index > 0 && packet.size() - 4 < block) p.close();
  };
}

struct StreamCase {
  std::string name;
  size_t size;
  int failsAt;  // the source's read that fails; 0: none
};

enum class Way { Tftp, StftpPlain, StftpEncrypted };
const char* nameOf(Way w) {
  return w == Way::Tftp ? "tftp" : w == Way::StftpPlain ? "stftp_plain" : "stftp_encrypted";
}

class UnknownLength : public ::testing::TestWithParam<std::tuple<StreamCase, Way>> {};

TEST_P(UnknownLength, EndsOnTheFirstShortBlockOrTellsTheControllerOfAFailure) {
  const auto& [c, way] = GetParam();
  installAddressConversions();
  const bool stftp = way != Way::Tftp;
  const bool encrypted = way == Way::StftpEncrypted;
  Peer peer(acknowledgingAll(stftp, 512));
  StreamSource source{pattern(c.size, 7), c.failsAt};
  const FileSource from{&STREAM_SOURCE, &source, FILE_LENGTH_UNKNOWN};
  const Bytes sent = encrypted ? ofb_reference::stream(source.bytes) : source.bytes;
  const unsigned dataOpcode = encrypted ? 0x8003 : 3;
  // The blocks that go out: all of them and an empty or short last one, or those before the
  // failing read.
  const size_t blocks = c.failsAt == 0 ? c.size / 512 + 1 : static_cast<size_t>(c.failsAt - 1);
  Expected e;
  if (c.failsAt != 0) {
    e.outcome = WRITE_FAILURE;
    e.message = "the file to send could not be read to its length";
  }
  e.checkWire = [&](const std::vector<Sent>& wire) {
    ASSERT_EQ(wire.size(), 1 + blocks + (c.failsAt != 0 ? 1 : 0));
    EXPECT_EQ(wire[0].packet, request(encrypted ? 0x8002 : 2, "cfg"));
    for (size_t k = 1; k <= blocks; ++k) {
      EXPECT_EQ(wire[k].packet, data(static_cast<unsigned>(k), blockOf(sent, k), dataOpcode)) << "DATA " << k;
    }
    if (c.failsAt != 0) {
      EXPECT_EQ(wire.back().packet, ERROR_UNDEFINED);
    }
  };
  const TransferRequest request =
      stftp ? TransferRequest{"127.0.0.1", "cfg",
                              stftpTransport(AddressFamily::Ipv4, BlockSize::Small,
                                             encrypted ? Encryption::Encrypted : Encryption::Plain)}
            : TransferRequest{"127.0.0.1", "cfg", udpTransport()};
  std::unique_ptr<TransferResult> result = play(
      peer, [&](TransferResult* r) { stftp ? stftpWriteFrom(request, from, r) : tftpWriteFrom(request, from, r); }, e);
  if (c.failsAt != 0) {
    EXPECT_EQ(result->kind, FailureKind::LocalFile);
  }
  transferResultFree(result.get());
}

const StreamCase STREAM_CASES[] = {
    {"ends mid-block", 1100, 0},
    {"ends at a block's edge", 1024, 0},
    {"is empty", 0, 0},
    {"fails at the first read", 1100, 1},
    {"fails at the third read", 1100, 3},
    {"fails where it would have ended", 1024, 3},
};

INSTANTIATE_TEST_SUITE_P(Table, UnknownLength,
                         ::testing::Combine(::testing::ValuesIn(STREAM_CASES),
                                            ::testing::Values(Way::Tftp, Way::StftpPlain, Way::StftpEncrypted)),
                         [](const ::testing::TestParamInfo<std::tuple<StreamCase, Way>>& p) {
                           return testName(std::get<0>(p.param).name, p.index) + "_" + nameOf(std::get<1>(p.param));
                         });

// ---- Past 4 GiB ----

constexpr size_t LARGE = STFTP_LARGE_BLOCK;

// The file: 8-byte words, each its index times an odd constant, so every position has bytes of
// its own (one cut to 32 bits shows). Made a word at a time: gigabytes in a second or two.
constexpr uint64_t WORD_FACTOR = 0x9E3779B97F4A7C15;
void generate(uint64_t at, uint8_t* out, size_t n) {
  uint64_t word = at / 8;
  size_t skip = static_cast<size_t>(at % 8);
  while (n > 0) {
    const uint64_t v = word++ * WORD_FACTOR;
    if (skip == 0 && n >= 8) {
      std::memcpy(out, &v, 8);
      out += 8;
      n -= 8;
      continue;
    }
    const size_t take = std::min<size_t>(8 - skip, n);
    std::memcpy(out, reinterpret_cast<const uint8_t*>(&v) + skip, take);
    out += take;
    n -= take;
    skip = 0;
  }
}
bool isGenerated(uint64_t at, const uint8_t* bytes, size_t n) {
  static uint8_t expected[LARGE];
  if (n > sizeof expected) return false;
  generate(at, expected, n);
  return std::memcmp(expected, bytes, n) == 0;
}

// The controller of one STFTP transfer of large blocks that keeps no file: it serves `size`
// generated bytes to a read, or checks and counts what a write sends, frame by frame. Every
// DATA number is checked against the block's count cut to 16 bits.
class GeneratingController : public fake::Controller {
 public:
  explicit GeneratingController(uint64_t size) : size_(size) {}

  uint64_t taken = 0;        // a write's bytes, checked
  uint64_t blocks = 0;       // DATA frames served or taken
  uint64_t wraps = 0;        // DATA numbers that came back to 0
  bool wrong = false;        // a DATA number, an ACK or a byte that was not right
  bool finished = false;     // the short last block was acknowledged or taken

  bool socketOpens(bool datagram) override { return !datagram; }
  bool connects(const NetAddress&) override { return true; }
  IoStatus wait(bool, bool writable, const WaitTime* timeout) override {
    if (writable || closed_ || out_ < outLength_) return IoStatus::Done;
    if (timeout == nullptr) return IoStatus::Failed;
    fake::advance(fake::milliseconds(*timeout));
    return IoStatus::TimedOut;
  }
  IoResult sendTo(const uint8_t*, size_t, const NetAddress&) override { return ioFailed(); }
  IoResult recvFrom(uint8_t*, size_t, NetAddress*) override { return ioFailed(); }
  IoResult send(const uint8_t* bytes, size_t length) override {
    for (size_t i = 0; i < length;) {
      const size_t want = (have_ < 2 ? 2 : 2 + frameLength()) - have_;
      const size_t n = std::min(want, length - i);
      std::memcpy(in_ + have_, bytes + i, n);
      have_ += n;
      i += n;
      if (have_ >= 2 && frameLength() > LARGE + 4) return ioFailed();
      if (have_ >= 2 && have_ == 2 + frameLength()) {
        heard(in_ + 2, frameLength());
        have_ = 0;
      }
    }
    return ioDone(length);
  }
  IoResult recv(uint8_t* buffer, size_t capacity) override {
    if (out_ == outLength_) {
      if (closed_) return ioFailed(IoStatus::Closed);
      return ioFailed();
    }
    const size_t n = std::min(capacity, outLength_ - out_);
    std::memcpy(buffer, outFrame_ + out_, n);
    out_ += n;
    return ioDone(n);
  }

 private:
  size_t frameLength() const { return static_cast<size_t>(in_[0] << 8 | in_[1]); }
  unsigned opcode(const uint8_t* p) const { return static_cast<unsigned>(p[0] << 8 | p[1]); }
  unsigned number(const uint8_t* p) const { return static_cast<unsigned>(p[2] << 8 | p[3]); }

  void queue(unsigned op, unsigned n, size_t payload) {
    const size_t length = 4 + payload;
    outFrame_[0] = static_cast<uint8_t>(length >> 8);
    outFrame_[1] = static_cast<uint8_t>(length);
    outFrame_[2] = static_cast<uint8_t>(op >> 8);
    outFrame_[3] = static_cast<uint8_t>(op);
    outFrame_[4] = static_cast<uint8_t>(n >> 8);
    outFrame_[5] = static_cast<uint8_t>(n);
    outLength_ = 2 + length;
    out_ = 0;
  }
  void serveBlock() {
    const uint64_t at = blocks * LARGE;
    const size_t payload = static_cast<size_t>(std::min<uint64_t>(LARGE, size_ - at));
    ++blocks;
    generate(at, outFrame_ + 6, payload);
    queue(3, static_cast<unsigned>(blocks & 0xFFFF), payload);
    if ((blocks & 0xFFFF) == 0) ++wraps;
  }
  void heard(const uint8_t* p, size_t length) {
    if (length < 4) {
      wrong = true;
      return;
    }
    const unsigned op = opcode(p);
    if (op == 1) return serveBlock();  // RRQ
    if (op == 2) return queue(4, 0, 0);  // WRQ
    if (op == 4) {
      // The ACK of the block served last.
      if (number(p) != (blocks & 0xFFFF)) wrong = true;
      if (blocks * LARGE > size_) {
        finished = true;
        closed_ = true;
        return;
      }
      return serveBlock();
    }
    if (op != 3) {
      wrong = true;
      return;
    }
    const size_t payload = length - 4;
    ++blocks;
    if ((blocks & 0xFFFF) == 0) ++wraps;
    if (number(p) != (blocks & 0xFFFF) || !isGenerated(taken, p + 4, payload)) wrong = true;
    taken += payload;
    queue(4, number(p), 0);
    if (payload < LARGE) {
      finished = true;
      closed_ = true;
    }
  }

  uint64_t size_;
  uint8_t in_[2 + 4 + LARGE];
  size_t have_ = 0;
  uint8_t outFrame_[2 + 4 + LARGE];
  size_t outLength_ = 0;
  size_t out_ = 0;
  bool closed_ = false;
};

// A generated source of the file, of known length or not.
size_t readGenerated(void*, uint64_t at, uint8_t* out, size_t count) {
  generate(at, out, count);
  return count;
}
struct GeneratedStream {
  uint64_t size;
  static size_t read(void* context, uint64_t at, uint8_t* out, size_t count) {
    const uint64_t size = static_cast<GeneratedStream*>(context)->size;
    const size_t n = at >= size ? 0 : static_cast<size_t>(std::min<uint64_t>(count, size - at));
    return readGenerated(nullptr, at, out, n);
  }
};
constexpr FileSourceFunctions GENERATED_SOURCE{readGenerated, nullptr, FailureKind::LocalFile};
constexpr FileSourceFunctions GENERATED_STREAM{GeneratedStream::read, nullptr, FailureKind::LocalFile};

// A sink that checks each byte against the generator and counts them.
struct CountingSink {
  uint64_t count = 0;
  bool wrong = false;
  static bool append(void* context, const uint8_t* bytes, size_t n) {
    auto* s = static_cast<CountingSink*>(context);
    if (!isGenerated(s->count, bytes, n)) s->wrong = true;
    s->count += n;
    return true;
  }
};
constexpr FileSinkFunctions COUNTING_SINK{CountingSink::append, nullptr, FailureKind::LocalFile};

// Past 4 GiB by a block and a bit, so the last block number is past a multiple of 65536 too.
constexpr uint64_t PAST_4_GIB = (uint64_t{1} << 32) + LARGE + 1000;
const TransferRequest LARGE_BLOCKS{"127.0.0.1", "big", stftpTransport(AddressFamily::Ipv4, BlockSize::Large)};

class PastFourGiB : public ::testing::TestWithParam<const char*> {};

TEST_P(PastFourGiB, MovesEveryByteWithBlockNumbersWrapping) {
  // Gigabytes through valgrind take too long; the memcheck stage has the small tables.
  if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "under valgrind";
  const std::string how = GetParam();
  installAddressConversions();
  GeneratingController controller(PAST_4_GIB);
  TransferResult result;
  CountingSink counting;
  GeneratedStream stream{PAST_4_GIB};
  fake::start(&controller);
  fake::keepStreamSent(false);
  if (how == "read") {
    stftpReadInto(LARGE_BLOCKS, FileSink{&COUNTING_SINK, &counting}, &result);
  } else if (how == "write") {
    stftpWriteFrom(LARGE_BLOCKS, FileSource{&GENERATED_SOURCE, nullptr, PAST_4_GIB}, &result);
  } else {
    stftpWriteFrom(LARGE_BLOCKS, FileSource{&GENERATED_STREAM, &stream, FILE_LENGTH_UNKNOWN}, &result);
  }
  fake::stop();
  EXPECT_EQ(static_cast<int>(result.outcome), static_cast<int>(TransferOutcome::Success)) << result.message;
  for (const std::string& v : fake::record().violations) ADD_FAILURE() << "fake platform: " << v;
  EXPECT_TRUE(controller.finished);
  EXPECT_FALSE(controller.wrong) << "a DATA number, an ACK or a byte";
  const uint64_t blocks = PAST_4_GIB / LARGE + 1;
  EXPECT_EQ(controller.blocks, blocks);
  EXPECT_EQ(controller.wraps, blocks >> 16);
  if (how == "read") {
    EXPECT_EQ(counting.count, PAST_4_GIB);
    EXPECT_FALSE(counting.wrong) << "the bytes the sink was given";
  } else {
    EXPECT_EQ(controller.taken, PAST_4_GIB);
  }
  transferResultFree(&result);
}

INSTANTIATE_TEST_SUITE_P(Each, PastFourGiB, ::testing::Values("read", "write", "write_of_unknown_length"));

}  // namespace
