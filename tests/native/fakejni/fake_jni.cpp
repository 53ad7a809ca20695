#include "fake_jni.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// A trap per table slot, so that a call to a function the fake does not implement names it.
template <size_t N>
void trap() {
  // The slot number is a template argument because a table entry receives no hint of its own
  // position; each slot therefore needs its own instantiation.
  std::fprintf(stderr, "fake JNI: the library called an unimplemented JNI function (table slot %zu)\n", N);
  std::abort();
}

// Expands the index sequence into one trap address per index. The loop is bounded by both the
// table's slot count and the number of traps, so a table smaller than the sequence is not overrun.
template <size_t... I>
void fillTraps(void** slots, size_t count, std::index_sequence<I...>) {
  void* traps[] = {reinterpret_cast<void*>(&trap<I>)...};
  for (size_t i = 0; i < count && i < sizeof...(I); ++i) slots[i] = traps[i];
}

// Steps by lead byte over sequences of one, two or three bytes. A four-byte lead such as 0xF0 is
// refused, because modified UTF-8 writes supplementary characters as two three-byte surrogates. In
// a truncated sequence the terminating NUL fails the continuation test, so the scan does not run
// past the end.
bool validModifiedUtf8(const char* s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    if (*p < 0x80) {
      ++p;
    } else if ((*p & 0xE0) == 0xC0) {
      if ((p[1] & 0xC0) != 0x80) return false;
      p += 2;
    } else if ((*p & 0xF0) == 0xE0) {
      if ((p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return false;
      p += 3;
    } else {
      return false;
    }
  }
  return true;
}

const char* kindName(FakeJni::Object::Kind k) {
  switch (k) {
    case FakeJni::Object::ByteArray:
      return "byte[]";
    case FakeJni::Object::CharArray:
      return "char[]";
    case FakeJni::Object::String:
      return "String";
    case FakeJni::Object::Class:
      return "Class";
    case FakeJni::Object::Throwable:
      return "Throwable";
    case FakeJni::Object::Constant:
      return "constant";
    case FakeJni::Object::DirectBuffer:
      return "ByteBuffer";
    case FakeJni::Object::Instance:
      return "ControllerTransfer";
  }
  return "?";
}

using Kind = FakeJni::Object::Kind;
using Fetch = FakeJni::Fetch;

// The ControllerTransfer object's class and the private methods the library calls back.
const char* const TRANSFER_CLASS = "de/norbix/kqcommon/tools/ControllerTransfer";
const std::set<std::string> TRANSFER_CALLBACKS = {"progressFromNative(J)Z", "reasonFromNative(Ljava/lang/String;Z)V",
                                                  "drainFromNative(I)Z", "fillFromNative()I"};

jclass JNICALL fakeFindClass(JNIEnv* env, const char* name) {
  FakeJni* f = FakeJni::from(env);
  f->note("FindClass");
  // A missing class must leave both a null result and a pending exception, since callers may test
  // either one.
  if (f->missingClasses.count(name)) {
    f->raise("java/lang/NoClassDefFoundError", name);
    return nullptr;
  }
  // Each lookup makes a new Class object; its name is what ThrowNew later reports as the pending
  // class.
  FakeJni::Object* o = f->newObject(Kind::Class);
  o->name = name;
  return reinterpret_cast<jclass>(o);
}

jint JNICALL fakeThrowNew(JNIEnv* env, jclass cls, const char* message) {
  FakeJni* f = FakeJni::from(env);
  f->note("ThrowNew");
  FakeJni::Object* o = f->object(cls, Kind::Class, "ThrowNew");
  if (o == nullptr) return -1;
  // A bad message is recorded but the exception is still raised, with null turned into empty text,
  // so the test sees both the misuse and its outcome.
  if (message == nullptr || !validModifiedUtf8(message))
    f->violation("ThrowNew with a message that is not modified UTF-8");
  f->raise(o->name, message ? message : "");
  return 0;
}

jmethodID JNICALL fakeGetMethodID(JNIEnv* env, jclass cls, const char* name, const char* signature) {
  FakeJni* f = FakeJni::from(env);
  f->note("GetMethodID");
  FakeJni::Object* o = f->object(cls, Kind::Class, "GetMethodID");
  if (o == nullptr) return nullptr;
  const std::string method = std::string(name) + signature;
  if (o->name == TRANSFER_CLASS && TRANSFER_CALLBACKS.count(method)) {
    return reinterpret_cast<jmethodID>(const_cast<char*>(f->member(method)));
  }
  if (method != "<init>(Ljava/lang/String;Lde/norbix/kqcommon/tools/FailureKind;I)V" || f->messageOnlyClasses.count(o->name)) {
    f->raise("java/lang/NoSuchMethodError", method);
    return nullptr;
  }
  return reinterpret_cast<jmethodID>(const_cast<char*>(f->member(method)));
}

jclass JNICALL fakeGetObjectClass(JNIEnv* env, jobject object) {
  FakeJni* f = FakeJni::from(env);
  f->note("GetObjectClass");
  if (f->object(object, Kind::Instance, "GetObjectClass") == nullptr) return nullptr;
  FakeJni::Object* c = f->newObject(Kind::Class);
  c->name = TRANSFER_CLASS;
  return reinterpret_cast<jclass>(c);
}

jint callBack(JNIEnv* env, jobject object, jmethodID method, va_list args, const char* function) {
  FakeJni* f = FakeJni::from(env);
  f->note(function);
  if (f->object(object, Kind::Instance, function) == nullptr) return 0;
  const std::string name = reinterpret_cast<const char*>(method);
  jlong argument = 0;
  if (name.find("(I)") != std::string::npos) argument = va_arg(args, jint);
  if (name.find("(J)") != std::string::npos) argument = va_arg(args, jlong);
  if (!f->onCall) {
    f->violation(std::string(function) + " of " + name + " with nothing to answer it");
    return 0;
  }
  return f->onCall(name, argument);
}

jboolean JNICALL fakeCallBooleanMethodV(JNIEnv* env, jobject object, jmethodID method, va_list args) {
  return callBack(env, object, method, args, "CallBooleanMethod") != 0 ? JNI_TRUE : JNI_FALSE;
}

jint JNICALL fakeCallIntMethodV(JNIEnv* env, jobject object, jmethodID method, va_list args) {
  return callBack(env, object, method, args, "CallIntMethod");
}

void* JNICALL fakeGetDirectBufferAddress(JNIEnv* env, jobject buffer) {
  FakeJni* f = FakeJni::from(env);
  f->note("GetDirectBufferAddress");
  FakeJni::Object* o = f->object(buffer, Kind::DirectBuffer, "GetDirectBufferAddress");
  if (o == nullptr || f->shouldFail(Fetch::BufferAddress)) return nullptr;
  return o->bytes.data();
}

jlong JNICALL fakeGetDirectBufferCapacity(JNIEnv* env, jobject buffer) {
  FakeJni* f = FakeJni::from(env);
  f->note("GetDirectBufferCapacity");
  FakeJni::Object* o = f->object(buffer, Kind::DirectBuffer, "GetDirectBufferCapacity");
  return o == nullptr ? -1 : static_cast<jlong>(o->bytes.size());
}

jfieldID JNICALL fakeGetStaticFieldID(JNIEnv* env, jclass cls, const char* name, const char* signature) {
  FakeJni* f = FakeJni::from(env);
  f->note("GetStaticFieldID");
  FakeJni::Object* o = f->object(cls, Kind::Class, "GetStaticFieldID");
  if (o == nullptr) return nullptr;
  if (o->name != "de/norbix/kqcommon/tools/FailureKind" ||
      std::string(signature) != "Lde/norbix/kqcommon/tools/FailureKind;" || f->missingFields.count(name)) {
    f->raise("java/lang/NoSuchFieldError", name);
    return nullptr;
  }
  return reinterpret_cast<jfieldID>(const_cast<char*>(f->member(name)));
}

jobject JNICALL fakeGetStaticObjectField(JNIEnv* env, jclass cls, jfieldID field) {
  FakeJni* f = FakeJni::from(env);
  f->note("GetStaticObjectField");
  if (f->object(cls, Kind::Class, "GetStaticObjectField") == nullptr) return nullptr;
  if (f->staticFieldThrows) {
    f->raise("java/lang/ExceptionInInitializerError", "");
    return nullptr;
  }
  FakeJni::Object* constant = f->newObject(Kind::Constant);
  constant->name = reinterpret_cast<const char*>(field);
  return reinterpret_cast<jobject>(constant);
}

jobject JNICALL fakeNewObjectA(JNIEnv* env, jclass cls, jmethodID, const jvalue* arguments) {
  FakeJni* f = FakeJni::from(env);
  f->note("NewObjectA");
  FakeJni::Object* c = f->object(cls, Kind::Class, "NewObjectA");
  FakeJni::Object* message = f->object(arguments[0].l, Kind::String, "NewObjectA's message");
  FakeJni::Object* kind = f->object(arguments[1].l, Kind::Constant, "NewObjectA's kind");
  if (c == nullptr || message == nullptr || kind == nullptr) return nullptr;
  if (f->constructorThrows) {
    f->raise("java/lang/IllegalStateException", "the constructor threw");
    return nullptr;
  }
  FakeJni::Object* t = f->newObject(Kind::Throwable);
  t->name = c->name;
  t->bytes = message->bytes;
  t->kindName = kind->name;
  t->code = arguments[2].i;
  return reinterpret_cast<jobject>(t);
}

jint JNICALL fakeThrow(JNIEnv* env, jthrowable thrown) {
  FakeJni* f = FakeJni::from(env);
  f->note("Throw");
  FakeJni::Object* t = f->object(thrown, Kind::Throwable, "Throw");
  if (t == nullptr) return -1;
  f->raise(t->name, std::string(t->bytes.begin(), t->bytes.end()), t->kindName, t->code);
  return 0;
}

void JNICALL fakeExceptionClear(JNIEnv* env) {
  FakeJni* f = FakeJni::from(env);
  f->note("ExceptionClear", true);
  if (!f->pending()) f->violation("ExceptionClear with nothing pending");
  f->cleared.push_back(f->pendingClass());
  f->clearException();
}

// The pending exception as an object of its own, to raise again with Throw.
jthrowable JNICALL fakeExceptionOccurred(JNIEnv* env) {
  FakeJni* f = FakeJni::from(env);
  f->note("ExceptionOccurred", true);
  if (!f->pending()) return nullptr;
  FakeJni::Object* t = f->newObject(Kind::Throwable);
  t->name = f->pendingClass();
  t->bytes.assign(f->pendingMessage().begin(), f->pendingMessage().end());
  t->kindName = f->pendingKind();
  t->code = f->pendingCode();
  return reinterpret_cast<jthrowable>(t);
}

void JNICALL fakeDeleteLocalRef(JNIEnv* env, jobject) { FakeJni::from(env)->note("DeleteLocalRef", true); }

jboolean JNICALL fakeExceptionCheck(JNIEnv* env) {
  FakeJni* f = FakeJni::from(env);
  // Passed as a release because JNI allows this check while an exception is pending; inside a
  // critical section it is still flagged.
  f->note("ExceptionCheck", true);
  return f->pending() ? JNI_TRUE : JNI_FALSE;
}

jstring JNICALL fakeNewStringUTF(JNIEnv* env, const char* utf) {
  FakeJni* f = FakeJni::from(env);
  f->note("NewStringUTF");
  if (utf == nullptr || !validModifiedUtf8(utf)) f->violation("NewStringUTF with a text that is not modified UTF-8");
  if (f->shouldFail(Fetch::NewStringUTF)) return nullptr;
  return f->string(utf ? utf : "");
}

const char* JNICALL fakeGetStringUTFChars(JNIEnv* env, jstring s, jboolean* isCopy) {
  FakeJni* f = FakeJni::from(env);
  f->note("GetStringUTFChars");
  FakeJni::Object* o = f->object(s, Kind::String, "GetStringUTFChars");
  // The object is checked first, so a call on null or on a wrong kind does not use up a count of
  // the armed failure.
  if (o == nullptr || f->shouldFail(Fetch::StringChars)) return nullptr;
  if (isCopy) *isCopy = JNI_TRUE;
  // The stored bytes carry no terminator, so one is added to the lent copy. Even an empty string
  // therefore lends one byte.
  std::vector<uint8_t> withNul = o->bytes;
  withNul.push_back(0);
  return static_cast<const char*>(f->lend(o, withNul.data(), withNul.size(), Kind::String));
}

void JNICALL fakeReleaseStringUTFChars(JNIEnv* env, jstring s, const char* chars) {
  FakeJni* f = FakeJni::from(env);
  f->note("ReleaseStringUTFChars", true);
  FakeJni::Object* o = f->object(s, Kind::String, "ReleaseStringUTFChars");
  // Mode 0 with Kind::String makes giveBack free the copy without writing anything into the
  // string.
  f->giveBack(o, const_cast<char*>(chars), 0, Kind::String, "ReleaseStringUTFChars");
}

jsize JNICALL fakeGetArrayLength(JNIEnv* env, jarray a) {
  FakeJni* f = FakeJni::from(env);
  f->note("GetArrayLength");
  // Either array kind is valid here, so the kind is tested by hand instead of through object,
  // which expects exactly one.
  auto* o = reinterpret_cast<FakeJni::Object*>(a);
  if (o == nullptr) {
    f->violation("GetArrayLength of null");
    return 0;
  }
  if (o->kind == Kind::ByteArray) return static_cast<jsize>(o->bytes.size());
  if (o->kind == Kind::CharArray) return static_cast<jsize>(o->chars.size());
  f->violation(std::string("GetArrayLength of a ") + kindName(o->kind));
  return 0;
}

jbyteArray JNICALL fakeNewByteArray(JNIEnv* env, jsize length) {
  FakeJni* f = FakeJni::from(env);
  f->note("NewByteArray");
  if (length < 0) {
    f->violation("NewByteArray with a negative length");
    return nullptr;
  }
  if (f->shouldFail(Fetch::NewByteArray)) return nullptr;
  // The vector constructor zero-fills the elements, as Java does for a new array.
  return f->byteArray(std::vector<uint8_t>(static_cast<size_t>(length)));
}

// A region [start, start + length) within `size` elements; anything else raises the VM's
// ArrayIndexOutOfBoundsException, as a real VM does.
bool regionFits(FakeJni* f, jsize start, jsize length, size_t size, const char* function) {
  // The sign tests come before the casts, because a negative value would turn into a huge size_t.
  // Adding as size_t also avoids overflow of jsize. With 10 elements, start 8 and length 3 give 11
  // and fail, while start 10 and length 0 pass.
  if (start >= 0 && length >= 0 && static_cast<size_t>(start) + static_cast<size_t>(length) <= size) return true;
  f->violation(std::string(function) + " outside the array");
  f->raise("java/lang/ArrayIndexOutOfBoundsException", function);
  return false;
}

void JNICALL fakeGetByteArrayRegion(JNIEnv* env, jbyteArray a, jsize start, jsize length, jbyte* buffer) {
  FakeJni* f = FakeJni::from(env);
  f->note("GetByteArrayRegion");
  FakeJni::Object* o = f->object(a, Kind::ByteArray, "GetByteArrayRegion");
  if (o == nullptr || !regionFits(f, start, length, o->bytes.size(), "GetByteArrayRegion")) return;
  // An empty region skips the copy, so the buffer may be null when length is 0.
  if (length > 0) std::memcpy(buffer, o->bytes.data() + start, static_cast<size_t>(length));
}

void JNICALL fakeSetByteArrayRegion(JNIEnv* env, jbyteArray a, jsize start, jsize length, const jbyte* buffer) {
  FakeJni* f = FakeJni::from(env);
  f->note("SetByteArrayRegion");
  FakeJni::Object* o = f->object(a, Kind::ByteArray, "SetByteArrayRegion");
  if (o == nullptr || !regionFits(f, start, length, o->bytes.size(), "SetByteArrayRegion")) return;
  if (length > 0) std::memcpy(o->bytes.data() + start, buffer, static_cast<size_t>(length));
}

void JNICALL fakeGetCharArrayRegion(JNIEnv* env, jcharArray a, jsize start, jsize length, jchar* buffer) {
  FakeJni* f = FakeJni::from(env);
  f->note("GetCharArrayRegion");
  FakeJni::Object* o = f->object(a, Kind::CharArray, "GetCharArrayRegion");
  if (o == nullptr || !regionFits(f, start, length, o->chars.size(), "GetCharArrayRegion")) return;
  if (length > 0) std::memcpy(buffer, o->chars.data() + start, static_cast<size_t>(length) * sizeof(jchar));
}

void* JNICALL fakeGetPrimitiveArrayCritical(JNIEnv* env, jarray a, jboolean* isCopy) {
  FakeJni* f = FakeJni::from(env);
  f->note("GetPrimitiveArrayCritical", false, true);
  auto* o = reinterpret_cast<FakeJni::Object*>(a);
  if (o == nullptr || (o->kind != Kind::ByteArray && o->kind != Kind::CharArray)) {
    f->violation("GetPrimitiveArrayCritical of no primitive array");
    return nullptr;
  }
  const bool bytes = o->kind == Kind::ByteArray;
  // An injected failure returns before lend and enterCritical, so it leaves no loan and no open
  // section for the caller to release.
  if (f->shouldFail(bytes ? Fetch::ByteElements : Fetch::CharElements)) return nullptr;
  if (isCopy) *isCopy = JNI_TRUE;
  void* elements = bytes ? f->lend(o, o->bytes.data(), o->bytes.size(), o->kind)
                         : f->lend(o, o->chars.data(), o->chars.size() * sizeof(jchar), o->kind);
  f->enterCritical();
  // Runs after the copy was taken, so a write by the hook reaches the array but not the lent
  // elements. A release with mode 0 then overwrites that write, and one with JNI_ABORT keeps it.
  if (f->duringCritical) f->duringCritical(a);
  return elements;
}

void JNICALL fakeReleasePrimitiveArrayCritical(JNIEnv* env, jarray a, void* elements, jint mode) {
  FakeJni* f = FakeJni::from(env);
  // Both exemptions apply: a release is legal with an exception pending and is the call that ends
  // the critical section.
  f->note("ReleasePrimitiveArrayCritical", true, true);
  auto* o = reinterpret_cast<FakeJni::Object*>(a);
  if (o == nullptr || (o->kind != Kind::ByteArray && o->kind != Kind::CharArray)) {
    f->violation("ReleasePrimitiveArrayCritical of no primitive array");
    return;
  }
  if (!f->inCritical()) f->violation("ReleasePrimitiveArrayCritical outside a critical section");
  f->leaveCritical();
  f->giveBack(o, elements, mode, o->kind, "ReleasePrimitiveArrayCritical");
}

}  // namespace

