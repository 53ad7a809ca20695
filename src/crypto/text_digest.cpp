/*
 * Runs whole init, update, final sequences on a stack context and chains the steps with
 * short-circuit tests, so the first step that reports failure ends the sequence and gives false.
 */
#include "crypto/text_digest.h"

#include "crypto/md5.h"
#include "crypto/wipe.h"

bool md5OfLowBytes(const uint16_t* chars, size_t count, uint8_t digest[16]) {
  // The text may be a password: md5Final leaves nothing of it in the context.
  Md5Context md5;
  return md5Init(&md5) != 0 && md5UpdateLowBytes(&md5, chars, count) != 0 && md5Final(digest, &md5) != 0;
}

bool challengeId(const uint8_t otid[16], const uint8_t pw[16], const uint8_t* text, size_t textLength,
                 uint8_t cid[16]) {
  Md5Context md5;
  uint8_t mixed[16];
  if (md5Init(&md5) == 0 || md5Update(&md5, text, textLength) == 0 || md5Final(mixed, &md5) == 0) return false;
  for (size_t i = 0; i < 16; ++i) mixed[i] = static_cast<uint8_t>(mixed[i] ^ pw[i] ^ otid[i]);
  // md5Final has zeroed the context, so it must be initialised again before the second digest.
  const bool ok = md5Init(&md5) != 0 && md5Update(&md5, mixed, sizeof mixed) != 0 && md5Final(cid, &md5) != 0;
  secureWipe(mixed, sizeof mixed);
  return ok;
}
