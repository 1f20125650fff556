# Host tests: the attached-data format, braxel-pack, and end-to-end runs of real launchers
# under Wine. The end-to-end tests need the Windows build tree (BRAXEL_WINDOWS_BUILD_DIR).
find_package(GTest REQUIRED)
# zlib writes the PNG files of the splash tests (braxel-pack inflates them with its own code).
find_package(ZLIB REQUIRED)
include(GoogleTest)

set(BRAXEL_WINE_PREFIX "${CMAKE_BINARY_DIR}/../wineprefix" CACHE PATH "The Wine prefix for tests")
get_filename_component(braxel_wine_prefix "${BRAXEL_WINE_PREFIX}" ABSOLUTE)
# node.exe of Node.js for Windows (scripts/setup fetches it), for the Node.js --run test; that
# test is skipped without it.
set(BRAXEL_NODE_EXE "" CACHE FILEPATH "node.exe of Node.js for Windows")

file(GLOB braxel_host_support CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_library(braxel_host_test_support STATIC ${braxel_host_support})
target_link_libraries(braxel_host_test_support PUBLIC braxel_pack_lib GTest::gtest ZLIB::ZLIB)
target_compile_definitions(braxel_host_test_support PUBLIC
  BRAXEL_WINDOWS_BUILD_DIR="${braxel_windows_dir}"
  BRAXEL_WINE_RUN="${CMAKE_SOURCE_DIR}/cmake/wine-run"
  BRAXEL_WINE_PREFIX="${braxel_wine_prefix}"
  BRAXEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  BRAXEL_TEST_WORK_DIR="${CMAKE_BINARY_DIR}/test-work"
  BRAXEL_PACK_EXECUTABLE="$<TARGET_FILE:braxel-pack>"
  BRAXEL_CROSS_COMPILER="${BRAXEL_CROSS_COMPILER}"
  BRAXEL_NODE_EXE="${BRAXEL_NODE_EXE}")

# Two test programs, one per folder. host_wine_tests is tests/host/wine/: every host test whose
# subject is what Windows code does under Wine (a launcher end to end, braxel-pack.exe, the
# installed package's executable). host_tests is the rest of tests/host/: the attached-data
# format, braxel-pack and its modules, the launcher's imports. Its tests carry the label
# "sanitized": scripts/test runs them once more in the sanitizer tree, which sees braxel-pack
# but not the Windows code. (A few braxel-pack tests start their output under Wine once, to show
# that it runs; their subject is braxel-pack, so they stay in host_tests.)
file(GLOB braxel_host_wine_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/wine/*_test.cpp)
file(GLOB braxel_host_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/*_test.cpp)

add_executable(host_tests ${braxel_host_tests})
# name_analysis_test checks the launcher's own analysis of a table's names (pure code, no
# Windows type), compiled here from the launcher's source.
target_sources(host_tests PRIVATE ${CMAKE_SOURCE_DIR}/attached/name_analysis.cpp)
target_link_libraries(host_tests PRIVATE braxel_host_test_support GTest::gtest_main)
add_dependencies(host_tests braxel-pack)
gtest_discover_tests(host_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 LABELS sanitized)

add_executable(host_wine_tests ${braxel_host_wine_tests})
target_link_libraries(host_wine_tests PRIVATE braxel_host_test_support GTest::gtest_main)
add_dependencies(host_wine_tests braxel-pack)
# The splash tests share the Wine prefix of their virtual display (build/wineprefix-splash),
# whose wineserver each test process starts afresh for its own display: one at a time.
gtest_discover_tests(host_wine_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "-SplashWindowTest.*" PROPERTIES TIMEOUT 600)
gtest_discover_tests(host_wine_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "SplashWindowTest.*"
                     PROPERTIES TIMEOUT 600 RESOURCE_LOCK wineprefix_splash)

# The release packages, unpacked and used alone: scripts/dist reads the build trees beside the
# Windows one (BUILD/host and BUILD/windows, as scripts/build lays them out).
get_filename_component(braxel_build_root "${braxel_windows_dir}" DIRECTORY)
add_test(NAME release_packages
         COMMAND ${CMAKE_SOURCE_DIR}/tests/release/release_packages_test ${CMAKE_SOURCE_DIR} ${braxel_build_root}
                 ${CMAKE_BINARY_DIR}/test-work/release_packages)
set_tests_properties(release_packages PROPERTIES TIMEOUT 600 ENVIRONMENT "WINEPREFIX=${braxel_wine_prefix}")