FakeJni::FakeJni() {
  std::memset(&table_, 0, sizeof table_);
  fillTraps(reinterpret_cast<void**>(&table_), sizeof table_ / sizeof(void*), std::make_index_sequence<300>());
  table_.reserved0 = this;
  table_.FindClass = &fakeFindClass;
  table_.ThrowNew = &fakeThrowNew;
  table_.ExceptionCheck = &fakeExceptionCheck;
  table_.ExceptionOccurred = &fakeExceptionOccurred;
  table_.DeleteLocalRef = &fakeDeleteLocalRef;
  table_.ExceptionClear = &fakeExceptionClear;
  table_.GetMethodID = &fakeGetMethodID;
  table_.GetObjectClass = &fakeGetObjectClass;
  table_.CallBooleanMethodV = &fakeCallBooleanMethodV;
  table_.CallIntMethodV = &fakeCallIntMethodV;
  table_.GetDirectBufferAddress = &fakeGetDirectBufferAddress;
  table_.GetDirectBufferCapacity = &fakeGetDirectBufferCapacity;
  table_.GetStaticFieldID = &fakeGetStaticFieldID;
  table_.GetStaticObjectField = &fakeGetStaticObjectField;
  table_.NewObjectA = &fakeNewObjectA;
  table_.Throw = &fakeThrow;
  table_.NewStringUTF = &fakeNewStringUTF;
  table_.GetStringUTFChars = &fakeGetStringUTFChars;
  table_.ReleaseStringUTFChars = &fakeReleaseStringUTFChars;
  table_.GetArrayLength = &fakeGetArrayLength;
  table_.NewByteArray = &fakeNewByteArray;
  table_.GetByteArrayRegion = &fakeGetByteArrayRegion;
  table_.SetByteArrayRegion = &fakeSetByteArrayRegion;
  table_.GetCharArrayRegion = &fakeGetCharArrayRegion;
  table_.GetPrimitiveArrayCritical = &fakeGetPrimitiveArrayCritical;
  table_.ReleasePrimitiveArrayCritical = &fakeReleasePrimitiveArrayCritical;
  env_.functions = &table_;
  classObject_.kind = Object::Class;
  classObject_.name = "de/norbix/kqcommon/tools/KQControllerTools";
}

