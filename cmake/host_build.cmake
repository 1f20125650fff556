# The host side: braxel-pack and its library, and the tests that run on the build machine
# (including the end-to-end tests that drive launchers under Wine).
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)

set(BRAXEL_WINDOWS_BUILD_DIR "${CMAKE_BINARY_DIR}/../windows" CACHE PATH
    "The Windows build tree, where braxel-pack finds the launcher library by default")
set(BRAXEL_CROSS_COMPILER "x86_64-w64-mingw32-g++-posix" CACHE STRING "The mingw-w64 C++ driver")

add_library(braxel_format STATIC ${CMAKE_SOURCE_DIR}/attached/attached_format.cpp)
target_include_directories(braxel_format PUBLIC ${CMAKE_SOURCE_DIR})

file(GLOB braxel_pack_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packer/*.cpp)
list(FILTER braxel_pack_sources EXCLUDE REGEX "/packer/main\\.cpp$")
add_library(braxel_pack_lib STATIC ${braxel_pack_sources})
target_include_directories(braxel_pack_lib PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(braxel_pack_lib PUBLIC braxel_format PkgConfig::ZSTD)
target_compile_options(braxel_pack_lib PRIVATE -Wall -Wextra)
get_filename_component(braxel_windows_dir "${BRAXEL_WINDOWS_BUILD_DIR}" ABSOLUTE)
target_compile_definitions(braxel_pack_lib PRIVATE
  BRAXEL_DEFAULT_CROSS_COMPILER="${BRAXEL_CROSS_COMPILER}"
  BRAXEL_BUILD_TREE_LAUNCHER_DIR="${braxel_windows_dir}")

add_executable(braxel-pack ${CMAKE_SOURCE_DIR}/packer/main.cpp)
target_link_libraries(braxel-pack PRIVATE braxel_pack_lib)
target_compile_definitions(braxel-pack PRIVATE
  BRAXEL_DEFAULT_CROSS_COMPILER="${BRAXEL_CROSS_COMPILER}" BRAXEL_VERSION="${PROJECT_VERSION}")
install(TARGETS braxel-pack RUNTIME DESTINATION bin)

# The CMake package (find_package(BraxelOnefile), braxel_add_onefile) and a toolchain file for
# the application's own cross build. With the Windows tree installed into the same prefix
# (the launcher library), the install tree alone makes packed executables.
include(CMakePackageConfigHelpers)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/BraxelOnefileConfig.cmake.in
  ${CMAKE_BINARY_DIR}/BraxelOnefileConfig.cmake INSTALL_DESTINATION lib/cmake/BraxelOnefile)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/BraxelOnefileConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/BraxelOnefileConfig.cmake ${CMAKE_BINARY_DIR}/BraxelOnefileConfigVersion.cmake
              ${CMAKE_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
        DESTINATION lib/cmake/BraxelOnefile)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/cmake/wine-run DESTINATION lib/cmake/BraxelOnefile)

include(cmake/host_tests.cmake)
