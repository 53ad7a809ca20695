// A scripted other end for the fake platform: the controller of a transfer test. It hears each
// packet the library sends (a datagram, or the packet of a whole TCP frame) and answers on the
// fake clock; time moves only when the library waits and nothing is due, so a script of minutes
// runs in no time and the times it sees are exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace fake {

using Bytes = std::vector<uint8_t>;

// Who a datagram goes to or comes from: the controller's port 69 and its transfer port, another
// port of its host (127.0.0.1), another host (127.0.0.2), the address an unresolved name gives.
enum class Party { Port69, Controller, OtherPort, OtherHost, Broadcast, Unknown };
const char* partyName(Party party);

// A packet the library sent, when and to whom (STFTP: always the controller).
struct Sent {
  int64_t at;
  Party to;
  Bytes packet;
  bool operator==(const Sent&) const = default;
};
std::string describe(const Sent& sent);

class Peer : public Controller {
 public:
  // Called with each packet the library sends and its index among them.
  using Script = std::function<void(Peer&, const Bytes& packet, size_t index)>;
  explicit Peer(Script script) : script_(std::move(script)) {}

  // Answers `afterMs` from now: a datagram (UDP) or a frame (TCP).
  void answer(const Bytes& packet, int64_t afterMs = 0, Party from = Party::Controller);
  // TCP: bytes as they are, one segment (a receive takes at most one segment).
  void answerBytes(const Bytes& bytes, int64_t afterMs = 0);
  // TCP: the controller closes, or the connection fails on the library's next receive.
  void close(int64_t afterMs = 0);
  void failReceive(int64_t afterMs = 0);

  // Faults on the library's side.
  bool socketFails = false;
  bool connectFails = false;
  int64_t connectMs = 0;    // how long a connect takes on the fake clock
  ConnectFailure connectFailed{ConnectReason::Refused, 111};  // why a failing connect failed
  long failSendsFrom = -1;  // the library's sends (datagrams or stream sends) from this index fail
  bool writesBlock = false; // TCP: the socket never becomes writable
  size_t sendPiece = 0;     // TCP: a send takes at most this many bytes (0: all)
  int64_t writableEveryMs = 0;  // TCP: the socket becomes writable only this long after each wait
  long trickledSends = 0;       // ... for this many sends of the library (then at once again)

  std::vector<Sent> sent;  // what reached the wire
  std::vector<NetAddress> connectedTo;

  bool socketOpens(bool datagram) override;
  bool connects(const NetAddress& to) override;
  int64_t connectMilliseconds() override { return connectMs; }
  ConnectFailure connectFailure() override { return connectFailed; }
  IoStatus wait(bool datagram, bool writable, const WaitTime* timeout) override;
  IoResult sendTo(const uint8_t* bytes, size_t length, const NetAddress& to) override;
  IoResult recvFrom(uint8_t* buffer, size_t capacity, NetAddress* from) override;
  IoResult send(const uint8_t* bytes, size_t length) override;
  IoResult recv(uint8_t* buffer, size_t capacity) override;

 private:
  enum class Kind { Data, Close, Failure };
  struct Arrival {
    int64_t at;
    Kind kind;
    Bytes bytes;
    Party from;
  };
  void schedule(Arrival arrival);
  void heard(Party to, Bytes packet);
  bool sendFails() { return failSendsFrom >= 0 && sends_++ >= failSendsFrom; }

  Script script_;
  bool datagram_ = true;
  std::vector<Arrival> arrivals_;  // by time, in the order scheduled
  bool closed_ = false;            // the close was received
  long sends_ = 0;
  long streamSends_ = 0;           // TCP sends that took bytes
  Bytes streamIn_;                 // TCP bytes not yet a whole frame
};

// The controller's transfer port.
inline constexpr uint16_t CONTROLLER_PORT = 50000;

}  // namespace fake
