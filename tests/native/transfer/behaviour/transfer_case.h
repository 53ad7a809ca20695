// The frame of the transfer behaviour tables: a scene on the fake platform with a scripted
// controller, the transfer called on the core, and what came of it held against the row: the
// outcome and message, the packets the library put on the wire (when and to whom), the time the
// call took on the fake clock, and nothing left open or waited for without bound.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "fake_peer.h"
#include "packets.h"
#include "transfer/file_source.h"
#include "transfer/transfer_request.h"
#include "transfer/transfer_result.h"
#include "transfer/transfers.h"

namespace transfer_case {

using fake::Party;
using fake::Sent;
using packets::Bytes;

using fake::Peer;
using Script = Peer::Script;

inline constexpr const char* FAILED = "transaction failed, aborting\n";
inline constexpr const char* EBADOP = "transaction failed with \"EBADOP\", aborting\n";
inline constexpr TransferOutcome WRITE_FAILURE = TransferOutcome::WriteFailure;
inline constexpr TransferOutcome READ_FAILURE = TransferOutcome::ReadFailure;

// The four transfers, for the tables that run a scene through each.
enum class Transfer { TftpRead, TftpWrite, StftpRead, StftpWrite };
inline bool isWrite(Transfer t) { return t == Transfer::TftpWrite || t == Transfer::StftpWrite; }
inline bool isStftp(Transfer t) { return t == Transfer::StftpRead || t == Transfer::StftpWrite; }
inline const char* nameOf(Transfer t) {
  switch (t) {
    case Transfer::TftpRead: return "TFTP read";
    case Transfer::TftpWrite: return "TFTP write";
    case Transfer::StftpRead: return "STFTP read";
    default: return "STFTP write";
  }
}

// A control as the native methods make one: its wake handle open for its life.
struct OpenControl : TransferControl {
  OpenControl() { platformOpenStopSignal(&stop); }
  ~OpenControl() { platformCloseStopSignal(&stop); }
  OpenControl(const OpenControl&) = delete;
  OpenControl& operator=(const OpenControl&) = delete;
};

// The file most rows move, over each transport with its defaults.
inline const TransferRequest TFTP_CFG{"127.0.0.1", "cfg", udpTransport()};
inline const TransferRequest STFTP_CFG{"127.0.0.1", "cfg", stftpTransport()};

inline unsigned opcodeOf(const Bytes& p) { return p.size() < 2 ? 0 : static_cast<unsigned>(p[0] << 8 | p[1]); }
inline unsigned numberOf(const Bytes& p) { return p.size() < 4 ? 0 : static_cast<unsigned>(p[2] << 8 | p[3]); }

// What a row expects besides the outcome: the exact wire, or a check of its own for the long
// transfers.
struct Expected {
  TransferOutcome outcome = TransferOutcome::Success;
  std::string message;
  std::vector<Sent> wire;
  std::function<void(const std::vector<Sent>&)> checkWire;  // instead of `wire` when set
  int64_t endsAt = 0;
};

inline void expectWire(const std::vector<Sent>& got, const std::vector<Sent>& expected) {
  const size_t n = std::max(got.size(), expected.size());
  for (size_t i = 0; i < n; ++i) {
    if (i < got.size() && i < expected.size() && got[i] == expected[i]) continue;
    ADD_FAILURE() << "packet " << i << " on the wire:\n  got      "
                  << (i < got.size() ? fake::describe(got[i]) : std::string("nothing")) << "\n  expected "
                  << (i < expected.size() ? fake::describe(expected[i]) : std::string("nothing"));
    return;
  }
}

// Runs `call` in a scene played by `peer` and checks the result against `e`. The result is
// handed back for the file of a read (the caller frees it).
// The scene's streams are bounded as `bounds` says (the tables of STFTP and of the control run
// under both).
inline std::unique_ptr<TransferResult> play(fake::Peer& peer, const std::function<void(TransferResult*)>& call,
                                            const Expected& e,
                                            fake::StreamBounds bounds = fake::StreamBounds::Readiness) {
  auto result = std::make_unique<TransferResult>();
  fake::start(&peer, bounds);
  call(result.get());
  fake::stop();
  const fake::Record& r = fake::record();
  EXPECT_EQ(static_cast<int>(result->outcome), static_cast<int>(e.outcome));
  EXPECT_EQ(std::string(result->message), e.message);
  if (e.checkWire) {
    e.checkWire(peer.sent);
  } else {
    expectWire(peer.sent, e.wire);
  }
  EXPECT_EQ(r.nowMilliseconds, e.endsAt) << "the call's time on the fake clock";
  EXPECT_EQ(r.socketsOpen, 0) << "a socket left open";
  EXPECT_FALSE(r.unboundedWait);
  for (const std::string& v : r.violations) ADD_FAILURE() << "fake platform: " << v;
  if (transferFailed(*result)) {
    EXPECT_EQ(result->file.data, nullptr) << "no file after a failure";
  }
  return result;
}

// A read or a write of `request` for play(): a write sends `contents` (kept by the caller).
inline std::function<void(TransferResult*)> readOrWrite(bool writing, const TransferRequest& request,
                                                        Bytes& contents) {
  return [writing, request, &contents](TransferResult* r) {
    if (writing) {
      writeFile(request, contents.data(), contents.size(), r);
    } else {
      readFile(request, r);
    }
  };
}

// A caller's source over `bytes` that says, when the send starts, that it holds `length` bytes:
// more than it has, and it ends early; fewer, and it has grown since. It records each read, and
// keeps what it is given in place.
struct TestSource {
  Bytes bytes;
  uint64_t length;
  std::vector<std::pair<uint64_t, size_t>> reads;  // (at, count)
  size_t keeps = 0;

