/*
 * Both digests run through an Md5Context on the stack, which md5Final clears, so what remains to
 * wipe here is the text piece or the intermediate digest.
 */
#include "crypto/text_digest.h"

#include "crypto/md5.h"
#include "crypto/wipe.h"

void md5OfLowBytes(const void* source, TextReader read, size_t count, uint8_t digest[16]) {
  // md5Final leaves nothing of the text in the context; the piece is cleared here.
  Md5Context md5;
  md5Init(&md5);
  uint16_t piece[MD5_TEXT_PIECE];
  for (size_t at = 0; at < count; at += MD5_TEXT_PIECE) {
    // The last piece may be short: 5000 units go as 2048, 2048 and 904. A count of zero skips the
    // loop and gives the digest of the empty message.
    const size_t n = count - at < MD5_TEXT_PIECE ? count - at : MD5_TEXT_PIECE;
    read(source, at, n, piece);
    md5UpdateLowBytes(&md5, piece, n);
  }
  secureWipe(piece, sizeof piece);
  md5Final(digest, &md5);
}

void challengeId(const uint8_t otid[16], const uint8_t pw[16], const uint8_t* text, size_t textLength,
                 uint8_t cid[16]) {
  Md5Context md5;
  uint8_t mixed[16];
  md5Init(&md5);
  md5Update(&md5, text, textLength);
  md5Final(mixed, &md5);
  for (size_t i = 0; i < 16; ++i) mixed[i] = static_cast<uint8_t>(mixed[i] ^ pw[i] ^ otid[i]);
  md5Init(&md5);
  md5Update(&md5, mixed, sizeof mixed);
  md5Final(cid, &md5);
  secureWipe(mixed, sizeof mixed);
}
