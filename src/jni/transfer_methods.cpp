// The transfer methods: those of KQControllerTools, and those of ControllerTransfer, which run
// the same transfers under a control (src/transfer/transfer_control.h) that the Java
// object holds while the transfer runs. Each takes its Java arguments, runs the transfer, and
// turns the result into what Java sees, in one place (raiseTransferFailure).
#include <cstdlib>
#include <new>

#include "jni/java_array_source.h"
#include "jni/java_buffer_stream.h"
#include "jni/java_exceptions.h"
#include "jni/jni_guards.h"
#include "jni/native_methods.h"
#include "jni/transfer_failures.h"
#include "transfer/transfer_result.h"
#include "transfer/transfers.h"

namespace {

// A failed transfer's exception: the class its outcome names, its message, kind and controller's
// code as recorded.
void raiseTransferFailure(JNIEnv* env, const TransferResult& result) {
  const char* kind = failureKindName(result.kind);
  switch (result.outcome) {
    case TransferOutcome::Success:
      return;
    case TransferOutcome::ReadFailure:
      throwTransferException(env, CONFIG_READ_EXCEPTION, result.message, kind, result.controllerErrorCode);
      return;
    case TransferOutcome::WriteFailure:
      throwTransferException(env, CONFIG_WRITE_EXCEPTION, result.message, kind, result.controllerErrorCode);
      return;
    case TransferOutcome::OutOfMemory:
      throwOutOfMemory(env);
      return;
  }
}

// The Java side of a controlled transfer: the ControllerTransfer object, told the progress on
// the transfer's own thread (progressFromNative(long): false stops) and a connect's reason
// (reasonFromNative(String, boolean): its words, and whether nothing answered) before the
// exception. Null `self`: a plain method, nothing told.
struct JavaSide {
  JNIEnv* env;
  jobject self;
  TransferControl* control;
  jmethodID progress = nullptr;
  bool listenerFailed = false;  // its exception is pending
};

bool reportToJava(void* context, uint64_t done) {
  auto* side = static_cast<JavaSide*>(context);
  const jboolean go = side->env->CallBooleanMethod(side->self, side->progress, static_cast<jlong>(done));
  if (side->env->ExceptionCheck()) {
    side->listenerFailed = true;
    return false;
  }
  return go != JNI_FALSE;
}

// Hooks the progress up; false (an exception pending) when the VM cannot find the method.
bool connectJava(JavaSide* side) {
  if (side->self == nullptr) return true;
  jclass cls = side->env->GetObjectClass(side->self);
  side->progress = side->env->GetMethodID(cls, "progressFromNative", "(J)Z");
  side->env->DeleteLocalRef(cls);
  if (side->progress == nullptr) return false;
  side->control->report = reportToJava;
  side->control->reportContext = side;
  return true;
}

// After the transfer: nothing more when the listener's exception is pending (it stands, as
// the cause of the failure the Java side makes of it); the reason of a failed connect first;
// then the failure. True when the call may go on to its result.
bool finishTransfer(const JavaSide& side, const TransferResult& result) {
  JNIEnv* env = side.env;
  if (side.listenerFailed || env->ExceptionCheck()) return false;
  char words[CONNECT_REASON_TEXT_CAPACITY];
  if (side.self != nullptr && transferFailed(result) &&
      connectReasonText(result.connect, result.connectWaitedMilliseconds, words)) {
    jstring reason = env->NewStringUTF(words);
    if (reason == nullptr) return false;
    jclass cls = env->GetObjectClass(side.self);
    jmethodID told = env->GetMethodID(cls, "reasonFromNative", "(Ljava/lang/String;Z)V");
    env->DeleteLocalRef(cls);
    if (told == nullptr) return false;
    const jboolean nothingAnswered = result.connect.reason == ConnectReason::NoAnswer ? JNI_TRUE : JNI_FALSE;
    env->CallVoidMethod(side.self, told, reason, nothingAnswered);
    env->DeleteLocalRef(reason);
    if (env->ExceptionCheck()) return false;
  }
  raiseTransferFailure(env, result);
  return !transferFailed(result);
}

// A read's outcome: the file in a new array of exactly its length, copied once from the
// transfer's buffer (the only native copy of it), or null after raising. A VM that cannot
// make the array has raised its own error already.
jbyteArray finishRead(const JavaSide& side, TransferResult* result) {
  jbyteArray array = nullptr;
  if (finishTransfer(side, *result)) {
    array = newJavaByteArray(side.env, result->file.data, result->file.length, OnAllocationFailure::ReturnNull);
  }
  transferResultFree(result);
  return array;
}

// The transport of an STFTP method's three Java booleans.
Transport stftpOf(jboolean ipv6, jboolean largeBlocks, jboolean encrypted) {
  return stftpTransport(ipv6 != 0 ? AddressFamily::Ipv6 : AddressFamily::Ipv4,
                        largeBlocks != 0 ? BlockSize::Large : BlockSize::Small,
                        encrypted != 0 ? Encryption::Encrypted : Encryption::Plain);
}

// The request's host and file name as the core takes them, for the call's time; false with an
// exception pending when either cannot be had. The name is fetched only once the host is, so no
// call is made with an exception pending.
struct RequestNames {
  JStringChars host;
  JStringChars name;
  RequestNames(JNIEnv* env, jstring hostString, jstring nameString)
      : host(env, hostString), name(env, host ? nameString : nullptr) {}
  explicit operator bool() const { return host && name; }
  TransferRequest request(Transport transport) const { return TransferRequest{host.get(), name.get(), transport}; }
};

jbyteArray recvWith(JavaSide side, Transport transport, jstring host, jstring fileName) {
  JNIEnv* env = side.env;
  if (host == nullptr || fileName == nullptr) return nullptr;
  RequestNames names(env, host, fileName);
  if (!names) return nullptr;
  if (!connectJava(&side)) return nullptr;
  TransferResult result;
  readFile(names.request(transport), &result, side.control);
  return finishRead(side, &result);
}

void sendWith(JavaSide side, Transport transport, jstring host, jstring fileName, jbyteArray data) {
  JNIEnv* env = side.env;
  if (host == nullptr || fileName == nullptr || data == nullptr) return;
  RequestNames names(env, host, fileName);
  if (!names) return;
  if (!connectJava(&side)) return;
  // The array is read block by block; an encrypted send keeps its ciphertext there as it goes
  // and writes the original back when it fails.
  JavaArraySource array{env, data};
  TransferResult result;
  writeFileFrom(names.request(transport), javaArraySource(&array), &result, side.control);
  (void)finishTransfer(side, result);
}

// A receive into the Java side's direct buffer: the bytes received, or -1 after raising (or
// for a null host or name, raising nothing).
jlong recvThrough(JavaSide side, Transport transport, jstring host, jstring fileName, jobject buffer) {
  JNIEnv* env = side.env;
  if (host == nullptr || fileName == nullptr) return -1;
  RequestNames names(env, host, fileName);
  if (!names) return -1;
  JavaBufferStream stream;
  if (!openJavaBufferStream(&stream, env, side.self, buffer, blockSizeOf(transport))) return -1;
  if (!connectJava(&side)) return -1;
  TransferResult result;
  readFileInto(names.request(transport), javaBufferSink(&stream), &result, side.control);
  // The last block was drained before its ACK; what could still be there goes now.
  if (!transferFailed(result) && !finishJavaBufferSink(&stream)) {
    failTransfer(&result, TransferOutcome::ReadFailure, FailureKind::LocalFile, TRANSFER_SINK_FAILED);
  }
  const bool received = finishTransfer(side, result);
  transferResultFree(&result);
  return received ? static_cast<jlong>(stream.moved) : -1;
}

// A send from the Java side's direct buffer, of `length` bytes (-1: as many as it has).
void sendThrough(JavaSide side, Transport transport, jstring host, jstring fileName, jobject buffer, jlong length) {
  JNIEnv* env = side.env;
  if (host == nullptr || fileName == nullptr) return;
  RequestNames names(env, host, fileName);
  if (!names) return;
  JavaBufferStream stream;
  if (!openJavaBufferStream(&stream, env, side.self, buffer, 0)) return;
  if (!connectJava(&side)) return;
  const uint64_t bytes = length < 0 ? FILE_LENGTH_UNKNOWN : static_cast<uint64_t>(length);
  TransferResult result;
  writeFileFrom(names.request(transport), javaBufferSource(&stream, bytes), &result, side.control);
  (void)finishTransfer(side, result);
}

JavaSide plain(JNIEnv* env) { return JavaSide{env, nullptr, nullptr}; }

TransferControl* controlOf(jlong handle) { return reinterpret_cast<TransferControl*>(static_cast<intptr_t>(handle)); }

}  // namespace

