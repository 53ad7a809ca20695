#include "fake_peer.h"

#include <algorithm>
#include <cstring>

namespace fake {
namespace {

Party partyOf(const NetAddress& a) {
  if (a.family != PLATFORM_AF_INET) return Party::Unknown;
  if (a.address[0] == 255 && a.address[1] == 255 && a.address[2] == 255 && a.address[3] == 255) {
    return Party::Broadcast;
  }
  if (a.address[0] != 127 || a.address[1] != 0 || a.address[2] != 0) return Party::Unknown;
  if (a.address[3] == 2) return Party::OtherHost;
  if (a.address[3] != 1) return Party::Unknown;
  if (a.port == 69) return Party::Port69;
  return a.port == CONTROLLER_PORT ? Party::Controller : Party::OtherPort;
}

NetAddress addressOf(Party party) {
  NetAddress a{};
  a.family = PLATFORM_AF_INET;
  a.address[0] = 127;
  a.address[3] = party == Party::OtherHost ? 2 : 1;
  a.port = party == Party::Port69 ? 69 : party == Party::OtherPort ? CONTROLLER_PORT + 1 : CONTROLLER_PORT;
  return a;
}

}  // namespace

const char* partyName(Party party) {
  switch (party) {
    case Party::Port69:
      return "port 69";
    case Party::Controller:
      return "controller";
    case Party::OtherPort:
      return "other port";
    case Party::OtherHost:
      return "other host";
    case Party::Broadcast:
      return "255.255.255.255";
    default:
      return "unknown";
  }
}

std::string describe(const Sent& s) {
  std::string text = std::to_string(s.at) + " ms to " + partyName(s.to) + ":";
  const size_t shown = std::min<size_t>(s.packet.size(), 12);
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < shown; ++i) {
    text += ' ';
    text += digits[s.packet[i] >> 4];
    text += digits[s.packet[i] & 15];
  }
  if (shown < s.packet.size()) text += " ... (" + std::to_string(s.packet.size()) + " bytes)";
  return text;
}

void Peer::schedule(Arrival arrival) {
  // upper_bound puts an arrival behind those due at the same moment, so answers given with equal
  // delays are received in the order they were scheduled.
  auto at = std::upper_bound(arrivals_.begin(), arrivals_.end(), arrival.at,
                             [](int64_t t, const Arrival& a) { return t < a.at; });
  arrivals_.insert(at, std::move(arrival));
}

void Peer::answer(const Bytes& packet, int64_t afterMs, Party from) {
  if (datagram_) {
    schedule({now() + afterMs, Kind::Data, packet, from});
    return;
  }
  // Two length bytes, the high one first: a 516-byte packet goes out behind 02 04. `from` has no
  // effect on a stream.
  Bytes frame{static_cast<uint8_t>(packet.size() >> 8), static_cast<uint8_t>(packet.size())};
  frame.insert(frame.end(), packet.begin(), packet.end());
  answerBytes(frame, afterMs);
}

void Peer::answerBytes(const Bytes& bytes, int64_t afterMs) {
  schedule({now() + afterMs, Kind::Data, bytes, Party::Controller});
}

void Peer::close(int64_t afterMs) { schedule({now() + afterMs, Kind::Close, {}, Party::Controller}); }

void Peer::failReceive(int64_t afterMs) { schedule({now() + afterMs, Kind::Failure, {}, Party::Controller}); }

void Peer::heard(Party to, Bytes packet) {
  sent.push_back({now(), to, std::move(packet)});
  // The packet is logged first, so the script can already find it in `sent`, and the first packet
  // has index 0.
  if (script_) script_(*this, sent.back().packet, sent.size() - 1);
}

bool Peer::socketOpens(bool datagram) {
  datagram_ = datagram;
  return !socketFails;
}

bool Peer::connects(const NetAddress& to) {
  connectedTo.push_back(to);
  return !connectFails;
}

