// stftpRecv and stftpSend through their entry points against a scripted controller on
// 127.0.0.1:57007: plain transfers, every failure, the end of a transfer and the resources.
#include <chrono>
#include <thread>

#include "transfer/stftp_test_support.h"

namespace {

using namespace stftp_test;

Bytes same(const Bytes& b) { return b; }

TEST_F(StftpTransfer, ReceivesEverySizeAroundTheBlockBoundaries) { receiveEverySize(*this, false, same); }

TEST_F(StftpTransfer, SendsEverySizeAroundTheBlockBoundaries) { sendEverySize(*this, false, same); }

TEST_F(StftpTransfer, BlockNumbersWrapAfter65535) {
  const size_t blocks = 65537;  // the last full block is number 0, the short one after it 1
  const Bytes file = pattern(blocks * 512 + 3, 6);
  ScriptedPeer peer(HOST, [&](PeerLink& link) { serve(link, request(1, "cfg"), file, 512, 3); });
  FakeJni fake;
  const auto got = recv(fake, {});
  peer.join();
  ASSERT_TRUE(got.has_value()) << fake.pendingMessage();
  EXPECT_EQ(got->size(), file.size());
  EXPECT_TRUE(*got == file);
}

// A controller on small blocks against a large-block client: its first block is short there
// and taken as the last. What the controller does next tells whether the file was whole.
struct DrainCase {
  const char* what;
  std::function<void(PeerLink&, const Bytes& file)> afterAck1;
  bool whole;  // the read succeeds with the first 512 bytes
};

TEST_F(StftpTransfer, ASmallBlockControllerGoingOnWithBlock2FailsALargeBlockRead) {
  const Bytes file = pattern(3000, 7);
  const std::vector<DrainCase> cases = {
      {"hangs up", [](PeerLink&, const Bytes&) {}, true},
      {"sends DATA 2", [](PeerLink& l, const Bytes& f) { l.writeFrame(dataPacket(3, 2, slice(f, 512, 512))); }, false},
      {"sends DATA 2 in pieces",
       [](PeerLink& l, const Bytes& f) {
         const Bytes frame = cat({u16(516), dataPacket(3, 2, slice(f, 512, 512))});
         for (size_t at = 0; at < frame.size(); at += 100) {
           l.writeRaw(slice(frame, at, std::min<size_t>(100, frame.size() - at)));
           std::this_thread::sleep_for(std::chrono::milliseconds(5));
         }
       },
       false},
      {"sends a flagged DATA 2", [](PeerLink& l, const Bytes&) { l.writeFrame(dataPacket(0x8003, 2, pattern(512))); },
       false},
      {"starts DATA 2 and hangs up",
       [](PeerLink& l, const Bytes& f) {
         l.writeRaw(cat({u16(516), slice(f, 0, 100)}));
       },
       true},
      {"sends other frames and junk",
       [](PeerLink& l, const Bytes&) {
         l.writeFrame(ackPacket(2));
         l.writeFrame(dataPacket(3, 3, pattern(20)));
         l.writeFrame(dataPacket(3, 1, pattern(512)));
         l.writeFrame({0, 3, 0});
       },
       true},
  };
  for (const DrainCase& c : cases) {
    SCOPED_TRACE(c.what);
    bool wroteMore = false;
    ScriptedPeer peer(HOST, [&](PeerLink& link) {
      EXPECT_EQ(link.frame(), request(1, "cfg"));
      link.writeFrame(dataPacket(3, 1, slice(file, 0, 512)));
      EXPECT_EQ(link.frame(), ackPacket(1));
      c.afterAck1(link, file);
      // A client that knows the file is not whole says nothing more and closes.
      Bytes more;
      wroteMore = !c.whole && link.readFrame(&more, 2000);
    });
    FakeJni fake;
    const auto got = recv(fake, {true, false});
    peer.join();
    EXPECT_JNI_CLEAN(fake);
    EXPECT_FALSE(wroteMore);
    if (c.whole) {
      ASSERT_TRUE(got.has_value()) << fake.pendingMessage();
      EXPECT_EQ(*got, slice(file, 0, 512));
    } else {
      EXPECT_FALSE(got.has_value());
      EXPECT_EQ(fake.pendingClass(), CONFIG_READ_EXCEPTION);
      EXPECT_EQ(fake.pendingMessage(), "invalid block received");
    }
  }
}

// A failed encrypted send gives the caller its array back as it was, so that a retry with the
// same array sends the file and not ciphertext; a successful one leaves the ciphertext.
TEST_F(StftpTransfer, AFailedEncryptedSendLeavesTheArrayAsItWas) {
  struct Case {
    const char* what;
    bool large;
    std::function<void(PeerLink&)> afterTwoBlocks;  // the controller, once DATA 1 and 2 arrived
  };
  const std::vector<Case> cases = {
      {"ERROR after DATA 2", false, [](PeerLink& l) { l.writeFrame(errorPacket(3, bytesOf("Disk full"))); }},
      {"cut after DATA 2", false, [](PeerLink&) {}},
      {"wrong ACK", true, [](PeerLink& l) { l.writeFrame(ackPacket(7)); }},
      {"flagged ACK", true, [](PeerLink& l) { l.writeFrame(ackPacket(2, 0x8004)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Options o{c.large, true};
    const Bytes file = pattern(3 * o.blockSize() + 100, 13);
    ScriptedPeer peer(HOST, [&](PeerLink& link) {
      link.frame();
      link.writeFrame(ackPacket(0));
      link.frame();
      link.writeFrame(ackPacket(1));
      link.frame();
      c.afterTwoBlocks(link);
    });
    FakeJni fake;
    const Bytes after = send(fake, o, file);
    peer.join();
    EXPECT_EQ(fake.pendingClass(), CONFIG_WRITE_EXCEPTION);
    EXPECT_TRUE(after == file) << "the array holds what the caller passed";
    EXPECT_JNI_CLEAN(fake);
  }
}

// What a scripted failure raises and what the client writes back afterwards.
struct FailureCase {
  const char* what;
  bool sending;
  Options options;
  std::function<void(PeerLink&)> controller;  // runs after the request was read
  std::string message;
  bool errorFrameBack;
  bool controllerCloses = false;  // the controller hangs up instead of waiting for more
};

TEST_F(StftpTransfer, EveryUnexpectedAnswerEndsTheTransferWithItsMessage) {
  const Bytes full = pattern(512, 8);
  auto answer = [](Bytes packet) { return [packet](PeerLink& l) { l.writeFrame(packet); }; };
  auto afterFirstBlock = [full](Bytes packet) {
    return [full, packet](PeerLink& l) {
      l.writeFrame(dataPacket(3, 1, full));
      l.frame();
      l.writeFrame(packet);
    };
  };
  auto afterAck0 = [](Bytes packet) {
    return [packet](PeerLink& l) {
      l.writeFrame(ackPacket(0));
      l.frame();
      l.writeFrame(packet);
    };
  };
  Bytes badText = errorPacket(2, Bytes{'n', 'o', 0xC0, 0x80, 0xFF, '!'});
  // A table: one case a line.
  // clang-format off
  const std::vector<FailureCase> cases = {
      {"ERROR to a read", false, {}, answer(errorPacket(1, bytesOf("File not found"))), "File not found", false},
      {"ERROR to a write", true, {}, answer(errorPacket(2, bytesOf("Access violation"))), "Access violation", false},
      {"ERROR text without its 0", false, {}, answer(cat({u16(5), u16(0), bytesOf("cut")})), "cut", false},
      {"ERROR text made valid", false, {}, answer(badText), std::string("no") + "\xC0\x80" + "?!", false},
      {"ERROR during a read", false, {}, afterFirstBlock(errorPacket(3, bytesOf("full"))), "full", false},
      {"ERROR during a write", true, {}, afterAck0(errorPacket(3, bytesOf("full"))), "full", false},
      {"ACK to a read", false, {}, answer(ackPacket(1)), "no DATA received", false},
      {"RRQ to a read", false, {}, answer(request(1, "x")), "no DATA received", false},
      {"flagged ACK", true, {}, answer(ackPacket(0, 0x8004)), "no ack received", false},
      {"DATA to a write", true, {}, answer(dataPacket(3, 0, {})), "no ack received", false},
      {"flagged ERROR is no ERROR", true, {}, answer(cat({u16(0x8005), u16(0), Bytes{'x', 0}})), "no ack received",
       false},
      {"DATA 2 first", false, {}, answer(dataPacket(3, 2, {})), "invalid block received", false},
      {"repeated DATA", false, {}, afterFirstBlock(dataPacket(3, 1, full)), "invalid block received", false},
      {"ACK 1 to the WRQ", true, {}, answer(ackPacket(1)), "invalid block received", false},
      {"repeated ACK", true, {}, afterAck0(ackPacket(0)), "invalid block received", false},
      {"flagged DATA in a plain read", false, {}, answer(dataPacket(0x8003, 1, bytesOf("secret"))),
       UNEXPECTED_ENCRYPTED_DATA_MESSAGE, false},
      {"empty frame", false, {}, answer({}), TRANSACTION_EBADOP, true},
      {"3-byte frame to a write", true, {}, answer({0, 4, 0}), TRANSACTION_EBADOP, true},
      {"1-byte frame mid-read", false, {}, afterFirstBlock({3}), TRANSACTION_EBADOP, true},
      {"frame over capacity", false, {}, answer(dataPacket(3, 1, pattern(513))), TRANSACTION_ABORTED, true},
      {"16384-byte frame to small blocks", true, {}, answer(dataPacket(4, 0, pattern(16380))), TRANSACTION_ABORTED,
       true},
      {"close instead of an answer", false, {}, [](PeerLink&) {}, TRANSACTION_ABORTED, false, true},
      {"close in the middle of a frame", true, {}, [](PeerLink& l) { l.writeRaw({0, 4, 0, 4}); },
       TRANSACTION_ABORTED, false, true},
  };
  // clang-format on
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes back;
    bool backClean = true;
    ScriptedPeer peer(HOST, [&](PeerLink& link) {
      link.frame();
      c.controller(link);
      if (c.controllerCloses) return;
      // Whatever the client still writes before it closes.
      bool ok = false;
      for (int i = 0; i < 3; ++i) {
        Bytes f = link.frame(&ok);
        if (!ok) break;
        if (!back.empty()) backClean = false;
        back = f;
      }
    });
    FakeJni fake;
    if (c.sending) {
      send(fake, c.options, pattern(700));
    } else {
      EXPECT_FALSE(recv(fake, c.options).has_value());
    }
    peer.join();
    EXPECT_EQ(fake.pendingClass(), c.sending ? CONFIG_WRITE_EXCEPTION : CONFIG_READ_EXCEPTION);
    EXPECT_EQ(fake.pendingMessage(), c.message);
    EXPECT_JNI_CLEAN(fake);
    EXPECT_TRUE(backClean);
    if (c.errorFrameBack) {
      EXPECT_EQ(back, CLIENT_ERROR);
    } else if (!back.empty()) {
      // A client that failed after its first DATA only ever wrote DATA before.
      EXPECT_NE(back, CLIENT_ERROR);
    }
  }
}

TEST_F(StftpTransfer, TheErrorFrameIsThe27BytesOfCodeZero) {
  Bytes raw;
  ScriptedPeer peer(HOST, [&](PeerLink& link) {
    link.frame();
    link.writeFrame({0, 3});
    raw.resize(27);
    EXPECT_TRUE(link.readExact(raw.data(), raw.size()));
  });
  FakeJni fake;
  recv(fake, {});
  peer.join();
  EXPECT_EQ(raw, cat({Bytes{0x00, 0x19}, CLIENT_ERROR}));
  EXPECT_EQ(raw.size(), 27u);
}

// Nothing is reported before the controller closes, and what it sends after the last ACK is
// thrown away.
TEST_F(StftpTransfer, SuccessWaitsForTheCloseAndDropsTrailingBytes) {
  for (bool sending : {false, true}) {
    SCOPED_TRACE(sending ? "send" : "recv");
    const Bytes file = pattern(100, 9);
    std::chrono::steady_clock::time_point closedAt;
    ScriptedPeer peer(HOST, [&](PeerLink& link) {
      link.frame();
      if (sending) {
        link.writeFrame(ackPacket(0));
        link.frame();
        link.writeFrame(ackPacket(1));
      } else {
        link.writeFrame(dataPacket(3, 1, file));
        link.frame();
      }
      link.writeRaw(pattern(3000, 10));
      link.writeFrame(errorPacket(0, bytesOf("ignored")));
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      closedAt = std::chrono::steady_clock::now();
    });
    FakeJni fake;
    if (sending) {
      send(fake, {}, file);
    } else {
      const auto got = recv(fake, {});
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, file);
    }
    const auto returnedAt = std::chrono::steady_clock::now();
    peer.join();
    EXPECT_FALSE(fake.pending()) << fake.pendingMessage();
    EXPECT_GE(returnedAt, closedAt) << "returned before the controller closed";
  }
}

// The drain's bounds, run on a connection whose far end never closes.
TEST_F(StftpTransfer, TheDrainEndsWhenItsTotalTimeOrByteBoundRunsOut) {
  int mine = -1, theirs = -1;
  ASSERT_TRUE(loopbackTcpPair(&mine, &theirs));
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    PeerLink link(theirs);
    for (int i = 0; i < 200 && !stop; ++i) {
      link.writeRaw({0x55});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  FrameReader reader{};
  ASSERT_TRUE(frameReaderOpen(&reader, mine, 516));
  auto start = std::chrono::steady_clock::now();
  drainConnection(&reader, 300);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(290));
  EXPECT_LT(took, std::chrono::milliseconds(2000));
  stop = true;
  trickle.join();

  // Reset before the flood starts: a flood that saw the trickle's stop would send nothing.
  stop = false;
  std::thread flood([&] {
    PeerLink link(theirs);
    const Bytes chunk(4096, 0xAA);
    for (int i = 0; i < 64 && !stop; ++i) link.writeRaw(chunk);
  });
  start = std::chrono::steady_clock::now();
  drainConnection(&reader, 20000, 64 * 1024);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
  frameReaderClose(&reader);
  ::close(mine);
  flood.join();
  ::close(theirs);
}

TEST_F(StftpTransfer, AFileNameThatCannotFitTheRequestIsRefusedBeforeConnecting) {
  // Nothing listens: a name that got as far as connecting fails with "connect failed".
  for (bool large : {false, true}) {
    const size_t longest = (large ? STFTP_LARGE_BLOCK : STFTP_SMALL_BLOCK) - 5;
    for (bool sending : {false, true}) {
      for (size_t length : {longest, longest + 1}) {
        SCOPED_TRACE(testing::Message() << large << sending << length);
        FakeJni fake;
        const std::string name(length, 'n');
        if (sending) {
          send(fake, {large, false}, pattern(10), name);
        } else {
          recv(fake, {large, false}, name);
        }
        // Connecting fails with the read exception both ways; the refusal uses the transfer's own.
        const bool refused = length > longest;
        EXPECT_EQ(fake.pendingClass(), sending && refused ? CONFIG_WRITE_EXCEPTION : CONFIG_READ_EXCEPTION);
        EXPECT_EQ(fake.pendingMessage(), refused ? FILE_NAME_TOO_LONG_MESSAGE : "connect failed");
        EXPECT_JNI_CLEAN(fake);
      }
    }
  }
}

TEST_F(StftpTransfer, TheLongestFileNameTravelsWhole) {
  const std::string name(STFTP_SMALL_BLOCK - 5, 'q');
  ScriptedPeer peer(HOST, [&](PeerLink& link) {
    const Bytes frame = link.frame();
    EXPECT_EQ(frame, request(1, name));
    EXPECT_EQ(frame.size(), 516u);
    link.writeFrame(dataPacket(3, 1, {}));
    link.frame();
  });
  FakeJni fake;
  EXPECT_EQ(recv(fake, {}, name), Bytes{});
  peer.join();
}

TEST_F(StftpTransfer, NullArgumentsReturnAtOnce) {
  FakeJni fake;
  jstring s = fake.string(HOST);
  EXPECT_EQ(KQ_ENTRY(stftpRecv)(fake.env(), fake.cls(), 0, 0, 0, nullptr, s), nullptr);
  EXPECT_EQ(KQ_ENTRY(stftpRecv)(fake.env(), fake.cls(), 0, 0, 0, s, nullptr), nullptr);
  KQ_ENTRY(stftpSend)(fake.env(), fake.cls(), 0, 0, 0, nullptr, s, fake.byteArray(Bytes{1}));
  KQ_ENTRY(stftpSend)(fake.env(), fake.cls(), 0, 0, 0, s, nullptr, fake.byteArray(Bytes{1}));
  KQ_ENTRY(stftpSend)(fake.env(), fake.cls(), 0, 0, 0, s, s, nullptr);
  EXPECT_FALSE(fake.pending());
  EXPECT_JNI_CLEAN(fake);
}

// A fetch that fails leaves the VM's error alone and everything released; the array of the result
// failing leaves the VM's error and no file behind.
TEST_F(StftpTransfer, FailedFetchesReleaseEverythingAndRaiseNothingOfTheirOwn) {
  const Bytes file = pattern(700, 11);
  for (auto kind : {FakeJni::Fetch::StringChars, FakeJni::Fetch::ByteElements, FakeJni::Fetch::NewByteArray}) {
    for (bool sending : {false, true}) {
      forEachFailure(
          kind,
          [&](FakeJni& fake) {
            // A controller for the calls that get as far as connecting.
            ScriptedPeer peer(HOST, [&](PeerLink& link) {
              if (sending) {
                std::vector<unsigned> ops;
                collect(link, request(2, "cfg"), 512, &ops);
              } else {
                serve(link, request(1, "cfg"), file, 512, 3);
              }
            });
            if (sending) {
              jbyteArray array = fake.byteArray(file);
              KQ_ENTRY(stftpSend)(fake.env(), fake.cls(), 0, 0, 0, fake.string(HOST), fake.string("cfg"), array);
            } else {
              KQ_ENTRY(stftpRecv)(fake.env(), fake.cls(), 0, 0, 0, fake.string(HOST), fake.string("cfg"));
            }
            peer.join();
          },
          [&](FakeJni& fake, int nth) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(kind) << " " << sending << " " << nth);
            EXPECT_EQ(fake.pendingMessage(), "fake VM out of memory");
            EXPECT_JNI_CLEAN(fake);
          });
    }
  }
}

