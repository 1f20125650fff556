# Host tests: the attached-data format, braxel-pack, and end-to-end runs of real launchers
# under Wine. The end-to-end tests need the Windows build tree (BRAXEL_WINDOWS_BUILD_DIR).
find_package(GTest REQUIRED)
include(GoogleTest)

set(BRAXEL_WINE_PREFIX "${CMAKE_BINARY_DIR}/../wineprefix" CACHE PATH "The Wine prefix for tests")
get_filename_component(braxel_wine_prefix "${BRAXEL_WINE_PREFIX}" ABSOLUTE)

file(GLOB braxel_host_support CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_library(braxel_host_test_support STATIC ${braxel_host_support})
target_link_libraries(braxel_host_test_support PUBLIC braxel_pack_lib GTest::gtest)
target_compile_definitions(braxel_host_test_support PUBLIC
  BRAXEL_WINDOWS_BUILD_DIR="${braxel_windows_dir}"
  BRAXEL_WINE_RUN="${CMAKE_SOURCE_DIR}/cmake/wine-run"
  BRAXEL_WINE_PREFIX="${braxel_wine_prefix}"
  BRAXEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  BRAXEL_TEST_WORK_DIR="${CMAKE_BINARY_DIR}/test-work"
  BRAXEL_PACK_EXECUTABLE="$<TARGET_FILE:braxel-pack>"
  BRAXEL_CROSS_COMPILER="${BRAXEL_CROSS_COMPILER}")

# Two test programs. host_wine_tests holds the end-to-end runs of real launchers under Wine,
# listed here by file; host_tests holds every other test in tests/host/: the attached-data
# format, braxel-pack (whose resource tests also start a launcher under Wine) and the
# launcher's imports. Its tests carry the label "sanitized": scripts/test runs them once more
# in the sanitizer tree, so a new test file lands there unless it is listed below.
set(braxel_host_wine_tests
  cleanup_removal_test cleanup_run_test cmake_package_test extraction_failure_test
  extraction_roundtrip_test launch_arguments_test launch_environment_test launch_exit_code_test
  launch_main_module_test launcher_header_test packer_windows_tool_test reliability_environment_test
  reliability_launch_test role_launch_test role_path_spelling_test run_program_test
  extraction_base_test main_module_kit_test launch_loads_test launch_threads_test stale_sweep_safety_test)
list(TRANSFORM braxel_host_wine_tests PREPEND ${CMAKE_SOURCE_DIR}/tests/host/)
list(TRANSFORM braxel_host_wine_tests APPEND .cpp)
file(GLOB braxel_host_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/*_test.cpp)
list(REMOVE_ITEM braxel_host_tests ${braxel_host_wine_tests})

add_executable(host_tests ${braxel_host_tests})
target_link_libraries(host_tests PRIVATE braxel_host_test_support GTest::gtest_main)
add_dependencies(host_tests braxel-pack)
gtest_discover_tests(host_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 LABELS sanitized)

add_executable(host_wine_tests ${braxel_host_wine_tests})
target_link_libraries(host_wine_tests PRIVATE braxel_host_test_support GTest::gtest_main)
add_dependencies(host_wine_tests braxel-pack)
gtest_discover_tests(host_wine_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)

# The release packages, unpacked and used alone: scripts/dist reads the build trees beside the
# Windows one (BUILD/host and BUILD/windows, as scripts/build lays them out).
get_filename_component(braxel_build_root "${braxel_windows_dir}" DIRECTORY)
add_test(NAME release_packages
         COMMAND ${CMAKE_SOURCE_DIR}/tests/release/release_packages_test ${CMAKE_SOURCE_DIR} ${braxel_build_root}
                 ${CMAKE_BINARY_DIR}/test-work/release_packages)
set_tests_properties(release_packages PROPERTIES TIMEOUT 600 ENVIRONMENT "WINEPREFIX=${braxel_wine_prefix}")