// static native void tftpSend(String host, String fileName, byte[] data)
void JNICALL KQ_JNI(tftpSend)(JNIEnv* env, jclass, jstring host, jstring fileName, jbyteArray data) {
  sendWith(plain(env), udpTransport(), host, fileName, data);
}

// static native byte[] tftpRecv(String host, String fileName)
jbyteArray JNICALL KQ_JNI(tftpRecv)(JNIEnv* env, jclass, jstring host, jstring fileName) {
  return recvWith(plain(env), udpTransport(), host, fileName);
}

// static native byte[] stftpRecv(boolean ipv6, boolean largeBlocks, boolean encrypted,
//                                String host, String fileName)
jbyteArray JNICALL KQ_JNI(stftpRecv)(JNIEnv* env, jclass, jboolean ipv6, jboolean largeBlocks, jboolean encrypted,
                                     jstring host, jstring fileName) {
  return recvWith(plain(env), stftpOf(ipv6, largeBlocks, encrypted), host, fileName);
}

// static native void stftpSend(boolean ipv6, boolean largeBlocks, boolean encrypted,
//                              String host, String fileName, byte[] data)
void JNICALL KQ_JNI(stftpSend)(JNIEnv* env, jclass, jboolean ipv6, jboolean largeBlocks, jboolean encrypted,
                               jstring host, jstring fileName, jbyteArray data) {
  sendWith(plain(env), stftpOf(ipv6, largeBlocks, encrypted), host, fileName, data);
}

