// How an IPv6 host text splits into its address and scope parts, before anything is connected.
#include <gtest/gtest.h>

#include "transfer/stftp_transport.h"

namespace {

// The address and scope of a row count only when ok is true.
struct ScopeCase {
  const char* host;
  bool ok;
  const char* address;
  uint32_t scope;
};

// Runs of % act as one separator and leading ones are skipped; the first token is the address, the
// second the scope, and later ones are ignored. The scope is its leading decimal number, or 0
// without digits, clamped to signed 32 bits and stored unsigned, so -1 becomes 0xFFFFFFFF.
TEST(SplitIpv6Scope, SplitsLikeAReentrantTokenizer) {
  const ScopeCase cases[] = {
      {"fe80::1%12", true, "fe80::1", 12},
      {"fe80::1%12abc", true, "fe80::1", 12},
      {"fe80::1%%12", true, "fe80::1", 12},
      {"fe80::1%eth0", true, "fe80::1", 0},
      {"fe80::1", true, "fe80::1", 0},
      {"fe80::1%3%4", true, "fe80::1", 3},
      {"%fe80::1", true, "fe80::1", 0},
      {"%%fe80::1%%7%", true, "fe80::1", 7},
      {"fe80::1%", true, "fe80::1", 0},
      {"fe80::1% \t9", true, "fe80::1", 9},
      {"fe80::1%+5", true, "fe80::1", 5},
      {"fe80::1%-1", true, "fe80::1", 0xFFFFFFFFu},
      {"fe80::1%99999999999", true, "fe80::1", 0x7FFFFFFFu},
      {"fe80::1%-99999999999", true, "fe80::1", 0x80000000u},
      {"fe80::1%-", true, "fe80::1", 0},
      {"", false, "", 0},
      {"%", false, "", 0},
      {"%%%", false, "", 0},
  };
  for (const ScopeCase& c : cases) {
    SCOPED_TRACE(c.host);
    char address[IPV6_ADDRESS_TEXT_CAPACITY] = "untouched";
    // A nonzero start shows that a scope of 0 was really written.
    uint32_t scope = 1234;
    EXPECT_EQ(splitIpv6Scope(c.host, address, sizeof address, &scope), c.ok);
    if (c.ok) {
      EXPECT_STREQ(address, c.address);
      EXPECT_EQ(scope, c.scope);
    }
  }
}

TEST(SplitIpv6Scope, AnAddressPartTooLongForTheBufferIsNoAddress) {
  char address[8];
  uint32_t scope = 0;
  // Seven characters and the terminator fill the 8 bytes exactly; an eighth is refused, not cut
  // off.
  EXPECT_TRUE(splitIpv6Scope("1234567%1", address, sizeof address, &scope));
  EXPECT_STREQ(address, "1234567");
  EXPECT_FALSE(splitIpv6Scope("12345678%1", address, sizeof address, &scope));
}

}  // namespace
