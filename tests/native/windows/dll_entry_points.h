// The entry points of the built DLL, for KQ_ENTRY (entry_points.h) in the Windows test build.
// The DLL is loaded with LoadLibrary and each call resolves its entry point with GetProcAddress
// under the exported name the VM would look up: plain on 64 bits, _name@bytes on 32 bits with
// the bytes from src/jni/exports.txt. A missing or misnamed export stops the
// suite; the call goes through the declared JNICALL type, so a wrong convention shows too.
#pragma once

#include "jni/native_methods.h"

using KqDllFunction = void (*)();

// The entry point of `method` (the part after the class in the JNI name).
KqDllFunction kqDllEntry(const char* method);

#define KQ_ENTRY(name) (reinterpret_cast<decltype(&KQ_JNI(name))>(kqDllEntry(#name)))

// The exported name the harness looks up for `method`, and whether the DLL has it.
const char* kqDllExportName(const char* method);
bool kqDllExports(const char* method);

// Control of the DLL's address conversions (its own copies of the process-wide pointers).
void testInstallSystemConversions();  // init, as the VM's caller runs it
void testForceFallbackConversions();  // init on a system whose WS2_32.DLL lacks inet_pton/inet_ntop
void testClearConversions();          // the state before init: the DLL freshly loaded

// What the DLL's init gets from the system, patched into its import table for one call.
enum class InitSystem { Normal, NoAddressConversions, NoWinSockModule, WinSockStartupFails };
// Runs the DLL's init with `system`; returns how often the patched import was reached.
int kqDllInitWith(InitSystem system, JNIEnv* env, jclass cls);
