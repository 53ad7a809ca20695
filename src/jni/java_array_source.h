// A send's file read from the caller's byte[] block by block, each block copied by region
// straight into the transfer's frame: no native copy of the whole file. The array's length is
// taken once, when the source is made. An encrypted send keeps each block's ciphertext in the
// array as it goes (a region write of the block), and writes the plain bytes back after a
// failure, so the array ends as the send's contract says.
#pragma once

#include <jni.h>

#include "transfer/file_source.h"

struct JavaArraySource {
  JNIEnv* env;
  jbyteArray array;
};

// The source over `context` (which must outlive the transfer), of the array's length now.
FileSource javaArraySource(JavaArraySource* context);
