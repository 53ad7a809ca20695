# The Windows DLL: no "lib" prefix, the compiler's run-time linked in (the DLL needs only
# system DLLs), WinSock (kq_platform_side), and on 32 bits the export table from the
# module-definition file that cmake/Exports.cmake writes from src/jni/exports.txt.
set_target_properties(${KQ_LIBRARY_NAME} PROPERTIES PREFIX "" IMPORT_PREFIX "")
target_link_options(${KQ_LIBRARY_NAME} PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--no-undefined)
if(KQ_EXPORTS_DEF)
  # stdcall entry points are exported as the 32-bit VM looks them up: _Java_...@bytes.
  target_sources(${KQ_LIBRARY_NAME} PRIVATE ${KQ_EXPORTS_DEF})
endif()