FakeJni::~FakeJni() {
  // Frees loans that were never returned, so a missing release is reported through outstanding()
  // and not also as leaked memory of the fake.
  for (auto& [elements, loan] : outstanding_) std::free(elements);
}

FakeJni* FakeJni::from(JNIEnv* env) { return static_cast<FakeJni*>(env->functions->reserved0); }

FakeJni::Object* FakeJni::newObject(Object::Kind kind) {
  // Handles are raw addresses of deque elements. Appending to a deque leaves existing elements in
  // place, so earlier handles stay valid until the fake is destroyed; a vector could move them.
  objects_.emplace_back();
  objects_.back().kind = kind;
  return &objects_.back();
}

jbyteArray FakeJni::byteArray(const std::vector<uint8_t>& bytes) {
  Object* o = newObject(Object::ByteArray);
  o->bytes = bytes;
  return reinterpret_cast<jbyteArray>(o);
}

jbyteArray FakeJni::byteArray(const std::string& chars) {
  return byteArray(std::vector<uint8_t>(chars.begin(), chars.end()));
}

jcharArray FakeJni::charArray(const std::vector<jchar>& chars) {
  Object* o = newObject(Object::CharArray);
  o->chars = chars;
  return reinterpret_cast<jcharArray>(o);
}

jobject FakeJni::directBuffer(size_t capacity) {
  Object* o = newObject(Object::DirectBuffer);
  o->bytes.assign(capacity, 0);
  return reinterpret_cast<jobject>(o);
}

