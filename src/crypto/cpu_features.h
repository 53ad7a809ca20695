// Which implementation the cryptography runs on: the processor's AES and carry-less multiply
// instructions where it has them, else the portable code. Chosen once, on first use (init
// makes that first use, before the library serves anything), from CPUID.
//
// Test aid: the environment variable KQ_CRYPTO_PATH=portable, read at that same moment,
// forces the portable code on any processor, so that the test suites can run both paths on
// one machine. It changes no result, only the code that computes it.
#pragma once

struct CryptoPaths {
  bool aes;    // AES-NI (with SSSE3), or on 64-bit ARM AESE/AESD, in use
  bool clmul;  // PCLMULQDQ (with SSE4.1), or on 64-bit ARM PMULL, in use for CRC-16
};

CryptoPaths cryptoPaths();

// What this processor offers, whatever KQ_CRYPTO_PATH says.
CryptoPaths cryptoPathsOfProcessor();

// On 64-bit ARM Linux the processor's offer is read from the kernel's hardware capabilities
// (getauxval(AT_HWCAP)); this is that reading, for any such word.
CryptoPaths cryptoPathsOfHwcap(unsigned long hwcap);
