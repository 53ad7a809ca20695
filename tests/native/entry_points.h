// How the native tests call an entry point: KQ_ENTRY(Hex2Bytes)(env, cls, array).
// Natively that is the linked function itself. A harness that tests a built DLL defines
// KQ_TEST_THROUGH_DLL and provides dll_entry_points.h, which resolves each entry point by its
// exported name the way the VM does, so that a wrong name or calling convention fails.
//
// The address conversions that the entry points use are set through the test* functions
// below, so that a DLL harness sets the DLL's own copies rather than the test binary's.
#pragma once

#include "jni/native_methods.h"

#if defined(KQ_TEST_THROUGH_DLL)
#include "dll_entry_points.h"
#else
#include "platform/address_conversions.h"

#define KQ_ENTRY(name) KQ_JNI(name)

// init's own choice of conversions.
inline void testInstallSystemConversions() { installAddressConversions(); }
// The fallbacks, as init installs them where the system lacks inet_pton and inet_ntop.
inline void testForceFallbackConversions() {
  installAddressConversions();
  inetPtonFn = &fallbackInetPton;
  inetNtopFn = &fallbackInetNtop;
}
// The state before init: no conversions.
inline void testClearConversions() {
  inetPtonFn = nullptr;
  inetNtopFn = nullptr;
}
#endif
