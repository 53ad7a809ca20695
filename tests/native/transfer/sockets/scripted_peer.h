// A scripted TCP peer for the STFTP tests: it listens on a loopback address at port 57007
// (the tests run in a private network namespace), accepts one connection and runs a script on
// it in its own thread. Frames are read and written here independently of the library's code.
// Every wait is bounded, so a broken library cannot hang the suite.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "packets.h"

using packets::Bytes;
using packets::bytesOf;
using packets::cat;
using packets::u16;
inline Bytes dataPacket(unsigned opcode, unsigned block, const Bytes& payload) {
  return cat({u16(opcode), u16(block), payload});
}
inline Bytes ackPacket(unsigned block, unsigned opcode = 4) { return cat({u16(opcode), u16(block)}); }
inline Bytes errorPacket(unsigned code, const Bytes& text) { return cat({u16(5), u16(code), text, Bytes{0}}); }

// The connection as the peer sees it.
class PeerLink {
 public:
  explicit PeerLink(int fd) : fd_(fd) {}

  // Reads exactly n bytes within `ms` per wait; false on time-out or close.
  bool readExact(uint8_t* out, size_t n, int ms = 10000) {
    size_t done = 0;
    while (done < n) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, ms) != 1) return false;
      ssize_t got = ::recv(fd_, out + done, n - done, 0);
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }
  // One frame; false when none came whole.
  bool readFrame(Bytes* packet, int ms = 10000) {
    uint8_t prefix[2];
    if (!readExact(prefix, 2, ms)) return false;
    packet->assign(static_cast<size_t>(prefix[0] << 8 | prefix[1]), 0);
    if (!packet->empty() && !readExact(packet->data(), packet->size(), ms)) return false;
    frames.push_back(*packet);
    return true;
  }
  // The next frame, or an empty vector marked by `ok`.
  Bytes frame(bool* ok = nullptr) {
    Bytes p;
    bool got = readFrame(&p);
    if (ok) *ok = got;
    return p;
  }
  bool writeRaw(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  bool writeFrame(const Bytes& packet) { return writeRaw(cat({u16(static_cast<unsigned>(packet.size())), packet})); }
  // True when the client closes within `ms`; what it still sends is read and dropped.
  bool waitForClose(int ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    uint8_t scrap[4096];
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) < 0) return false;
      if (p.revents == 0) continue;
      ssize_t got = ::recv(fd_, scrap, sizeof scrap, 0);
      if (got <= 0) return true;
    }
    return false;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

  std::vector<Bytes> frames;  // every frame read, in order

 private:
  int fd_;
};

class ScriptedPeer {
 public:
  // `host` is a loopback address text ("127.0.0.1", "::1", ...).
  ScriptedPeer(const std::string& host, std::function<void(PeerLink&)> script) : script_(std::move(script)) {
    const bool v6 = host.find(':') != std::string::npos;
    listener_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage ss{};
    socklen_t len;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(57007);
      inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
      len = sizeof *a;
      setsockopt(listener_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_port = htons(57007);
      inet_pton(AF_INET, host.c_str(), &a->sin_addr);
      len = sizeof *a;
    }
    listening_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&ss), len) == 0 && ::listen(listener_, 4) == 0;
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptedPeer() { join(); }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // Waits for the script to end; a peer nobody connected to gives up at once.
  void join() {
    giveUp_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
  }
  bool listening() const { return listening_; }
  bool accepted() const { return accepted_; }
  // The frames the peer read, valid after join().
  const std::vector<Bytes>& frames() const { return frames_; }

 private:
  void run() {
    if (!listening_) return;
    pollfd p{listener_, POLLIN, 0};
    for (int slice = 0; slice < 200; ++slice) {  // at most 10 s
      if (poll(&p, 1, 50) == 1) break;
      if (giveUp_) return;
    }
    if (p.revents == 0) return;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    accepted_ = true;
    PeerLink link(fd);
    script_(link);
    frames_ = link.frames;
    link.close();
  }

  std::function<void(PeerLink&)> script_;
  int listener_ = -1;
  bool listening_ = false;
  std::atomic<bool> accepted_{false};
  std::atomic<bool> giveUp_{false};
  std::vector<Bytes> frames_;
  std::thread thread_;
};

// A connected TCP pair over 127.0.0.1 on a port the system picks: the library's end and the
// test's end. A stream pair of the local family would not do: there a receive of length 0
// waits for data, where TCP returns at once.
inline bool loopbackTcpPair(int* mine, int* theirs) {
  *mine = *theirs = -1;
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bool ok = listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
            ::listen(listener, 1) == 0 && ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  if (ok) {
    *mine = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ok = *mine >= 0 && ::connect(*mine, reinterpret_cast<sockaddr*>(&a), len) == 0;
  }
  if (ok) {
    *theirs = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ok = *theirs >= 0;
  }
  if (listener >= 0) ::close(listener);
  if (!ok) {
    if (*mine >= 0) ::close(*mine);
    if (*theirs >= 0) ::close(*theirs);
    *mine = *theirs = -1;
  }
  return ok;
}

// Descriptors open in this process, to see that nothing leaks.
inline int openDescriptors() {
  int n = 0;
  for (int fd = 0; fd < 4096; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) ++n;
  }
  return n;
}
