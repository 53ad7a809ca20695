/*
 * Hands each read or write to the UDP or the STFTP functions, by the request's transport kind
 * alone. Any kind but Udp goes to STFTP, so a new TransportKind needs its own branch in all four.
 * These functions return nothing and record nothing themselves: the outcome is in the result
 * passed through.
 */
#include "transfer/transfers.h"

#include "transfer/stftp_transfer.h"
#include "transfer/tftp_udp.h"

void readFile(const TransferRequest& request, TransferResult* result, TransferControl* control) {
  // The callee returns void; this return keeps the STFTP call below from running too.
  if (request.transport.kind == TransportKind::Udp) return tftpReadFile(request, result, control);
  stftpReadFile(request, result, control);
}

void writeFile(const TransferRequest& request, uint8_t* data, size_t length, TransferResult* result,
               TransferControl* control) {
  if (request.transport.kind == TransportKind::Udp) return tftpWriteFile(request, data, length, result, control);
  stftpWriteFile(request, data, length, result, control);
}

void readFileInto(const TransferRequest& request, const FileSink& sink, TransferResult* result,
                  TransferControl* control) {
  if (request.transport.kind == TransportKind::Udp) return tftpReadInto(request, sink, result, control);
  stftpReadInto(request, sink, result, control);
}

void writeFileFrom(const TransferRequest& request, const FileSource& source, TransferResult* result,
                   TransferControl* control) {
  if (request.transport.kind == TransportKind::Udp) return tftpWriteFrom(request, source, result, control);
  stftpWriteFrom(request, source, result, control);
}
