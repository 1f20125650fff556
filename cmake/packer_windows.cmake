# braxel-pack.exe: the packing tool for Windows, from the same sources as the Linux one with the
# _windows.cpp file of each platform interface in packer/ in place of the _linux.cpp one, and
# zstd from the same pinned sources, so that both write the same bytes. Linked statically: it
# needs only the system's DLLs. Its launcher template and library are the ones beside it (the
# build tree) or in ../lib/braxel-onefile/x86_64-w64-mingw32 (an unpacked release).
include(cmake/zstd_packer.cmake)

file(GLOB_RECURSE braxel_pack_windows_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packer/*.cpp)
list(FILTER braxel_pack_windows_sources EXCLUDE REGEX "/packer/.*_linux\\.cpp$")
# The launcher's command-line quoting (child/command_line.cpp) quotes the programs it runs, so
# that the two can never disagree; it brings its checked buffer writes and their abnormal end,
# which braxel-pack's buffer sizing never reaches.
add_executable(braxel-pack ${braxel_pack_windows_sources} ${CMAKE_SOURCE_DIR}/attached/attached_format.cpp
                           ${CMAKE_SOURCE_DIR}/attached/attached_encoder.cpp ${CMAKE_SOURCE_DIR}/child/command_line.cpp
                           ${CMAKE_SOURCE_DIR}/platform/bounded_string.cpp ${CMAKE_SOURCE_DIR}/platform/fatal_error.cpp
                           ${CMAKE_SOURCE_DIR}/attached/sha256.cpp)
target_include_directories(braxel-pack PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(braxel-pack PRIVATE braxel_pack_zstd)
target_compile_options(braxel-pack PRIVATE -Wall -Wextra)
target_compile_definitions(braxel-pack PRIVATE _WIN32_WINNT=0x0A00 WINVER=0x0A00
  BRAXEL_DEFAULT_CROSS_COMPILER="x86_64-w64-mingw32-g++" BRAXEL_BUILD_TREE_LAUNCHER_DIR=""
  BRAXEL_VERSION="${PROJECT_VERSION}")
# wmain: the command line arrives in UTF-16, whatever the code page.
target_link_options(braxel-pack PRIVATE -municode)
install(TARGETS braxel-pack RUNTIME DESTINATION bin)
