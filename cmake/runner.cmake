# The runner: the main module that 'braxel-pack pack --run' packs to start any program (see
# runner/runner.cpp). A DLL of its own beside the launcher templates, not part of any
# launcher; it shares the launcher's command-line quoting and error reporting.
add_library(braxel-runner SHARED
  ${CMAKE_SOURCE_DIR}/runner/runner.cpp ${CMAKE_SOURCE_DIR}/runner/runner.def
  ${CMAKE_SOURCE_DIR}/child/command_line.cpp ${CMAKE_SOURCE_DIR}/platform/bounded_string.cpp
  ${CMAKE_SOURCE_DIR}/platform/fatal_error.cpp ${CMAKE_SOURCE_DIR}/platform/system_function.cpp)
target_include_directories(braxel-runner PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(braxel-runner PRIVATE ${braxel_launcher_definitions})
target_compile_options(braxel-runner PRIVATE ${braxel_launcher_flags})
target_link_options(braxel-runner PRIVATE -static -s -Wl,--no-insert-timestamp)
set_target_properties(braxel-runner PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
install(FILES $<TARGET_FILE:braxel-runner> DESTINATION lib/braxel-onefile/x86_64-w64-mingw32)
