// The four transfer methods: each takes its Java arguments, runs the transfer, and turns the
// result into what Java sees, in one place (raiseTransferFailure).
#include "jni/java_exceptions.h"
#include "jni/jni_guards.h"
#include "jni/native_methods.h"
#include "transfer/stftp_transfer.h"
#include "transfer/tftp_udp.h"
#include "transfer/transfer_result.h"

namespace {

// A failed transfer's exception: the class its outcome names, its message as recorded.
void raiseTransferFailure(JNIEnv* env, const TransferResult& result) {
  switch (result.outcome) {
    case TransferOutcome::Success:
      return;
    case TransferOutcome::ReadFailure:
      throwJavaException(env, CONFIG_READ_EXCEPTION, result.message);
      return;
    case TransferOutcome::WriteFailure:
      throwJavaException(env, CONFIG_WRITE_EXCEPTION, result.message);
      return;
    case TransferOutcome::OutOfMemory:
      throwOutOfMemory(env);
      return;
  }
}

// A read's outcome: the file in a new array of exactly its length, copied once from the
// transfer's buffer (the only native copy of it), or null after raising. A VM that cannot
// make the array has raised its own error already.
jbyteArray finishRead(JNIEnv* env, TransferResult* result) {
  jbyteArray array = nullptr;
  if (transferFailed(*result)) {
    raiseTransferFailure(env, *result);
  } else {
    array = newJavaByteArray(env, result->file.data, result->file.length, OnAllocationFailure::ReturnNull);
  }
  transferResultFree(result);
  return array;
}

}  // namespace

// static native void tftpSend(String host, String fileName, byte[] data)
void JNICALL KQ_JNI(tftpSend)(JNIEnv* env, jclass, jstring host, jstring fileName, jbyteArray data) {
  if (host == nullptr || fileName == nullptr || data == nullptr) return;
  JStringChars hostText(env, host);
  if (!hostText) return;
  JStringChars name(env, fileName);
  if (!name) return;
  JNativeBytes contents(env, data);
  if (!contents) {
    throwOutOfMemory(env);
    return;
  }
  TransferResult result;
  tftpWriteFile(hostText.get(), name.get(), contents.data(), contents.size(), &result);
  raiseTransferFailure(env, result);
}

// static native byte[] tftpRecv(String host, String fileName)
jbyteArray JNICALL KQ_JNI(tftpRecv)(JNIEnv* env, jclass, jstring host, jstring fileName) {
  if (host == nullptr || fileName == nullptr) return nullptr;
  JStringChars hostText(env, host);
  if (!hostText) return nullptr;
  JStringChars name(env, fileName);
  if (!name) return nullptr;
  TransferResult result;
  tftpReadFile(hostText.get(), name.get(), &result);
  return finishRead(env, &result);
}

// static native byte[] stftpRecv(boolean ipv6, boolean largeBlocks, boolean encrypted,
//                                String host, String fileName)
jbyteArray JNICALL KQ_JNI(stftpRecv)(JNIEnv* env, jclass, jboolean ipv6, jboolean largeBlocks, jboolean encrypted,
                                     jstring host, jstring fileName) {
  if (host == nullptr || fileName == nullptr) return nullptr;
  JStringChars hostText(env, host);
  if (!hostText) return nullptr;
  JStringChars name(env, fileName);
  if (!name) return nullptr;
  TransferResult result;
  stftpReadFile(ipv6 != 0, largeBlocks != 0, encrypted != 0, hostText.get(), name.get(), &result);
  return finishRead(env, &result);
}

// static native void stftpSend(boolean ipv6, boolean largeBlocks, boolean encrypted,
//                              String host, String fileName, byte[] data)
void JNICALL KQ_JNI(stftpSend)(JNIEnv* env, jclass, jboolean ipv6, jboolean largeBlocks, jboolean encrypted,
                               jstring host, jstring fileName, jbyteArray data) {
  if (host == nullptr || fileName == nullptr || data == nullptr) return;
  JStringChars hostText(env, host);
  if (!hostText) return;
  JStringChars name(env, fileName);
  if (!name) return;
  // The one copy of the file that the send works on (and encrypts in place).
  JNativeBytes bytes(env, data);
  if (!bytes) {
    throwOutOfMemory(env);
    return;
  }
  TransferResult result;
  stftpWriteFile(ipv6 != 0, largeBlocks != 0, encrypted != 0, hostText.get(), name.get(), bytes.data(), bytes.size(),
                 &result);
  // An encrypted send that succeeded leaves its ciphertext in the array; a failed one, the original.
  if (!transferFailed(result) && encrypted != 0) bytes.copyBack();
  raiseTransferFailure(env, result);
}
