// The transfers by request: a read or a write over the transport the request names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transfer/file_source.h"
#include "transfer/transfer_request.h"
#include "transfer/transfer_result.h"

// tftpReadFile or stftpReadFile, as the request's transport says.
void readFile(const TransferRequest& request, TransferResult* result, TransferControl* control = nullptr);
// tftpWriteFile or stftpWriteFile; an encrypted STFTP write encrypts `data` in place, and hands it
// back as it came when it fails.
void writeFile(const TransferRequest& request, uint8_t* data, size_t length, TransferResult* result,
               TransferControl* control = nullptr);
// The same from a source and into a sink (tftpWriteFrom/stftpWriteFrom, tftpReadInto/stftpReadInto).
void readFileInto(const TransferRequest& request, const FileSink& sink, TransferResult* result,
                  TransferControl* control = nullptr);
void writeFileFrom(const TransferRequest& request, const FileSource& source, TransferResult* result,
                   TransferControl* control = nullptr);
