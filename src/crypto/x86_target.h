// The x86 builds' vector code (AES-NI, carry-less multiply, VAES) lives in functions with their
// own target attributes, so the rest of the build stays baseline x86. Internal to crypto/.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#define KQ_X86_VECTORS 1

// The JVM on 32-bit Windows enters native code with the stack aligned to 4 bytes only; the
// 32-bit build realigns it on entry to each vector function, since spilled vector registers
// need 16.
#if defined(__i386__)
#define KQ_REALIGN __attribute__((force_align_arg_pointer))
#else
#define KQ_REALIGN
#endif
#endif
