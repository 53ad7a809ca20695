// The native methods of de.norbix.kqcommon.tools.KQControllerTools and ControllerTransfer, under
// their JNI names.
// Each source that implements one includes this header, so the signatures are checked here.
#pragma once

#include <jni.h>

#define KQ_JNI(name) Java_de_norbix_kqcommon_tools_KQControllerTools_##name
#define KQ_TRANSFER_JNI(name) Java_de_norbix_kqcommon_tools_ControllerTransfer_##name

extern "C" {

JNIEXPORT void JNICALL KQ_JNI(init)(JNIEnv* env, jclass cls);

JNIEXPORT jbyteArray JNICALL KQ_JNI(Hex2Bytes)(JNIEnv* env, jclass cls, jbyteArray hex);
JNIEXPORT jbyteArray JNICALL KQ_JNI(Bytes2Hex)(JNIEnv* env, jclass cls, jbyteArray data);
JNIEXPORT jstring JNICALL KQ_JNI(ipv4Trim)(JNIEnv* env, jclass cls, jstring address);
JNIEXPORT jstring JNICALL KQ_JNI(ipv6Trim)(JNIEnv* env, jclass cls, jstring address);

JNIEXPORT jbyteArray JNICALL KQ_JNI(getHash)(JNIEnv* env, jclass cls, jcharArray text);

// In JNI names _1 stands for an underscore, a double underscore starts the argument signature and
// _3 stands for "[". This is therefore _Encrypt([B[B), and the signature keeps it apart from the
// one-array overload on the next line.
JNIEXPORT jbyteArray JNICALL KQ_JNI(_1Encrypt___3B_3B)(JNIEnv* env, jclass cls, jbyteArray key, jbyteArray data);
JNIEXPORT jbyteArray JNICALL KQ_JNI(_1Encrypt___3B)(JNIEnv* env, jclass cls, jbyteArray data);
JNIEXPORT jbyteArray JNICALL KQ_JNI(_1Decrypt___3B_3B)(JNIEnv* env, jclass cls, jbyteArray key, jbyteArray data);
JNIEXPORT jbyteArray JNICALL KQ_JNI(_1Decrypt___3B)(JNIEnv* env, jclass cls, jbyteArray data);
JNIEXPORT jbyteArray JNICALL KQ_JNI(_1AesEncrypt)(JNIEnv* env, jclass cls, jbyteArray key, jbyteArray block);
JNIEXPORT jbyteArray JNICALL KQ_JNI(_1AesDecrypt)(JNIEnv* env, jclass cls, jbyteArray key, jbyteArray block);

JNIEXPORT jbyteArray JNICALL KQ_JNI(keyCreate)(JNIEnv* env, jclass cls, jboolean cryptActive, jstring password);
JNIEXPORT jbyteArray JNICALL KQ_JNI(keyModify)(JNIEnv* env, jclass cls, jboolean cryptActive, jbyteArray key);
// False alone does not tell a wrong length or checksum from bad hex digits: the latter also leaves
// a NumberFormatException pending.
JNIEXPORT jboolean JNICALL KQ_JNI(keyIsValid)(JNIEnv* env, jclass cls, jbyteArray key);
JNIEXPORT jboolean JNICALL KQ_JNI(cryptActiv)(JNIEnv* env, jclass cls, jbyteArray key);

JNIEXPORT jbyteArray JNICALL KQ_JNI(_1getCID)(JNIEnv* env, jclass cls, jbyteArray otid, jbyteArray pw, jstring text);

// With no return value, a failed transfer reaches Java only as an exception. A null argument
// returns quietly with nothing sent.
JNIEXPORT void JNICALL KQ_JNI(tftpSend)(JNIEnv* env, jclass cls, jstring host, jstring fileName, jbyteArray data);
JNIEXPORT jbyteArray JNICALL KQ_JNI(tftpRecv)(JNIEnv* env, jclass cls, jstring host, jstring fileName);

// After a successful encrypted send the caller's data array holds ciphertext, so Java code that
// still needs the plain file must keep its own copy.
JNIEXPORT void JNICALL KQ_JNI(stftpSend)(JNIEnv* env, jclass cls, jboolean ipv6, jboolean largeBlocks,
                                         jboolean encrypted, jstring host, jstring fileName, jbyteArray data);
JNIEXPORT jbyteArray JNICALL KQ_JNI(stftpRecv)(JNIEnv* env, jclass cls, jboolean ipv6, jboolean largeBlocks,
                                               jboolean encrypted, jstring host, jstring fileName);

// ControllerTransfer: a control per transfer, the four transfers under it, and the four through a
// direct buffer of its own.
JNIEXPORT jlong JNICALL KQ_TRANSFER_JNI(nativeOpen)(JNIEnv* env, jclass cls, jlong deadlineMillis, jlong maxBytes);
JNIEXPORT void JNICALL KQ_TRANSFER_JNI(nativeCancel)(JNIEnv* env, jclass cls, jlong handle);
JNIEXPORT void JNICALL KQ_TRANSFER_JNI(nativeClose)(JNIEnv* env, jclass cls, jlong handle);
JNIEXPORT jbyteArray JNICALL KQ_TRANSFER_JNI(nativeTftpRecv)(JNIEnv* env, jobject self, jlong handle, jstring host,
                                                             jstring fileName);
JNIEXPORT void JNICALL KQ_TRANSFER_JNI(nativeTftpSend)(JNIEnv* env, jobject self, jlong handle, jstring host,
                                                       jstring fileName, jbyteArray data);
JNIEXPORT jbyteArray JNICALL KQ_TRANSFER_JNI(nativeStftpRecv)(JNIEnv* env, jobject self, jlong handle, jboolean ipv6,
                                                              jboolean largeBlocks, jboolean encrypted, jstring host,
                                                              jstring fileName);
JNIEXPORT void JNICALL KQ_TRANSFER_JNI(nativeStftpSend)(JNIEnv* env, jobject self, jlong handle, jboolean ipv6,
                                                        jboolean largeBlocks, jboolean encrypted, jstring host,
                                                        jstring fileName, jbyteArray data);
JNIEXPORT jlong JNICALL KQ_TRANSFER_JNI(nativeTftpRecvInto)(JNIEnv* env, jobject self, jlong handle, jstring host,
                                                            jstring fileName, jobject buffer);
JNIEXPORT jlong JNICALL KQ_TRANSFER_JNI(nativeStftpRecvInto)(JNIEnv* env, jobject self, jlong handle, jboolean ipv6,
                                                             jboolean largeBlocks, jboolean encrypted, jstring host,
                                                             jstring fileName, jobject buffer);
JNIEXPORT void JNICALL KQ_TRANSFER_JNI(nativeTftpSendFrom)(JNIEnv* env, jobject self, jlong handle, jstring host,
                                                           jstring fileName, jobject buffer, jlong length);
JNIEXPORT void JNICALL KQ_TRANSFER_JNI(nativeStftpSendFrom)(JNIEnv* env, jobject self, jlong handle, jboolean ipv6,
                                                            jboolean largeBlocks, jboolean encrypted, jstring host,
                                                            jstring fileName, jobject buffer, jlong length);

}  // extern "C"
