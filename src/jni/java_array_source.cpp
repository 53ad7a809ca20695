#include "jni/java_array_source.h"

#include "jni/jni_guards.h"

namespace {

// A region call is made with no exception pending: one that is (a progress listener's, when a
// failed send writes back its plain bytes) is set aside around the call and raised again.
class ExceptionAside {
 public:
  explicit ExceptionAside(JNIEnv* env) : env_(env), pending_(env->ExceptionOccurred()) {
    if (pending_ != nullptr) env_->ExceptionClear();
  }
  ~ExceptionAside() {
    if (pending_ == nullptr) return;
    (void)env_->Throw(pending_);
    env_->DeleteLocalRef(pending_);
  }
  ExceptionAside(const ExceptionAside&) = delete;
  ExceptionAside& operator=(const ExceptionAside&) = delete;

 private:
  JNIEnv* env_;
  jthrowable pending_;
};

// Within the length taken at the start, so the region copies cannot fail.
size_t readArray(void* context, uint64_t at, uint8_t* out, size_t count) {
  const auto* source = static_cast<const JavaArraySource*>(context);
  if (count == 0) return 0;
  ExceptionAside aside(source->env);
  copyFromJava(source->env, source->array, static_cast<size_t>(at), count, out);
  return count;
}

void keepInArray(void* context, uint64_t at, const uint8_t* bytes, size_t count) {
  const auto* source = static_cast<const JavaArraySource*>(context);
  if (count == 0) return;
  ExceptionAside aside(source->env);
  copyToJava(source->env, source->array, static_cast<size_t>(at), count, bytes);
}

constexpr FileSourceFunctions JAVA_ARRAY_SOURCE{readArray, keepInArray, FailureKind::LocalFile};

}  // namespace

FileSource javaArraySource(JavaArraySource* context) {
  return FileSource{&JAVA_ARRAY_SOURCE, context, javaArrayLength(context->env, context->array)};
}