jobject FakeJni::transferObject() { return reinterpret_cast<jobject>(newObject(Object::Instance)); }

jstring FakeJni::string(const std::string& modifiedUtf8) {
  Object* o = newObject(Object::String);
  o->bytes.assign(modifiedUtf8.begin(), modifiedUtf8.end());
  return reinterpret_cast<jstring>(o);
}

std::vector<uint8_t> FakeJni::bytes(jbyteArray array) const {
  const auto* o = reinterpret_cast<const Object*>(array);
  // A null array reads as empty, so a test that has to tell the two apart must compare the handle
  // itself.
  return o ? o->bytes : std::vector<uint8_t>{};
}

std::string FakeJni::chars(jbyteArray array) const {
  std::vector<uint8_t> b = bytes(array);
  return std::string(b.begin(), b.end());
}

std::string FakeJni::text(jstring string) const {
  const auto* o = reinterpret_cast<const Object*>(string);
  return o ? std::string(o->bytes.begin(), o->bytes.end()) : std::string();
}

void FakeJni::clearException() {
  pending_ = false;
  pendingClass_.clear();
  pendingMessage_.clear();
  pendingKind_.clear();
  pendingCode_ = -1;
}

const char* FakeJni::member(const std::string& name) {
  members_.push_back(name);
  return members_.back().c_str();
}

