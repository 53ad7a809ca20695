// The OFB stream the encrypted rows expect: a transfer's payloads as one AES-128-OFB stream from a
// zero feedback block under this build tree's library key. OpenSSL computes it where the target
// has OpenSSL; the Windows builds have none, and there the library's own AES does, after the
// published OFB example has been checked on it (ofb_reference_test.cpp).
#pragma once

#include <cstdint>
#include <vector>

namespace ofb_reference {

std::vector<uint8_t> stream(const std::vector<uint8_t>& data);

// The name of what computes it, for the test log.
const char* source();

}  // namespace ofb_reference
