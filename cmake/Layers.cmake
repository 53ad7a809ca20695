# The library in layers, one object library each, every one compiled with the headers of its
# own layer and of the layers below it and no others:
#
#   kq_jni        src/jni/        sees transfer, crypto, platform and jni.h (nothing else does)
#   kq_transfer   src/transfer/   sees crypto and platform
#   kq_crypto     src/crypto/     sees byte_order.h
#   kq_platform   src/platform/   the interface and the address conversions over it
#   kq_platform_side              this system's side (POSIX or Windows); the fuzz targets link
#                                 a fake side instead
#
# Sources include headers by layer ("crypto/aes.h"). A layer's include directory is a folder of
# the build tree holding links to its own source folder (${CMAKE_BINARY_DIR}/layers/crypto/crypto
# -> src/crypto), never src/ itself, so an include of a layer not below fails to compile (the
# layer_* tests check that it does).
#
# Object libraries pass on their include directories, not their objects: a program links every
# layer it uses, for which kq_link_layers(TARGET LAYER) below lists them.

set(KQ_LAYER_ROOTS ${CMAKE_BINARY_DIR}/layers)

# _kq_layer_root(NAME ENTRY...): ${KQ_LAYER_ROOTS}/NAME with a link to src/ENTRY for each entry.
function(_kq_layer_root name)
  file(MAKE_DIRECTORY ${KQ_LAYER_ROOTS}/${name})
  foreach(entry IN LISTS ARGN)
    set(link ${KQ_LAYER_ROOTS}/${name}/${entry})
    file(REMOVE ${link})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${entry} ${link} SYMBOLIC)
  endforeach()
  if(KQ_RELEASE)
    # Debug information names the sources, not the links (cmake/ReleaseBinary.cmake).
    add_compile_options(-ffile-prefix-map=${KQ_LAYER_ROOTS}/${name}=./src)
  endif()
endfunction()
_kq_layer_root(base byte_order.h)
_kq_layer_root(platform platform)
_kq_layer_root(crypto crypto)
_kq_layer_root(transfer transfer)
_kq_layer_root(jni jni)

add_library(kq_base INTERFACE)
target_include_directories(kq_base INTERFACE ${KQ_LAYER_ROOTS}/base)

add_library(kq_platform OBJECT ${CMAKE_SOURCE_DIR}/src/platform/address_conversions.cpp)
target_include_directories(kq_platform PUBLIC ${KQ_LAYER_ROOTS}/platform)

if(WIN32)
  add_library(kq_platform_side OBJECT ${CMAKE_SOURCE_DIR}/src/platform/platform_windows.cpp)
  target_link_libraries(kq_platform_side PUBLIC ws2_32)
else()
  add_library(kq_platform_side OBJECT ${CMAKE_SOURCE_DIR}/src/platform/platform_posix.cpp)
endif()
target_link_libraries(kq_platform_side PUBLIC kq_platform)

file(GLOB KQ_CRYPTO_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/crypto/*.cpp)
add_library(kq_crypto OBJECT ${KQ_CRYPTO_SOURCES} ${KQ_GENERATED_SOURCES})
target_include_directories(kq_crypto PUBLIC ${KQ_LAYER_ROOTS}/crypto)
target_link_libraries(kq_crypto PUBLIC kq_base)

file(GLOB KQ_TRANSFER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/transfer/*.cpp)
add_library(kq_transfer OBJECT ${KQ_TRANSFER_SOURCES})
target_include_directories(kq_transfer PUBLIC ${KQ_LAYER_ROOTS}/transfer ${KQ_LIBRARY_TEXTS_INCLUDE_DIR})
target_link_libraries(kq_transfer PUBLIC kq_crypto kq_platform)

file(GLOB KQ_JNI_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/jni/*.cpp)
add_library(kq_jni OBJECT ${KQ_JNI_SOURCES} ${KQ_EXPORTS_CHECK_SOURCE})
target_include_directories(kq_jni PUBLIC ${KQ_LAYER_ROOTS}/jni ${KQ_JNI_INCLUDE_DIRS})
target_link_libraries(kq_jni PUBLIC kq_transfer)

set(KQ_LAYERS kq_platform kq_platform_side kq_crypto kq_transfer kq_jni)
# The library throws nothing, and nothing may unwind into the VM (cmake/Hardening.cmake).
foreach(layer IN LISTS KQ_LAYERS)
  target_compile_options(${layer} PRIVATE -fno-exceptions)
endforeach()

# kq_link_layers(TARGET LAYER [FAKE_PLATFORM]): TARGET links the objects of LAYER (platform,
# crypto, transfer or jni) and of every layer below it, with this system's platform side unless
# FAKE_PLATFORM is given (TARGET brings a side of its own).
function(kq_link_layers target layer)
  set(below_jni kq_transfer kq_crypto kq_platform)
  set(below_transfer kq_crypto kq_platform)
  set(below_crypto "")
  set(below_platform "")
  if(NOT DEFINED below_${layer})
    message(FATAL_ERROR "kq_link_layers: no layer ${layer}")
  endif()
  set(layers kq_${layer} ${below_${layer}})
  if(NOT "FAKE_PLATFORM" IN_LIST ARGN AND "kq_platform" IN_LIST layers)
    list(APPEND layers kq_platform_side)
  endif()
  target_link_libraries(${target} PRIVATE ${layers})
endfunction()

# kq_layer_tests(): one test per layer and header it may not see. Each builds a one-line
# source in the layer's place (its include directories, through the layer's target) that
# includes a header of a layer not below it, or jni.h, and passes when the compiler does not
# find that header. layer_includes checks what the include directories cannot: that no source
# reaches past them by a relative or absolute path, and that only the platform side includes
# the system's socket, file and thread headers.
function(kq_layer_tests)
  set(probe_dir ${CMAKE_BINARY_DIR}/layer_probes)
  foreach(pair platform:crypto platform:transfer platform:jni platform:jni.h
               crypto:platform crypto:transfer crypto:jni crypto:jni.h
               transfer:jni transfer:jni.h)
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 layer)
    list(GET pair 1 other)
    if(other STREQUAL "jni.h")
      set(header jni.h)
      set(line "#include <jni.h>")
      set(name jni_h)
    else()
      file(GLOB headers RELATIVE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/src/${other}/*.h)
      list(SORT headers)
      list(GET headers 0 header)
      set(line "#include \"${header}\"")
      set(name ${other})
    endif()
    set(probe kq_layer_probe_${layer}_${name})
    file(CONFIGURE OUTPUT ${probe_dir}/${layer}_${name}.cpp CONTENT "${line}\n")
    add_library(${probe} OBJECT EXCLUDE_FROM_ALL ${probe_dir}/${layer}_${name}.cpp)
    target_link_libraries(${probe} PRIVATE kq_${layer})
    string(REPLACE "." "\\." escaped ${header})
    add_test(NAME layer_${layer}_without_${name}
      COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${probe})
    set_tests_properties(layer_${layer}_without_${name} PROPERTIES
      PASS_REGULAR_EXPRESSION "${escaped}: No such file or directory" RESOURCE_LOCK kq_build_tree)
  endforeach()
  add_test(NAME layer_includes
    COMMAND ${CMAKE_COMMAND} -DKQ_SOURCE_DIR=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/LayerIncludes.cmake)
endfunction()