void FakeJni::failNth(Fetch kind, int nth) {
  // Restarting the counter makes nth relative to this call: after three earlier fetches,
  // failNth(kind, 1) fails the very next one.
  counts_[static_cast<int>(kind)] = 0;
  failAt_[static_cast<int>(kind)] = nth;
}

int FakeJni::calls(const std::string& name) const {
  auto it = callCounts_.find(name);
  return it == callCounts_.end() ? 0 : it->second;
}

void FakeJni::resetCounts() {
  // Armed failures in failAt_ are kept and count from zero again; loans, violations and a pending
  // exception are untouched.
  for (int& c : counts_) c = 0;
  callCounts_.clear();
  releases_ = 0;
}

FakeJni::Object* FakeJni::object(jobject o, Object::Kind expected, const char* function) {
  auto* obj = reinterpret_cast<Object*>(o);
  if (obj == nullptr) {
    violation(std::string(function) + " on null");
    return nullptr;
  }
  if (obj->kind != expected) {
    violation(std::string(function) + " on a " + kindName(obj->kind));
    return nullptr;
  }
  return obj;
}

void FakeJni::note(const char* function, bool isRelease, bool isCritical) {
  // Counted before the checks, so a forbidden call shows up in calls() as well as in the
  // violations.
  ++callCounts_[function];
  if (pending_ && !isRelease) {
    violation(std::string(function) + " called while " + pendingClass_ + " is pending");
  }
  if (criticalDepth_ > 0 && !isCritical) violation(std::string(function) + " called inside a critical section");
}

