// A scripted TFTP peer for the native tests: UDP sockets on loopback (port 69 is free inside
// the test's network namespace), packets written out byte by byte, and a thread that plays
// the controller while the test calls an entry point. Every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "packets.h"

namespace tftp_peer {

using namespace packets;

// How long a script waits for a datagram it expects, and for one it expects not to come.
inline constexpr int EXPECTED_WAIT_MS = 10000;
inline constexpr int SILENCE_WAIT_MS = 300;

struct Datagram {
  Bytes bytes;
  sockaddr_in from{};
  uint16_t port() const { return ntohs(from.sin_port); }
};

// A UDP socket bound on loopback.
class Endpoint {
 public:
  explicit Endpoint(const char* address = "127.0.0.1", uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~Endpoint() { ::close(fd_); }
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  bool bound() const { return bound_; }
  uint16_t port() const { return port_; }

  std::optional<Datagram> receive(int timeoutMs = EXPECTED_WAIT_MS) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return std::nullopt;
    Datagram d;
    d.bytes.resize(65536);
    socklen_t n = sizeof d.from;
    ssize_t rc = ::recvfrom(fd_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&d.from), &n);
    if (rc < 0) return std::nullopt;
    d.bytes.resize(static_cast<size_t>(rc));
    return d;
  }
  void sendTo(const Bytes& bytes, const sockaddr_in& to) {
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
  uint16_t port_ = 0;
};

// Runs `script` on its own thread while `call` runs on this one.
inline void withPeer(const std::function<void()>& script, const std::function<void()>& call) {
  std::thread peer(script);
  call();
  peer.join();
}

// A well-behaved RFC 1350 server for one request that already arrived on port 69: serves
// `contents` for an RRQ, or collects the file of a WRQ into `received`. Each transfer answers
// from a new port. False when the client went silent or misbehaved.
inline bool serveRequest(const Datagram& req, const Bytes& contents, Bytes* received) {
  Endpoint transfer;
  if (req.bytes.size() < 2) return false;
  const uint16_t opcode = static_cast<uint16_t>(req.bytes[0] << 8 | req.bytes[1]);
  if (opcode == 1) {
    uint16_t block = 1;
    for (size_t position = 0;; position += 512, ++block) {
      const size_t n = std::min<size_t>(512, contents.size() - position);
      const Bytes packet = data(block, Bytes(contents.begin() + position, contents.begin() + position + n));
      std::optional<Datagram> answer;
      for (int attempt = 0; attempt < 5 && !answer; ++attempt) {
        transfer.sendTo(packet, req.from);
        answer = transfer.receive(1000);
      }
      if (!answer || answer->bytes != ack(block)) return false;
      if (n < 512) return true;
    }
  }
  if (opcode != 2) return false;
  Bytes reply = ack(0);
  for (uint16_t block = 1;; ++block) {
    std::optional<Datagram> next;
    for (int attempt = 0; attempt < 5 && !next; ++attempt) {
      transfer.sendTo(reply, req.from);
      next = transfer.receive(1000);
    }
    if (!next || next->bytes.size() < 4 || next->bytes[0] != 0 || next->bytes[1] != 3) return false;
    received->insert(received->end(), next->bytes.begin() + 4, next->bytes.end());
    reply = ack(block);
    if (next->bytes.size() < 516) {
      transfer.sendTo(reply, req.from);
      return true;
    }
  }
}

// The well-behaved server on 127.0.0.1:69 in the background, for as many transfers as come
// until it is stopped. Reads of "missing" get ERROR 1 "File not found".
class Server {
 public:
  explicit Server(Bytes contents) : contents_(std::move(contents)), thread_([this] { loop(); }) {}
  ~Server() {
    stop_ = true;
    thread_.join();
  }
  bool listening() const { return listen_.bound(); }
  int served() const { return served_; }

 private:
  void loop() {
    while (!stop_) {
      std::optional<Datagram> req = listen_.receive(50);
      if (!req) continue;
      if (req->bytes == request(1, "missing")) {
        listen_.sendTo(errorPacket(1, "File not found"), req->from);
        continue;
      }
      Bytes received;
      if (serveRequest(*req, contents_, &received)) ++served_;
    }
  }
  Endpoint listen_{"127.0.0.1", 69};
  Bytes contents_;
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
  std::thread thread_;
};

}  // namespace tftp_peer
