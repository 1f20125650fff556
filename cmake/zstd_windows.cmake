# zstd's decoder for the launcher, built from zstd's own lib/ sources by the cross compiler.
# BRAXEL_ZSTD_SOURCE_DIR names a zstd source tree (scripts/setup fetches a pinned, checked
# release); BRAXEL_USE_INSTALLED_ZSTD takes an installed zstd for the target instead.
option(BRAXEL_USE_INSTALLED_ZSTD "Use a zstd library installed for the target" OFF)
set(BRAXEL_ZSTD_SOURCE_DIR "${CMAKE_SOURCE_DIR}/build/third_party/zstd" CACHE PATH "zstd source tree")

if(BRAXEL_USE_INSTALLED_ZSTD)
  find_path(BRAXEL_ZSTD_INCLUDE_DIR zstd.h REQUIRED)
  find_library(BRAXEL_ZSTD_LIBRARY NAMES libzstd.a zstd REQUIRED)
  # Re-exported under our own name so that braxel-pack links every launcher the same way.
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/libbraxel_zstd.a
    COMMAND ${CMAKE_COMMAND} -E copy ${BRAXEL_ZSTD_LIBRARY} ${CMAKE_BINARY_DIR}/libbraxel_zstd.a
    DEPENDS ${BRAXEL_ZSTD_LIBRARY})
  add_custom_target(braxel_zstd_copy ALL DEPENDS ${CMAKE_BINARY_DIR}/libbraxel_zstd.a)
  add_library(braxel_zstd STATIC IMPORTED GLOBAL)
  set_target_properties(braxel_zstd PROPERTIES
    IMPORTED_LOCATION ${CMAKE_BINARY_DIR}/libbraxel_zstd.a
    INTERFACE_INCLUDE_DIRECTORIES ${BRAXEL_ZSTD_INCLUDE_DIR})
  add_dependencies(braxel_zstd braxel_zstd_copy)
else()
  set(zstd_lib "${BRAXEL_ZSTD_SOURCE_DIR}/lib")
  if(NOT EXISTS "${zstd_lib}/zstd.h")
    message(FATAL_ERROR "No zstd sources at ${BRAXEL_ZSTD_SOURCE_DIR}; run scripts/setup, "
                        "set BRAXEL_ZSTD_SOURCE_DIR, or set BRAXEL_USE_INSTALLED_ZSTD=ON")
  endif()
  enable_language(ASM)
  file(GLOB zstd_sources ${zstd_lib}/common/*.c ${zstd_lib}/decompress/*.c
                         ${zstd_lib}/decompress/*.S)
  add_library(braxel_zstd STATIC ${zstd_sources})
  target_include_directories(braxel_zstd SYSTEM PUBLIC ${zstd_lib})
  # The launcher only decodes, with one thread and without the legacy formats.
  target_compile_definitions(braxel_zstd PRIVATE ZSTD_MULTITHREAD=0 ZSTD_LEGACY_SUPPORT=0
                                                 XXH_NAMESPACE=ZSTD_ ZSTD_DISABLE_DEPRECATE_WARNINGS)
  target_compile_options(braxel_zstd PRIVATE -O3 -w)
  set_target_properties(braxel_zstd PROPERTIES OUTPUT_NAME braxel_zstd
                                               ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
