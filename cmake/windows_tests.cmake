# Windows tests: test programs built with the cross compiler and run by CTest through Wine.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(BRAXEL_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "googletest sources")
add_subdirectory(${BRAXEL_GOOGLETEST_SOURCE_DIR} googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# What the test programs, the main-module fixtures and the tests share: starting a process,
# the hex spelling of text and its UTF-8 form, the report format the host tests read and the
# system's text for an error code.
add_library(braxel_probe_support STATIC ${CMAKE_SOURCE_DIR}/tests/windows/support/probe_support.cpp)
target_include_directories(braxel_probe_support PUBLIC ${CMAKE_SOURCE_DIR})

# Small programs that the tests start as real processes: probes that call one launcher
# operation and end, fixtures for the main module.
file(GLOB braxel_test_programs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/programs/*.cpp)
set(braxel_test_program_targets)
foreach(source ${braxel_test_programs})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE braxel_core braxel_probe_support)
  target_link_options(${name} PRIVATE -municode)
  list(APPEND braxel_test_program_targets ${name})
endforeach()
target_link_libraries(desktop_holder PRIVATE user32)
target_link_libraries(window_probe PRIVATE user32)
target_link_libraries(splash_probe PRIVATE user32 gdi32)

file(GLOB braxel_windows_support CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/support/*.cpp)
list(REMOVE_ITEM braxel_windows_support ${CMAKE_SOURCE_DIR}/tests/windows/support/probe_support.cpp)
file(GLOB braxel_windows_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/*_test.cpp)
# The tests build their attached data with the packer's own encoder, and their zstd frames
# with the frame writer the host tests use too.
add_executable(launcher_tests ${braxel_windows_tests} ${braxel_windows_support}
               ${CMAKE_SOURCE_DIR}/attached/attached_encoder.cpp
               ${CMAKE_SOURCE_DIR}/tests/support/zstd_frame.cpp)
target_link_libraries(launcher_tests PRIVATE braxel_core braxel_probe_support gtest gtest_main)
target_compile_definitions(launcher_tests PRIVATE
  BRAXEL_TEST_PROGRAM_DIR="${CMAKE_BINARY_DIR}")
if(braxel_test_program_targets)
  add_dependencies(launcher_tests ${braxel_test_program_targets})
endif()
gtest_discover_tests(launcher_tests DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)

# Main-module fixtures: tests/windows/fixtures/<name>.cpp with <name>.def becomes <name>.dll,
# a DLL whose .def gives its exports (the entry point at ordinal 1). Tests pack them as the
# first file of an application.
file(GLOB braxel_fixture_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/fixtures/*.cpp)
foreach(source ${braxel_fixture_sources})
  get_filename_component(name ${source} NAME_WE)
  get_filename_component(directory ${source} DIRECTORY)
  add_library(${name} SHARED ${source} ${directory}/${name}.def)
  target_link_libraries(${name} PRIVATE braxel_probe_support)
  set_target_properties(${name} PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fixtures)
  target_compile_definitions(${name} PRIVATE UNICODE _UNICODE __USE_MINGW_ANSI_STDIO=0)
  target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
  add_dependencies(launcher_tests ${name})
endforeach()
# The splash tests' application opens a window of its own.
target_link_libraries(splash_main PRIVATE user32)

# The program that the --run tests pack, once per subsystem: run_probe_console.exe and
# run_probe_gui.exe.
foreach(subsystem console gui)
  set(name run_probe_${subsystem})
  add_executable(${name} ${CMAKE_SOURCE_DIR}/tests/windows/run_programs/run_probe.cpp)
  target_compile_definitions(${name} PRIVATE UNICODE _UNICODE __USE_MINGW_ANSI_STDIO=0)
  if(subsystem STREQUAL "gui")
    target_link_options(${name} PRIVATE -municode -mwindows)
  else()
    target_link_options(${name} PRIVATE -municode -mconsole)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/run_programs)
  add_dependencies(launcher_tests ${name})
endforeach()

# The interpreter of the interpreter-and-script --run tests: run_programs/script_host.exe.
add_executable(script_host ${CMAKE_SOURCE_DIR}/tests/windows/run_programs/script_host.cpp)
target_compile_definitions(script_host PRIVATE UNICODE _UNICODE __USE_MINGW_ANSI_STDIO=0)
target_link_options(script_host PRIVATE -municode -mconsole)
set_target_properties(script_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/run_programs)
add_dependencies(launcher_tests script_host)

# Main modules built with braxel_add_main_module from C and from C++: kit/kit_c.dll and
# kit/kit_cpp.dll.
braxel_add_main_module(kit_c SOURCES ${CMAKE_SOURCE_DIR}/tests/windows/kit/kit_main.c ENTRY kitMainC)
braxel_add_main_module(kit_cpp SOURCES ${CMAKE_SOURCE_DIR}/tests/windows/kit/kit_main.cpp ENTRY kitMainCpp)
foreach(kit kit_c kit_cpp)
  set_target_properties(${kit} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/kit)
  target_compile_definitions(${kit} PRIVATE __USE_MINGW_ANSI_STDIO=0)
  add_dependencies(launcher_tests ${kit})
endforeach()