  static size_t read(void* context, uint64_t at, uint8_t* out, size_t count) {
    auto* s = static_cast<TestSource*>(context);
    s->reads.emplace_back(at, count);
    const size_t n = at >= s->bytes.size() ? 0 : std::min<size_t>(count, s->bytes.size() - at);
    std::copy(s->bytes.begin() + static_cast<std::ptrdiff_t>(at),
              s->bytes.begin() + static_cast<std::ptrdiff_t>(at + n), out);
    return n;
  }
  static void keep(void* context, uint64_t at, const uint8_t* bytes, size_t count) {
    auto* s = static_cast<TestSource*>(context);
    ++s->keeps;
    std::copy(bytes, bytes + count, s->bytes.begin() + static_cast<std::ptrdiff_t>(at));
  }
  FileSource source();
};
inline constexpr FileSourceFunctions TEST_SOURCE{TestSource::read, TestSource::keep, FailureKind::LocalFile};
inline FileSource TestSource::source() { return FileSource{&TEST_SOURCE, this, length}; }

// A caller's sink that stores what it is given, and fails the append numbered `failsAt`
// (1-based; 0: none), as `failure` says.
struct TestSink {
  int failsAt = 0;
  FailureKind failure = FailureKind::LocalFile;
  Bytes stored;
  int appends = 0;

  static bool append(void* context, const uint8_t* bytes, size_t count) {
    auto* s = static_cast<TestSink*>(context);
    if (++s->appends == s->failsAt) return false;
    s->stored.insert(s->stored.end(), bytes, bytes + count);
    return true;
  }
  FileSink sink() {
    functions = FileSinkFunctions{append, nullptr, failure};
    return FileSink{&functions, this};
  }
  FileSinkFunctions functions{};
};

// A file held by a result, as bytes.
inline Bytes fileOf(const TransferResult& result) {
  return result.file.data == nullptr ? Bytes{} : Bytes(result.file.data, result.file.data + result.file.length);
}

// gtest parameter names from free text.
inline std::string testName(std::string text, size_t index) {
  for (char& ch : text) {
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return text + "_" + std::to_string(index);
}

// The name of a table row's test: its `name` field.
struct RowName {
  template <class Param>
  std::string operator()(const Param& p) const {
    return testName(p.param.name, p.index);
  }
};

// Both ways the platform may bound stream calls: readiness waits before each call (WinSock), or
// the socket's own time-outs (Linux). A table row runs under each.
using fake::StreamBounds;
inline constexpr StreamBounds BOTH_STREAM_BOUNDS[] = {StreamBounds::Readiness, StreamBounds::SocketTimeouts};
inline const char* nameOf(StreamBounds bounds) {
  return bounds == StreamBounds::Readiness ? "readiness" : "socket_timeouts";
}
// A table whose rows run under both bounds. Its scripts keep state as they play, so each bounds
// has a copy of its own, made by `Make` once; a test's parameter is the row's index and the
// bounds.
using RowUnderBounds = std::tuple<size_t, StreamBounds>;
template <class Case, std::vector<Case> (*Make)()>
struct RowsUnderBounds {
  static const std::vector<Case>& rows(StreamBounds bounds) {
    static const std::vector<Case> copies[2] = {Make(), Make()};
    return copies[bounds == StreamBounds::Readiness ? 0 : 1];
  }
  static const Case& row(const RowUnderBounds& p) { return rows(std::get<1>(p))[std::get<0>(p)]; }
  static auto all() {
    return ::testing::Combine(::testing::Range<size_t>(0, rows(StreamBounds::Readiness).size()),
                              ::testing::ValuesIn(BOTH_STREAM_BOUNDS));
  }
  struct Name {
    std::string operator()(const ::testing::TestParamInfo<RowUnderBounds>& p) const {
      return testName(row(p.param).name, p.index) + "_" + nameOf(std::get<1>(p.param));
    }
  };
};

}  // namespace transfer_case