TEST_F(StftpTransfer, ConnectFailuresUseTheReadExceptionBothWays) {
  for (bool sending : {false, true}) {
    FakeJni fake;
    jstring host = fake.string("127.0.0.1%1");
    if (sending) {
      KQ_ENTRY(stftpSend)(fake.env(), fake.cls(), 0, 0, 0, host, fake.string("cfg"), fake.byteArray(Bytes{}));
    } else {
      KQ_ENTRY(stftpRecv)(fake.env(), fake.cls(), 0, 0, 0, host, fake.string("cfg"));
    }
    EXPECT_EQ(fake.pendingClass(), CONFIG_READ_EXCEPTION);
    EXPECT_EQ(fake.pendingMessage(), "connect failed (inet_pton)");
    EXPECT_JNI_CLEAN(fake);
  }
}

TEST_F(StftpTransfer, IPv6ConnectsToTheSameService) {
  const Bytes file = pattern(1500, 12);
  ScriptedPeer peer("::1", [&](PeerLink& link) { serve(link, request(1, "cfg"), file, 512, 3); });
  FakeJni fake;
  jbyteArray got =
      KQ_ENTRY(stftpRecv)(fake.env(), fake.cls(), JNI_TRUE, 0, 0, fake.string("::1%0"), fake.string("cfg"));
  peer.join();
  ASSERT_NE(got, nullptr) << fake.pendingMessage();
  EXPECT_EQ(fake.bytes(got), file);
}

// The one slow test: a controller that stays silent after the request is given up after the
// 60-second wait, and told so with an ERROR frame.
TEST_F(StftpTransfer, ASilentControllerIsGivenUpAfterSixtySeconds) {
  Bytes back;
  ScriptedPeer peer(HOST, [&](PeerLink& link) {
    link.frame();
    link.readFrame(&back, 75000);
  });
  FakeJni fake;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(recv(fake, {}).has_value());
  const auto took = std::chrono::steady_clock::now() - start;
  peer.join();
  EXPECT_GE(took, std::chrono::seconds(59));
  EXPECT_LT(took, std::chrono::seconds(70));
  EXPECT_EQ(fake.pendingMessage(), TRANSACTION_ABORTED);
  EXPECT_EQ(back, CLIENT_ERROR);
}

}  // namespace
