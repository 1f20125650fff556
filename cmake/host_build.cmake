# The host side: braxel-pack and its library, and the tests that run on the build machine
# (including the end-to-end tests that drive launchers under Wine).
include(cmake/host_targets.cmake)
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
              ${CMAKE_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake ${CMAKE_SOURCE_DIR}/cmake/BraxelMainModule.cmake
        DESTINATION lib/cmake/BraxelOnefile)
# The main-module kit: the entry point's header, for braxel_add_main_module.
install(FILES ${CMAKE_SOURCE_DIR}/include/braxel/onefile.h DESTINATION include/braxel)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/cmake/wine-run DESTINATION lib/cmake/BraxelOnefile)

include(cmake/host_tests.cmake)
