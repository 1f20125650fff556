# The host tools' targets, shared by the host build and the fuzzing build (which instruments
# them): the attached-data format, braxel-pack's library and braxel-pack itself.
include(cmake/zstd_packer.cmake)

set(BRAXEL_WINDOWS_BUILD_DIR "${CMAKE_BINARY_DIR}/../windows" CACHE PATH
    "The Windows build tree, where braxel-pack finds the launcher library by default")
set(BRAXEL_CROSS_COMPILER "x86_64-w64-mingw32-g++-posix" CACHE STRING "The mingw-w64 C++ driver")
get_filename_component(braxel_windows_dir "${BRAXEL_WINDOWS_BUILD_DIR}" ABSOLUTE)

# The attached-data format: the reader the launcher shares and the encoder it does not link.
add_library(braxel_format STATIC ${CMAKE_SOURCE_DIR}/attached/attached_format.cpp
                                 ${CMAKE_SOURCE_DIR}/attached/attached_encoder.cpp
                                 ${CMAKE_SOURCE_DIR}/attached/sha256.cpp)
target_include_directories(braxel_format PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(braxel_format PRIVATE -Wall -Wextra)

# Each platform interface of packer/host/ has a _linux.cpp and a _windows.cpp file; this build takes
# the first (cmake/packer_windows.cmake the second).
file(GLOB_RECURSE braxel_pack_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packer/*.cpp)
list(FILTER braxel_pack_sources EXCLUDE REGEX "/packer/(cli/main|cli/main_linux|.*_windows)\\.cpp$")
add_library(braxel_pack_lib STATIC ${braxel_pack_sources})
target_include_directories(braxel_pack_lib PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(braxel_pack_lib PUBLIC braxel_format braxel_pack_zstd)
target_compile_options(braxel_pack_lib PRIVATE -Wall -Wextra)
target_compile_definitions(braxel_pack_lib PRIVATE
  BRAXEL_DEFAULT_CROSS_COMPILER="${BRAXEL_CROSS_COMPILER}"
  BRAXEL_BUILD_TREE_LAUNCHER_DIR="${braxel_windows_dir}")

add_executable(braxel-pack ${CMAKE_SOURCE_DIR}/packer/cli/main.cpp ${CMAKE_SOURCE_DIR}/packer/cli/main_linux.cpp)
target_link_libraries(braxel-pack PRIVATE braxel_pack_lib)
target_compile_options(braxel-pack PRIVATE -Wall -Wextra)
target_compile_definitions(braxel-pack PRIVATE
  BRAXEL_DEFAULT_CROSS_COMPILER="${BRAXEL_CROSS_COMPILER}" BRAXEL_VERSION="${PROJECT_VERSION}")
