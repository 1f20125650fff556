# braxel_add_main_module(<target> SOURCES <files>... ENTRY <function>)
#
# Builds <target>.dll, a main module for Braxel Onefile: a shared library whose export at
# ordinal 1, without a name, is the C-linkage function ENTRY (define it with
# BRAXEL_ONEFILE_ENTRY_POINT from <braxel/onefile.h>, which the target can include). The C and
# C++ runtimes are linked statically, so that the module needs no runtime DLL beside it.
# Needs a mingw-w64 cross build (BraxelOnefile's mingw-w64-x86_64.cmake toolchain file).
#
# Whoever includes this file sets BRAXEL_ONEFILE_INCLUDE_DIR, the directory that holds
# braxel/onefile.h.
function(braxel_add_main_module target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "ENTRY" "SOURCES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "braxel_add_main_module(${target}): unexpected arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_SOURCES OR NOT arg_ENTRY)
    message(FATAL_ERROR "braxel_add_main_module(${target}): SOURCES and ENTRY are required")
  endif()
  if(NOT arg_ENTRY MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "braxel_add_main_module(${target}): ENTRY '${arg_ENTRY}' is not a C function name")
  endif()
  # The module definition file: the entry point at ordinal 1, by number only.
  set(definitions "${CMAKE_CURRENT_BINARY_DIR}/${target}_entry.def")
  file(CONFIGURE OUTPUT "${definitions}" CONTENT "EXPORTS\n  ${arg_ENTRY} @1 NONAME\n")
  add_library(${target} SHARED ${arg_SOURCES} "${definitions}")
  set_target_properties(${target} PROPERTIES PREFIX "")
  target_include_directories(${target} PRIVATE "${BRAXEL_ONEFILE_INCLUDE_DIR}")
  target_compile_definitions(${target} PRIVATE UNICODE _UNICODE)
  target_link_options(${target} PRIVATE -static -static-libgcc $<$<LINK_LANGUAGE:CXX>:-static-libstdc++>)
endfunction()