IoStatus Peer::wait(bool, bool writable, const WaitTime* timeout) {
  const int64_t bound = timeout == nullptr ? -1 : milliseconds(*timeout);
  if (writable && !writesBlock && writableEveryMs > 0 && streamSends_ < trickledSends) {
    if (bound >= 0 && bound < writableEveryMs) {
      advance(bound);
      return IoStatus::TimedOut;
    }
    advance(writableEveryMs);
    return IoStatus::Done;
  }
  if (writable && !writesBlock) return IoStatus::Done;
  if (!writable && (closed_ || (!arrivals_.empty() && arrivals_.front().at <= now()))) return IoStatus::Done;
  const bool comes = !writable && !arrivals_.empty();
  if (comes && (bound < 0 || arrivals_.front().at <= now() + bound)) {
    advance(arrivals_.front().at - now());
    return IoStatus::Done;
  }
  if (bound < 0) {
    onViolation("a wait without bound for what never comes");
    return IoStatus::Failed;
  }
  advance(bound);
  return IoStatus::TimedOut;
}

IoResult Peer::sendTo(const uint8_t* bytes, size_t length, const NetAddress& to) {
  const Party party = partyOf(to);
  // The system refuses a datagram to the broadcast address without the option for it.
  if (party == Party::Broadcast || sendFails()) return ioFailed();
  heard(party, Bytes(bytes, bytes + length));
  return ioDone(length);
}

IoResult Peer::recvFrom(uint8_t* buffer, size_t capacity, NetAddress* from) {
  if (arrivals_.empty() || arrivals_.front().at > now()) return ioFailed(IoStatus::NothingQueued);
  const Arrival a = arrivals_.front();
  // Taken off the queue before the size check: a datagram too long for the buffer is lost, though
  // its sender is still reported.
  arrivals_.erase(arrivals_.begin());
  *from = addressOf(a.from);
  if (a.bytes.size() > capacity) return ioFailed(IoStatus::TooLong);
  if (!a.bytes.empty()) std::memcpy(buffer, a.bytes.data(), a.bytes.size());
  return ioDone(a.bytes.size());
}

IoResult Peer::send(const uint8_t* bytes, size_t length) {
  if (sendFails()) return ioFailed();
  const size_t n = sendPiece == 0 ? length : std::min(length, sendPiece);
  ++streamSends_;
  streamIn_.insert(streamIn_.end(), bytes, bytes + n);
  while (streamIn_.size() >= 2) {
    const size_t packetLength = static_cast<size_t>(streamIn_[0] << 8 | streamIn_[1]);
    if (streamIn_.size() < 2 + packetLength) break;
    Bytes packet(streamIn_.begin() + 2, streamIn_.begin() + 2 + static_cast<long>(packetLength));
    streamIn_.erase(streamIn_.begin(), streamIn_.begin() + 2 + static_cast<long>(packetLength));
    heard(Party::Controller, std::move(packet));
  }
  return ioDone(n);
}

IoResult Peer::recv(uint8_t* buffer, size_t capacity) {
  if (capacity == 0) return ioDone(0);
  if (closed_) return ioFailed(IoStatus::Closed);
  if (arrivals_.empty() || arrivals_.front().at > now()) {
    onViolation("a stream receive that would block");
    return ioFailed();
  }
  Arrival& a = arrivals_.front();
  if (a.kind == Kind::Close) {
    // Stays set, so later receives report Closed too and read waits return at once. A Failure,
    // below, is used up by one receive.
    closed_ = true;
    arrivals_.erase(arrivals_.begin());
    return ioFailed(IoStatus::Closed);
  }
  if (a.kind == Kind::Failure) {
    arrivals_.erase(arrivals_.begin());
    return ioFailed();
  }
  const size_t n = std::min(capacity, a.bytes.size());
  std::memcpy(buffer, a.bytes.data(), n);
  // The rest of a segment keeps its place and due time: a 2-byte read from a 516-byte segment
  // leaves 514 bytes that need no further waiting.
  a.bytes.erase(a.bytes.begin(), a.bytes.begin() + static_cast<long>(n));
  if (a.bytes.empty()) arrivals_.erase(arrivals_.begin());
  return ioDone(n);
}

}  // namespace fake
