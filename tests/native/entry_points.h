// How the native tests call an entry point: KQ_ENTRY(Hex2Bytes)(env, cls, array).
// Natively that is the linked function itself. A harness that tests a built DLL defines
// KQ_TEST_THROUGH_DLL and provides dll_entry_points.h, which resolves each entry point by its
// exported name the way the VM does, so that a wrong name or calling convention fails.
#pragma once

#include "jni/native_methods.h"

#if defined(KQ_TEST_THROUGH_DLL)
#include "dll_entry_points.h"
#else
#define KQ_ENTRY(name) KQ_JNI(name)
#endif
