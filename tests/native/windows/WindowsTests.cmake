# The native suite for a Windows DLL, cross-compiled and run under Wine: the entry points are
# called through the built DLL (KQ_TEST_THROUGH_DLL, dll_entry_points.h); the internal
# functions are linked in as usual. Included from tests/native/CMakeLists.txt with
# KQ_NATIVE_TESTS and KQ_TEST_LIBRARIES set.
# The tests of transfer/sockets/ are not in KQ_NATIVE_TESTS here: their peers stand on POSIX
# sockets. The transfers' behaviour runs in kq_transfer_tests as on Linux; the DLL's own sockets
# in transfer/platform_contract_test.cpp and the round trips against the simulated controller
# (dll_transfer_test.cpp, scripts/lib/test-windows.sh).

# The harness finds the exports by the table cmake/Exports.cmake generates (kq_dll_exports.h).
file(GLOB KQ_DLL_HARNESS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/windows/*.cpp)
add_executable(kq_native_tests ${KQ_NATIVE_TESTS} ${KQ_DLL_HARNESS} fakejni/fake_jni.cpp)
target_include_directories(kq_native_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/windows
  ${CMAKE_BINARY_DIR}/generated)
target_compile_definitions(kq_native_tests PRIVATE KQ_TEST_THROUGH_DLL KQ_DLL_NAME="${KQ_LIBRARY_NAME}.dll")
if(DEFINED KQ_LIBRARY_KEY_HEX_FILE)
  target_compile_definitions(kq_native_tests PRIVATE KQ_LIBRARY_KEY_FILE="${KQ_LIBRARY_KEY_HEX_FILE}")
endif()
target_link_libraries(kq_native_tests PRIVATE ${KQ_TEST_LIBRARIES})
kq_link_layers(kq_native_tests jni)
# Self-contained, and beside the DLL, which LoadLibrary then finds in the program's folder.
target_link_options(kq_native_tests PRIVATE -static)
set_target_properties(kq_native_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(kq_native_tests ${KQ_LIBRARY_NAME})

add_test(NAME native COMMAND ${CMAKE_SOURCE_DIR}/scripts/lib/in-netns.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
  $<TARGET_FILE:kq_native_tests> --gtest_brief=1)
# Quiet Wine, and no offer to install its .NET and HTML engines.
set_tests_properties(native PROPERTIES TIMEOUT 900 ENVIRONMENT "WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
add_test(NAME exports COMMAND ${CMAKE_SOURCE_DIR}/scripts/check/exports.sh $<TARGET_FILE:${KQ_LIBRARY_NAME}>)
if(DEFINED KQ_LIBRARY_KEY_HEX_FILE)
  add_test(NAME library_key_hidden
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/check/key-hidden.sh $<TARGET_FILE:${KQ_LIBRARY_NAME}> ${KQ_LIBRARY_KEY_HEX_FILE})
endif()