// private static native long nativeOpen(long deadlineMillis, long maxBytes)
// A control for one transfer (deadline counted from now; 0 or less: none), or 0 without memory.
// A control whose wake handle the system refused is made all the same: its transfer fails at
// once with TRANSFER_NO_WAKE_HANDLE (the message the caller sees, rather than a bare error here).
jlong JNICALL KQ_TRANSFER_JNI(nativeOpen)(JNIEnv*, jclass, jlong deadlineMillis, jlong maxBytes) {
  // malloc and placement new: the library links nothing of the C++ runtime's allocator.
  void* memory = std::malloc(sizeof(TransferControl));
  if (memory == nullptr) return 0;
  auto* control = new (memory) TransferControl();
  (void)platformOpenStopSignal(&control->stop);
  const uint64_t now = platformMonotonicMilliseconds();
  if (deadlineMillis > 0) {
    control->stop.deadline = now + static_cast<uint64_t>(deadlineMillis);
    control->stop.deadlineFrom = now;
  }
  if (maxBytes > 0) control->maxBytes = static_cast<uint64_t>(maxBytes);
  control->lastReport = now;
  return static_cast<jlong>(reinterpret_cast<intptr_t>(control));
}

// private static native void nativeCancel(long handle): from any thread, while the Java object
// holds the handle (it closes it under the same lock). Wakes the transfer's wait at once.
void JNICALL KQ_TRANSFER_JNI(nativeCancel)(JNIEnv*, jclass, jlong handle) {
  platformSignalStop(&controlOf(handle)->stop);
}

// private static native void nativeClose(long handle)
void JNICALL KQ_TRANSFER_JNI(nativeClose)(JNIEnv*, jclass, jlong handle) {
  TransferControl* control = controlOf(handle);
  if (control == nullptr) return;
  platformCloseStopSignal(&control->stop);
  control->~TransferControl();
  std::free(control);
}

