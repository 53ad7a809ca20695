// STFTP transfers: the TFTP exchange in lock-step over one TCP connection, with small (512-byte)
// or large (STFTP_LARGE_BLOCK) blocks and optionally the DATA payloads as one AES-128-OFB stream under the
// library key. No resending: the first unexpected packet ends the transfer. The outcome goes
// back as a TransferResult, which the native methods turn into what Java sees.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/aes.h"
#include "platform/platform.h"
#include "transfer/file_source.h"
#include "transfer/stftp_transport.h"
#include "transfer/transfer_request.h"
#include "transfer/transfer_result.h"

inline constexpr size_t STFTP_SMALL_BLOCK = TFTP_BLOCK_SIZE;

// The drain after the last ACK waits for the controller to close. It is bounded twice: each
// wait by FRAME_TIMEOUT_SECONDS and the whole drain by DRAIN_TOTAL_MILLISECONDS, so a controller
// that never closes, or trickles bytes, cannot hold the caller's thread. Running out of either
// counts as done: by then the controller has acknowledged (or been sent the ACK of) every block.
inline constexpr uint64_t DRAIN_TOTAL_MILLISECONDS = 60 * 1000;
// A drain that keeps receiving is not a controller about to close: it also ends after this much.
inline constexpr size_t DRAIN_MAX_BYTES = 1024 * 1024;

// The longest file name (modified UTF-8 bytes) whose request fits a packet of 4 + blockSize.
inline constexpr size_t stftpMaxFileName(size_t blockSize) { return blockSize - 5; }

// The source of a write and how far it has been read; for an encrypted write, how much of it
// holds ciphertext now (what the source keeps of [0, kept)).
struct SendCursor {
  FileSource source;
  uint64_t read;
  uint64_t kept;
  size_t ahead;  // the payload bytes read into the frame for the next DATA
};

// One STFTP transfer: its connection, the reader of what comes in, one frame buffer for what
// goes out (the request, each DATA built behind room for its prefix, an ACK or an ERROR), and
// for an encrypted transfer the cipher, and when writing the cursor over the source.
struct StftpTransfer {
  StftpLink link;  // the connection, and the stop of the caller's control (null: none)
  size_t blockSize;
  bool encrypted;
  FrameReader reader;
  uint8_t* frame;  // FRAME_PREFIX_SIZE + TFTP_HEADER_SIZE + blockSize bytes
  size_t requestLength;
  AesContext cipher;
  SendCursor send;
  TransferControl* control;  // the caller's, or null
};

// No DATA frame is looked for in the drain.
inline constexpr int DRAIN_NO_BLOCK = -1;

// Reads and drops what the controller sends after the last ACK (what `reader` holds first)
// until it closes (or the connection fails), or until one of the bounds above runs out: true.
// False when a whole DATA frame numbered `moreDataBlock` came meanwhile: the controller had
// more of the file to send, and the block it thought last was not.
bool drainConnection(FrameReader* reader, int moreDataBlock = DRAIN_NO_BLOCK);

// The whole of stftpRecv and stftpSend below the VM, for a request of the STFTP transport (its
// family, block size and encryption): the file name checked against the block
// size, the connection, the request, the transfer, the connection closed again. Under a control
// (null for the plain methods: then exactly as without one) every wait stops with it, a read
// stops before its data would pass maxBytes, and progress is reported by block; a
// stop fails as TRANSFER_CANCELLED or TRANSFER_DEADLINE with the ERROR frame sent (within
// 100 ms), except in the drain, which it only ends (every block is acknowledged by then).
void stftpReadFile(const TransferRequest& request, TransferResult* result, TransferControl* control = nullptr);
void stftpWriteFile(const TransferRequest& request, uint8_t* data, size_t dataLength, TransferResult* result,
                    TransferControl* control = nullptr);

// The same from any source and into any sink. A write sends exactly the source's length; an
// encrypted one has the source keep each block's ciphertext as it goes out, and writes the plain
// bytes back over it when the transfer fails. The whole-buffer forms above are these with the
// memory source (which keeps in place) and sink.
void stftpWriteFrom(const TransferRequest& request, const FileSource& source, TransferResult* result,
                    TransferControl* control = nullptr);
void stftpReadInto(const TransferRequest& request, const FileSink& sink, TransferResult* result,
                   TransferControl* control = nullptr);