void FakeJni::violation(const std::string& what) { violations_.push_back(what); }

bool FakeJni::shouldFail(Fetch kind) {
  const int k = static_cast<int>(kind);
  ++counts_[k];
  if (failAt_[k] == 0 || counts_[k] != failAt_[k]) return false;
  injected_ = true;
  // A VM raises nothing where it has no direct buffer's address to give.
  if (vmRaisesOnFailure && kind != Fetch::BufferAddress) raise("java/lang/OutOfMemoryError", "fake VM out of memory");
  return true;
}

void FakeJni::raise(const std::string& className, const std::string& message, const std::string& kind, int code) {
  if (pending_) violation("a second exception raised over pending " + pendingClass_);
  pending_ = true;
  pendingClass_ = className;
  pendingMessage_ = message;
  pendingKind_ = kind;
  pendingCode_ = code;
}

void* FakeJni::lend(Object* owner, const void* data, size_t bytes, Object::Kind kind) {
  // Always a copy of our own, so that a missing or early release shows (ASan, accounting).
  void* copy = std::malloc(bytes == 0 ? 1 : bytes);
  if (bytes > 0) std::memcpy(copy, data, bytes);
  // The copy's address is the key by which giveBack recognises the loan, which is why an empty
  // array also gets a real one-byte block.
  outstanding_[copy] = Loan{owner, kind, bytes};
  return copy;
}