// private native byte[] nativeTftpRecv(long handle, String host, String fileName)
jbyteArray JNICALL KQ_TRANSFER_JNI(nativeTftpRecv)(JNIEnv* env, jobject self, jlong handle, jstring host,
                                                   jstring fileName) {
  return recvWith(JavaSide{env, self, controlOf(handle)}, udpTransport(), host, fileName);
}

// private native void nativeTftpSend(long handle, String host, String fileName, byte[] data)
void JNICALL KQ_TRANSFER_JNI(nativeTftpSend)(JNIEnv* env, jobject self, jlong handle, jstring host, jstring fileName,
                                             jbyteArray data) {
  sendWith(JavaSide{env, self, controlOf(handle)}, udpTransport(), host, fileName, data);
}

// private native byte[] nativeStftpRecv(long handle, boolean ipv6, boolean largeBlocks,
//                                       boolean encrypted, String host, String fileName)
jbyteArray JNICALL KQ_TRANSFER_JNI(nativeStftpRecv)(JNIEnv* env, jobject self, jlong handle, jboolean ipv6,
                                                    jboolean largeBlocks, jboolean encrypted, jstring host,
                                                    jstring fileName) {
  return recvWith(JavaSide{env, self, controlOf(handle)}, stftpOf(ipv6, largeBlocks, encrypted), host, fileName);
}

// private native void nativeStftpSend(long handle, boolean ipv6, boolean largeBlocks,
//                                     boolean encrypted, String host, String fileName, byte[] data)
void JNICALL KQ_TRANSFER_JNI(nativeStftpSend)(JNIEnv* env, jobject self, jlong handle, jboolean ipv6,
                                              jboolean largeBlocks, jboolean encrypted, jstring host,
                                              jstring fileName, jbyteArray data) {
  sendWith(JavaSide{env, self, controlOf(handle)}, stftpOf(ipv6, largeBlocks, encrypted), host, fileName, data);
}

// private native long nativeTftpRecvInto(long handle, String host, String fileName, ByteBuffer buffer)
jlong JNICALL KQ_TRANSFER_JNI(nativeTftpRecvInto)(JNIEnv* env, jobject self, jlong handle, jstring host,
                                                  jstring fileName, jobject buffer) {
  return recvThrough(JavaSide{env, self, controlOf(handle)}, udpTransport(), host, fileName, buffer);
}

// private native long nativeStftpRecvInto(long handle, boolean ipv6, boolean largeBlocks,
//                                         boolean encrypted, String host, String fileName, ByteBuffer buffer)
jlong JNICALL KQ_TRANSFER_JNI(nativeStftpRecvInto)(JNIEnv* env, jobject self, jlong handle, jboolean ipv6,
                                                   jboolean largeBlocks, jboolean encrypted, jstring host,
                                                   jstring fileName, jobject buffer) {
  return recvThrough(JavaSide{env, self, controlOf(handle)}, stftpOf(ipv6, largeBlocks, encrypted), host, fileName,
                     buffer);
}

// private native void nativeTftpSendFrom(long handle, String host, String fileName, ByteBuffer buffer,
//                                        long length)
void JNICALL KQ_TRANSFER_JNI(nativeTftpSendFrom)(JNIEnv* env, jobject self, jlong handle, jstring host,
                                                 jstring fileName, jobject buffer, jlong length) {
  sendThrough(JavaSide{env, self, controlOf(handle)}, udpTransport(), host, fileName, buffer, length);
}

// private native void nativeStftpSendFrom(long handle, boolean ipv6, boolean largeBlocks,
//                                         boolean encrypted, String host, String fileName, ByteBuffer buffer,
//                                         long length)
void JNICALL KQ_TRANSFER_JNI(nativeStftpSendFrom)(JNIEnv* env, jobject self, jlong handle, jboolean ipv6,
                                                  jboolean largeBlocks, jboolean encrypted, jstring host,
                                                  jstring fileName, jobject buffer, jlong length) {
  sendThrough(JavaSide{env, self, controlOf(handle)}, stftpOf(ipv6, largeBlocks, encrypted), host, fileName, buffer,
              length);
}
