/*
 * Looks the class up by name on each call, and throws only when nothing is pending.
 */
#include "jni/java_exceptions.h"

void throwJavaException(JNIEnv* env, const char* className, const char* message) {
  if (env->ExceptionCheck()) return;
  jclass cls = env->FindClass(className);
  if (cls == nullptr) return;  // the VM's NoClassDefFoundError stays pending
  env->ThrowNew(cls, message);
}
