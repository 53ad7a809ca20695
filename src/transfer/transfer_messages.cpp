/*
 * Carries a received ERROR packet's text into a Java exception through a bounded buffer on the
 * stack.
 */
#include "transfer/transfer_messages.h"

#include "jni/java_exceptions.h"
#include "jni/java_text.h"

void raiseTftpErrorText(JNIEnv* env, const char* exceptionClass, const ReceivedPacket& error) {
  // The extra byte holds the terminator.
  char text[TFTP_ERROR_TEXT_LIMIT + 1];
  size_t length = tftpErrorTextLength(error);
  if (length > TFTP_ERROR_TEXT_LIMIT) length = TFTP_ERROR_TEXT_LIMIT;
  copyAsModifiedUtf8(error.payload, length, text);
  throwJavaException(env, exceptionClass, text);
}