void FakeJni::giveBack(Object* owner, void* elements, jint mode, Object::Kind kind, const char* function) {
  ++releases_;
  auto it = outstanding_.find(elements);
  if (it == outstanding_.end()) {
    violation(std::string(function) + " of elements that are not on loan (double or foreign release)");
    // An unknown pointer is not freed: it may already have been released or belong to someone
    // else, and freeing it would corrupt the heap before the test could report the violation.
    return;
  }
  if (it->second.owner != owner || it->second.kind != kind) {
    violation(std::string(function) + " with elements of another object");
  }
  const bool critical = std::string(function) == "ReleasePrimitiveArrayCritical";
  // Only a critical release may discard with JNI_ABORT. JNI_COMMIT is flagged for every function,
  // and the loan still ends below.
  if (mode != 0 && !(critical && mode == JNI_ABORT)) {
    violation(std::string(function) + " with mode " + std::to_string(mode));
  }
  if (it->second.bytes == 0 || mode == JNI_ABORT) {
  } else if (kind == Object::ByteArray && it->second.owner) {
    // Writes back to the owner recorded with the loan, not to the one passed in. The length is the
    // one at lending time, so the array must not shrink while it is lent.
    std::memcpy(it->second.owner->bytes.data(), elements, it->second.bytes);
  } else if (kind == Object::CharArray && it->second.owner) {
    std::memcpy(it->second.owner->chars.data(), elements, it->second.bytes);
  }
  std::free(elements);
  // Removing the entry is what makes a second release of the same pointer fail the lookup above.
  outstanding_.erase(it);
}
