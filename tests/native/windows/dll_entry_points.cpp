#include "dll_entry_points.h"

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "fakejni/fake_jni.h"
#include "kq_dll_exports.h"  // generated from src/jni/exports.txt: KQ_DLL_EXPORTS

namespace {

const char JNI_PACKAGE[] = "Java_de_norbix_kqcommon_tools_";

// Set by loadDll and replaced on each reload, so entry points are looked up through it rather than
// cached.
HMODULE dllModule = nullptr;

// For harness faults after which no test result would mean anything: it ends the whole process
// instead of failing one test.
[[noreturn]] void stop(const std::string& why) {
  std::fprintf(stderr, "DLL harness: %s\n", why.c_str());
  std::fflush(stderr);
  std::abort();
}

void loadDll() {
  dllModule = LoadLibraryA(KQ_DLL_NAME);
  if (dllModule == nullptr)
    stop(std::string("cannot load ") + KQ_DLL_NAME + ", error " + std::to_string(GetLastError()));
}

// Loaded and initialised before the tests run, as the VM's caller does.
class DllEnvironment : public ::testing::Environment {
 public:
  // The order matters: init is resolved through dllModule, so the DLL has to be loaded first.
  void SetUp() override {
    loadDll();
    testInstallSystemConversions();
    // The library code linked into the test program, which some tests compare with, as well.
    FakeJni fake;
    KQ_JNI(init)(fake.env(), fake.cls());
    if (fake.pending()) stop("the linked init raised " + fake.pendingMessage());
  }
};
// Registered during static initialisation, before the tests are run. GoogleTest takes ownership
// and deletes the environment, and the variable exists only to make the call happen.
[[maybe_unused]] ::testing::Environment* const dllEnvironment = ::testing::AddGlobalTestEnvironment(new DllEnvironment);

const std::map<std::string, std::string>& exportNames() {
  static const std::map<std::string, std::string> names = [] {
    std::map<std::string, std::string> m;
    for (const auto& e : KQ_DLL_EXPORTS) {
      const std::string name = std::string(JNI_PACKAGE) + e.className + "_" + e.method;
#if defined(_WIN64)
      m[e.method] = name;
#else
      m[e.method] = "_" + name + "@" + std::to_string(e.bytes);
#endif
    }
    return m;
  }();
  return names;
}

// The import-table slot through which the DLL calls `function` of `library`.
void** importSlot(HMODULE module, const char* library, const char* function) {
  // The PE headers store offsets from the load address, so each one is added to base before use.
  auto* base = reinterpret_cast<unsigned char*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return nullptr;
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name != 0; ++d) {
    if (_stricmp(reinterpret_cast<char*>(base + d->Name), library) != 0) continue;
    // Two parallel tables: the first still holds the import names after loading, while the loader
    // has filled the second with addresses. Walking them in step leads from a name to its slot.
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal holds a number here, and following it as a name offset would read a
      // wild address.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<char*>(byName->Name), function) == 0) {
        return reinterpret_cast<void**>(&slots->u1.Function);
      }
    }
  }
  return nullptr;
}

// Replaces one import of the DLL for the life of the guard.
class ImportPatch {
 public:
  // A missing import stops the run, since the test would otherwise go on with the real system
  // function.
  ImportPatch(const char* library, const char* function, void* replacement) {
    slot_ = importSlot(dllModule, library, function);
    if (slot_ == nullptr) stop(std::string("the DLL does not import ") + function);
    write(replacement, &original_);
  }
  ~ImportPatch() { write(original_, nullptr); }
  ImportPatch(const ImportPatch&) = delete;
  ImportPatch& operator=(const ImportPatch&) = delete;

 private:
  void write(void* value, void** previous) {
    DWORD protection = 0;
    // The loader may leave the import table read-only, so the page is made writable for the store
    // and then given back its old protection.
    if (!VirtualProtect(slot_, sizeof(void*), PAGE_READWRITE, &protection)) stop("VirtualProtect failed");
    if (previous != nullptr) *previous = *slot_;
    *slot_ = value;
    // VirtualProtect requires somewhere to put the previous protection, even though it is not
    // needed here.
    VirtualProtect(slot_, sizeof(void*), protection, &protection);
  }
  void** slot_ = nullptr;
  void* original_ = nullptr;
};

