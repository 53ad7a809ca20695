#include "jni/java_exceptions.h"

void throwJavaException(JNIEnv* env, const char* className, const char* message) {
  if (env->ExceptionCheck()) return;
  jclass cls = env->FindClass(className);
  if (cls == nullptr) return;  // the VM's NoClassDefFoundError stays pending
  env->ThrowNew(cls, message);
}

namespace {

// The FailureKind constant named `kindName`, or null with nothing pending: the lookup's
// NoClassDefFoundError, NoSuchFieldError (or the class's initialisation error) cleared.
jobject failureKindConstant(JNIEnv* env, const char* kindName) {
  jclass kinds = env->FindClass(FAILURE_KIND_CLASS);
  if (kinds == nullptr) {
    env->ExceptionClear();
    return nullptr;
  }
  jfieldID field = env->GetStaticFieldID(kinds, kindName, FAILURE_KIND_SIGNATURE);
  if (field == nullptr) {
    env->ExceptionClear();
    return nullptr;
  }
  jobject constant = env->GetStaticObjectField(kinds, field);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return nullptr;
  }
  return constant;
}

}  // namespace

void throwTransferException(JNIEnv* env, const char* className, const char* message, const char* kindName,
                            int controllerErrorCode) {
  if (env->ExceptionCheck()) return;
  jclass cls = env->FindClass(className);
  if (cls == nullptr) return;  // the VM's NoClassDefFoundError stays pending
  jmethodID made = env->GetMethodID(cls, "<init>", FAILURE_CONSTRUCTOR_SIGNATURE);
  if (made == nullptr) env->ExceptionClear();  // NoSuchMethodError: a class with the message alone
  jobject kind = made != nullptr && kindName != nullptr ? failureKindConstant(env, kindName) : nullptr;
  if (kind == nullptr) {
    env->ThrowNew(cls, message);
    return;
  }
  jstring text = env->NewStringUTF(message);
  if (text == nullptr) return;  // the VM's OutOfMemoryError stays pending
  jvalue arguments[3];
  arguments[0].l = text;
  arguments[1].l = kind;
  arguments[2].i = controllerErrorCode;
  auto* failure = static_cast<jthrowable>(env->NewObjectA(cls, made, arguments));
  if (failure == nullptr) {
    // The constructor threw, or the VM could not make the object: the message alone.
    env->ExceptionClear();
    env->ThrowNew(cls, message);
    return;
  }
  env->Throw(failure);
}
