// The machine-dependent part of the JNI declarations for Windows builds, which jni.h includes.
// The JDK on the build host carries only its own platform's version, so cross builds use this
// one: the calling convention the Windows VM calls native methods with, and the sizes of the
// JNI integer types there (int is 32 bits, long long 64, as on both Windows ABIs).
#ifndef KQ_WINDOWS_JNI_MD_H
#define KQ_WINDOWS_JNI_MD_H

#if defined(_WIN64)
#define JNIEXPORT __declspec(dllexport)
#else
// The 32-bit VM looks the methods up as _name@bytes. The compiler's own export form lacks the
// leading underscore, so a module-definition file names the exports there, and nothing is
// exported by attribute (it would add the second, wrong form).
#define JNIEXPORT
#endif
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef int jint;
typedef long long jlong;
typedef signed char jbyte;

#endif