// Counts calls that the replacements answer with a failure. Tests use it to confirm that init
// really reached the patched import.
int patchedCalls = 0;

FARPROC WINAPI getProcAddressWithoutConversions(HMODULE module, LPCSTR name) {
  // Names below 64K are ordinals.
  if (reinterpret_cast<uintptr_t>(name) > 0xFFFF &&
      (std::strcmp(name, "inet_pton") == 0 || std::strcmp(name, "inet_ntop") == 0)) {
    ++patchedCalls;
    return nullptr;
  }
  // This call goes through the test program's own import table, which is not patched, so it does
  // not come back here.
  return GetProcAddress(module, name);
}

HMODULE WINAPI loadLibraryFails(LPCSTR) {
  ++patchedCalls;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

int WSAAPI startupFails(WORD, LPWSADATA) {
  ++patchedCalls;
  // WSAStartup reports failure through its return value, so no last error is set.
  return WSASYSNOTREADY;
}

// Copies the bits of a function pointer, because static_cast does not convert one to void*. The
// assertion guards the copy against differing sizes.
template <typename F>
void* asData(F f) {
  void* p;
  static_assert(sizeof p == sizeof f);
  std::memcpy(&p, &f, sizeof p);
  return p;
}

}  // namespace

// The pointer stays valid until the program ends, as it points into the static map.
const char* kqDllExportName(const char* method) {
  auto it = exportNames().find(method);
  if (it == exportNames().end()) stop(std::string("no method ") + method + " in src/jni/exports.txt");
  return it->second.c_str();
}

bool kqDllExports(const char* method) { return GetProcAddress(dllModule, kqDllExportName(method)) != nullptr; }

KqDllFunction kqDllEntry(const char* method) {
  const char* name = kqDllExportName(method);
  FARPROC p = GetProcAddress(dllModule, name);
  if (p == nullptr) stop(std::string("the DLL does not export ") + name);
  return reinterpret_cast<KqDllFunction>(p);
}

// Each patch lives in its own block, so the import is restored before the function returns. The
// harness's own lookup of init is not counted, and Normal returns 0. An exception raised by init
// stays pending in env for the caller to check.
int kqDllInitWith(InitSystem system, JNIEnv* env, jclass cls) {
  patchedCalls = 0;
  switch (system) {
    case InitSystem::Normal:
      KQ_ENTRY(init)(env, cls);
      break;
    case InitSystem::NoAddressConversions: {
      ImportPatch patch("KERNEL32.dll", "GetProcAddress", asData(&getProcAddressWithoutConversions));
      KQ_ENTRY(init)(env, cls);
      break;
    }
    case InitSystem::NoWinSockModule: {
      ImportPatch patch("KERNEL32.dll", "LoadLibraryA", asData(&loadLibraryFails));
      KQ_ENTRY(init)(env, cls);
      break;
    }
    case InitSystem::WinSockStartupFails: {
      ImportPatch patch("WS2_32.dll", "WSAStartup", asData(&startupFails));
      KQ_ENTRY(init)(env, cls);
      break;
    }
  }
  return patchedCalls;
}

namespace {
void initOrStop(InitSystem system) {
  FakeJni fake;
  kqDllInitWith(system, fake.env(), fake.cls());
  if (fake.pending()) stop("init raised " + fake.pendingClass() + ": " + fake.pendingMessage());
}
}  // namespace

void testInstallSystemConversions() { initOrStop(InitSystem::Normal); }

// The import is restored on return, but the fallbacks stay installed in the DLL until another init
// replaces them.
void testForceFallbackConversions() { initOrStop(InitSystem::NoAddressConversions); }

void testClearConversions() {
  // Unloading resets the DLL's data; the next load starts as the VM's first load does.
  if (!FreeLibrary(dllModule)) stop("FreeLibrary failed");
  // FreeLibrary drops just one reference. If another one kept the DLL mapped, its old data would
  // survive the reload below.
  if (GetModuleHandleA(KQ_DLL_NAME) != nullptr) stop("the DLL stayed loaded");
  loadDll();
}
