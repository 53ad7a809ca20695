// The fuzzer's controller; see fuzzed_controller.h.
#include "fuzzed_controller.h"

#include <algorithm>
#include <cstring>

#include "byte_order.h"
#include "fuzz_check.h"

namespace fuzzed {
namespace {

// Once the input is used up, everything ends within this many calls and this much fake time.
constexpr long CALLS_AFTER_EXHAUSTED_LIMIT = 10000;
constexpr int64_t TIME_AFTER_EXHAUSTED_LIMIT_MS = 10 * 60 * 1000;

// Answers move front_ up and decisions move back_ down. The two can meet but not cross: decision()
// reads nothing once they have met, and callers bound takeAnswer() by answerBytesLeft().
class BytesController : public fake::Controller {
 public:
  void reset(const uint8_t* data, size_t size) {
    data_ = data;
    front_ = 0;
    back_ = size;
    callsAfterExhausted_ = 0;
    exhaustedAt_ = -1;
  }
  bool exhausted() const { return back_ <= front_; }
  size_t taken() const { return front_; }

  bool socketOpens(bool) override { return decision() != 0xFF; }
  bool connects(const NetAddress&) override { return decision() != 0xFF; }

  IoStatus wait(bool datagram, bool writable, const WaitTime* timeout) override {
    // The decision byte is taken before the answers are counted, so it can use up a byte an answer
    // would have needed. With 2 bytes left, a datagram wait takes one as its decision, finds 1
    // left and times out.
    const uint8_t d = decision();
    // A time-out or error while waiting to write abandons the frame under way. The break has to be
    // recorded here, because checkStream resumes parsing frames at those offsets.
    if (d >= 0xF0 && writable) fake::breakStream();
    if (d == 0xFF) return IoStatus::Failed;
    const bool nothingComes = datagram && answerBytesLeft() < 2;
    if (d >= 0xF0 || nothingComes) {
      // A silent controller with no bound would never end: the harness reports it.
      FUZZ_CHECK(timeout != nullptr);
      fake::advance(fake::milliseconds(*timeout));
      return IoStatus::TimedOut;
    }
    fake::advance(1);
    return IoStatus::Done;
  }

  IoResult sendTo(const uint8_t*, size_t length, const NetAddress&) override {
    return decision() == 0xFF ? ioFailed() : ioDone(length);
  }

  IoResult recvFrom(uint8_t* buffer, size_t capacity, NetAddress* from) override {
    const uint8_t d = decision();
    if (answerBytesLeft() < 2) return ioFailed();  // nothing there: a non-blocking receive fails
    size_t length = static_cast<size_t>(readU16(takeAnswer(2)));
    // A length beyond the input is cut to what is left: prefix 0x0200 with 100 bytes remaining
    // gives a 100-byte datagram.
    length = std::min(length, answerBytesLeft());
    const uint8_t* datagram = takeAnswer(length);
    from->family = PLATFORM_AF_INET;
    from->address[0] = 127;
    from->address[3] = d >= 0xF0 ? STRANGER_HOST_LAST_BYTE : 1;
    from->port = d >= 0xE0 && d < 0xF0 ? CONTROLLER_TRANSFER_PORT + 1 : CONTROLLER_TRANSFER_PORT;
    // Tested only after the datagram is taken, so an oversize one is consumed and the next receive
    // starts at the following length prefix.
    if (length > capacity) return ioFailed(IoStatus::TooLong);
    std::memcpy(buffer, datagram, length);
    return ioDone(length);
  }

  IoResult send(const uint8_t*, size_t length) override {
    const uint8_t d = decision();
    if (d == 0xFF) return ioFailed();
    return ioDone(d == 0 ? length : std::min(length, static_cast<size_t>(d)));
  }

  IoResult recv(uint8_t* buffer, size_t capacity) override {
    const uint8_t d = decision();
    if (d == 0xFF) return ioFailed();
    // Must come before the n == 0 test below, which would report an empty request as a closed
    // connection.
    if (capacity == 0) return ioDone(0);
    size_t n = std::min(capacity, answerBytesLeft());
    if (d != 0) n = std::min(n, static_cast<size_t>(d));
    if (n == 0) return ioFailed(IoStatus::Closed);
    std::memcpy(buffer, takeAnswer(n), n);
    return ioDone(n);
  }

 private:
  // Every platform call with a choice comes here first: once the input is used up, the
  // library must end soon.
  uint8_t decision() {
    if (exhausted()) {
      // Only the first call after exhaustion sets the start time; -1 means not yet reached.
      if (exhaustedAt_ < 0) exhaustedAt_ = fake::now();
      ++callsAfterExhausted_;
      FUZZ_CHECK(callsAfterExhausted_ < CALLS_AFTER_EXHAUSTED_LIMIT);
      FUZZ_CHECK(fake::now() - exhaustedAt_ < TIME_AFTER_EXHAUSTED_LIMIT_MS);
      return 0;
    }
    // back_ is one past the next decision, hence the decrement before the read.
    return data_[--back_];
  }
  size_t answerBytesLeft() const { return back_ - front_; }
  const uint8_t* takeAnswer(size_t n) {
    const uint8_t* p = data_ + front_;
    front_ += n;
    return p;
  }

  const uint8_t* data_ = nullptr;
  size_t front_ = 0;  // next answer byte
  size_t back_ = 0;   // one past the next decision byte
  long callsAfterExhausted_ = 0;
  int64_t exhaustedAt_ = -1;
};

BytesController controller;

[[noreturn]] void abortOnViolation(const char* what) {
  std::fprintf(stderr, "fake platform: %s\n", what);
  std::abort();
}

}  // namespace

void start(const uint8_t* data, size_t size) {
  fake::onViolation = abortOnViolation;
  // The controller object lives across inputs, so cursors and exhaustion counters are rewound for
  // each one.
  controller.reset(data, size);
  fake::start(&controller);
}

bool exhausted() { return controller.exhausted(); }

size_t answersTaken() { return controller.taken(); }

}  // namespace fuzzed
