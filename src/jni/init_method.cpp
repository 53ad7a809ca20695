#include "crypto/cpu_features.h"
#include "platform/address_conversions.h"
#include "jni/java_exceptions.h"
#include "jni/native_methods.h"
#include "platform/platform.h"

// static native void init()
void JNICALL KQ_JNI(init)(JNIEnv* env, jclass) {
  if (!platformStartup()) {
    // Reported, but the conversions are installed all the same.
    throwJavaException(env, PLAIN_EXCEPTION, "Could not initialize WinSock library.");
  }
  installAddressConversions();
  // The cryptography's implementation is chosen here, before any other call needs it.
  cryptoPaths();
}
