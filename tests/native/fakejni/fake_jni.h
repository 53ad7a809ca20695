// A fake JNI environment for driving the native methods without a VM. It implements the JNI
// functions the library may use (strings, region copies, critical sections, new arrays, the
// read and write exceptions made with their kind: the lookups, NewObjectA, Throw, ExceptionClear,
// ExceptionOccurred, DeleteLocalRef, a direct buffer's address and capacity, and the
// ControllerTransfer object's callbacks answered by the test),
// records every fetch and release, flags any call but a release made while an exception is
// pending, any call but another critical fetch or release made inside a critical section,
// region copies outside the array (the library copies only within the length it has read)
// and critical releases other than 0 (filled) or JNI_ABORT (only read), and can make the Nth
// allocation or fetch of a kind fail. Any other JNI function (the element fetches among them)
// aborts the test binary.
#pragma once

#include <jni.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class FakeJni {
 public:
  // What can be made to fail. ByteElements and CharElements are the elements of a byte[] or
  // char[] lent in a critical section (GetPrimitiveArrayCritical).
  // BufferAddress is a direct buffer's address (GetDirectBufferAddress: null, nothing raised).
  enum class Fetch { NewByteArray, NewStringUTF, ByteElements, CharElements, StringChars, BufferAddress };

  FakeJni();
  ~FakeJni();
  FakeJni(const FakeJni&) = delete;
  FakeJni& operator=(const FakeJni&) = delete;

  JNIEnv* env() { return &env_; }
  jclass cls() { return reinterpret_cast<jclass>(&classObject_); }

  // Java objects the test hands in.
  jbyteArray byteArray(const std::vector<uint8_t>& bytes);
  jbyteArray byteArray(const std::string& chars);
  jcharArray charArray(const std::vector<jchar>& chars);
  jstring string(const std::string& modifiedUtf8);
  // A direct ByteBuffer of `capacity` bytes, and the ControllerTransfer object whose private
  // methods the library calls back (GetObjectClass, GetMethodID, Call<Boolean|Int>Method).
  jobject directBuffer(size_t capacity);
  std::vector<uint8_t>& bufferBytes(jobject buffer) { return reinterpret_cast<Object*>(buffer)->bytes; }
  jobject transferObject();
  // Answers a call of the object's method `name` (with its signature, as "drainFromNative(I)Z")
  // given its one int or long argument (0 for none): the boolean (0 or 1) or int it returns. It
  // may raise() to stand for an exception that escapes the method. Unset: the call is a
  // violation.
  std::function<jint(const std::string& name, jlong argument)> onCall;

  // Contents of objects (the test's or the library's results).
  std::vector<uint8_t> bytes(jbyteArray array) const;
  std::string chars(jbyteArray array) const;  // the bytes as text
  std::string text(jstring string) const;
  // The array's own bytes, to change as another Java thread would.
  std::vector<uint8_t>& contents(jbyteArray array) { return reinterpret_cast<Object*>(array)->bytes; }

  // Exceptions.
  bool pending() const { return pending_; }
  const std::string& pendingClass() const { return pendingClass_; }
  const std::string& pendingMessage() const { return pendingMessage_; }
  void clearException();
  // Class names FindClass does not find (it then raises NoClassDefFoundError).
  std::set<std::string> missingClasses;
  // The exception made with a constructor of its own (the read and write exceptions' with the
  // kind): its kind's constant and the code; "" and -1 for one raised with ThrowNew.
  const std::string& pendingKind() const { return pendingKind_; }
  int pendingCode() const { return pendingCode_; }
  // Classes whose copy has only the one-argument constructor: looking another up raises
  // NoSuchMethodError. FailureKind constants it lacks (NoSuchFieldError), and whether reading
  // one fails as a class initialisation that throws, or the constructor throws.
  std::set<std::string> messageOnlyClasses;
  std::set<std::string> missingFields;
  bool staticFieldThrows = false;
  bool constructorThrows = false;
  // The exceptions cleared with ExceptionClear, in order.
  std::vector<std::string> cleared;

  // Failure injection: the nth (1-based) fetch of `kind` from now on fails; 0 disarms.
  // A failing fetch leaves the VM's own OutOfMemoryError pending, as a real VM does, unless
  // `vmRaisesOnFailure` is false.
  void failNth(Fetch kind, int nth);
  bool vmRaisesOnFailure = true;
  bool injectedFailureHappened() const { return injected_; }
  int count(Fetch kind) const { return counts_[static_cast<int>(kind)]; }

  // Accounting.
  size_t outstanding() const { return outstanding_.size(); }
  const std::vector<std::string>& violations() const { return violations_; }
  int releases() const { return releases_; }
  // Critical sections open now.
  int criticalDepth() const { return criticalDepth_; }
  // Called inside each critical fetch, after the elements are lent: stands for another Java
  // thread writing to the array meanwhile (a release that writes back what was only read
  // undoes it).
  std::function<void(jarray)> duringCritical;
  int calls(const std::string& name) const;
  // Forgets the fetch counters and the call log, keeping the objects.
  void resetCounts();

  // Internals used by the JNI function table.
  struct Object {
    enum Kind { ByteArray, CharArray, String, Class, Throwable, Constant, DirectBuffer, Instance } kind;
    std::vector<uint8_t> bytes;  // byte array contents, or a string's modified UTF-8
    std::vector<jchar> chars;
    std::string name;  // class name, or a constant's name
    std::string kindName;  // a Throwable's kind constant
    int code = -1;         // a Throwable's code
  };
  static FakeJni* from(JNIEnv* env);
  Object* object(jobject o, Object::Kind expected, const char* function);
  void note(const char* function, bool isRelease = false, bool isCritical = false);
  void violation(const std::string& what);
  bool shouldFail(Fetch kind);
  void raise(const std::string& className, const std::string& message, const std::string& kind = "",
             int code = -1);
  const char* member(const std::string& name);  // a stable pointer for a method or field ID
  Object* newObject(Object::Kind kind);
  void* lend(Object* owner, const void* data, size_t bytes, Object::Kind kind);
  void giveBack(Object* owner, void* elements, jint mode, Object::Kind kind, const char* function);
  void enterCritical() { ++criticalDepth_; }
  void leaveCritical() { --criticalDepth_; }
  bool inCritical() const { return criticalDepth_ > 0; }

 private:
  struct Loan {
    Object* owner;
    Object::Kind kind;
    size_t bytes;
  };
  JNINativeInterface_ table_;
  JNIEnv env_;
  Object classObject_;
  std::deque<Object> objects_;
  std::map<void*, Loan> outstanding_;
  std::vector<std::string> violations_;
  std::map<std::string, int> callCounts_;
  int counts_[6] = {};
  int failAt_[6] = {};
  bool injected_ = false;
  bool pending_ = false;
  std::string pendingClass_, pendingMessage_, pendingKind_;
  int pendingCode_ = -1;
  std::deque<std::string> members_;
  int releases_ = 0;
  int criticalDepth_ = 0;
};

// Asserts that every fetch was released and nothing broke the rules.
#define EXPECT_JNI_CLEAN(fake)                                                        \
  do {                                                                                \
    EXPECT_EQ((fake).outstanding(), 0u) << "fetched but never released";              \
    for (const auto& v_ : (fake).violations()) ADD_FAILURE() << "JNI misuse: " << v_; \
  } while (0)

// Runs `call` once per failure point of `kind`: with the 1st, 2nd, ... fetch of that kind
// failing, until a run in which the failure was never reached. `check` gets the fake after each
// failed run (fresh fake each time) and the index.
template <typename Call, typename Check>
void forEachFailure(FakeJni::Fetch kind, Call call, Check check, int limit = 64) {
  for (int nth = 1; nth <= limit; ++nth) {
    FakeJni fake;
    fake.failNth(kind, nth);
    call(fake);
    if (!fake.injectedFailureHappened()) return;
    check(fake, nth);
  }
}
