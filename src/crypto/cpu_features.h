// Which implementation the cryptography runs on: the processor's AES and carry-less multiply
// instructions where it has them (with VAES for CBC decryption where it has that too), else
// the portable code. Chosen once, on first use (init
// makes that first use, before the library serves anything), from CPUID (on 64-bit ARM Linux
// from the kernel's hardware capabilities).
//
// Test aid: the environment variable KQ_CRYPTO_PATH=portable, read at that same moment,
// forces the portable code on any processor, so that the test suites can run both paths on
// one machine. It changes no result, only the code that computes it.
#pragma once

#include <atomic>

struct CryptoPaths {
  bool aes;         // AES-NI (with SSSE3), on 64-bit ARM AESE/AESD, in use
  bool clmul;       // PCLMULQDQ (with SSE4.1), on 64-bit ARM PMULL, in use for CRC-16
  bool vaesAvx2;    // and VAES on 256-bit registers (AVX2, the system saving them)
  bool vaesAvx512;  // and VAES on 512-bit registers (AVX-512F, the system saving them)
  bool clmulAvx512; // and VPCLMULQDQ on 512-bit registers, for CRC-16 (the same)
};

CryptoPaths cryptoPaths();

// What this processor offers, whatever KQ_CRYPTO_PATH says.
CryptoPaths cryptoPathsOfProcessor();

// On 64-bit ARM Linux the processor's offer is read from the kernel's hardware capabilities
// (getauxval(AT_HWCAP)); this is that reading, for any such word.
CryptoPaths cryptoPathsOfHwcap(unsigned long hwcap);

// The table of one implementation in `slot`, chosen by `choose` on first use. No function-local
// static (its guard would be the C++ run-time's, and the library links none); threads that race
// to the first use choose the same table, so either store may win.
template <typename Table>
const Table* chosenOnce(std::atomic<const Table*>* slot, const Table* (*choose)()) {
  const Table* table = slot->load(std::memory_order_acquire);
  if (table == nullptr) {
    table = choose();
    slot->store(table, std::memory_order_release);
  }
  return table;
}
