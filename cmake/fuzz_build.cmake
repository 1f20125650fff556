# The fuzzing build: the host tools' attached-data reading built with clang's libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets in fuzz/, and a short
# bounded run of each as a test (scripts/fuzz runs them longer). Configured by scripts/build
# with clang into build/fuzz:
#   cmake -S . -B build/fuzz -DBRAXEL_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "the fuzzing build needs clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++")
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)

set(BRAXEL_WINDOWS_BUILD_DIR "${CMAKE_BINARY_DIR}/../windows" CACHE PATH
    "The Windows build tree, whose launcher library the seed corpus's executable is linked with")
set(BRAXEL_CROSS_COMPILER "x86_64-w64-mingw32-g++-posix" CACHE STRING "The mingw-w64 C++ driver")
set(BRAXEL_FUZZ_SECONDS 25 CACHE STRING "How long the test suite runs each fuzzer")
get_filename_component(braxel_windows_dir "${BRAXEL_WINDOWS_BUILD_DIR}" ABSOLUTE)

# Every object of the fuzzing build is instrumented; the fuzzers alone link libFuzzer's main.
set(braxel_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_compile_options(-g -O1 ${braxel_sanitizers} -fsanitize=fuzzer-no-link)
add_link_options(${braxel_sanitizers})

add_library(braxel_format STATIC ${CMAKE_SOURCE_DIR}/attached/attached_format.cpp)
target_include_directories(braxel_format PUBLIC ${CMAKE_SOURCE_DIR})

file(GLOB braxel_pack_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packer/*.cpp)
list(FILTER braxel_pack_sources EXCLUDE REGEX "/packer/main\\.cpp$")
add_library(braxel_pack_lib STATIC ${braxel_pack_sources})
target_include_directories(braxel_pack_lib PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(braxel_pack_lib PUBLIC braxel_format PkgConfig::ZSTD)
target_compile_definitions(braxel_pack_lib PRIVATE
  BRAXEL_DEFAULT_CROSS_COMPILER="${BRAXEL_CROSS_COMPILER}"
  BRAXEL_BUILD_TREE_LAUNCHER_DIR="${braxel_windows_dir}")

# braxel-pack itself, sanitized too, makes the seed corpus.
add_executable(braxel-pack ${CMAKE_SOURCE_DIR}/packer/main.cpp)
target_link_libraries(braxel-pack PRIVATE braxel_pack_lib)
target_compile_definitions(braxel-pack PRIVATE BRAXEL_DEFAULT_CROSS_COMPILER="${BRAXEL_CROSS_COMPILER}"
                           BRAXEL_VERSION="${PROJECT_VERSION}")

add_library(braxel_fuzz_support STATIC ${CMAKE_SOURCE_DIR}/fuzz/extract_check.cpp)
target_link_libraries(braxel_fuzz_support PUBLIC braxel_pack_lib)

set(braxel_corpus ${CMAKE_BINARY_DIR}/seed-corpus)
add_test(NAME fuzz_seed_corpus
         COMMAND ${CMAKE_SOURCE_DIR}/fuzz/make_seed_corpus $<TARGET_FILE:braxel-pack> ${braxel_windows_dir}
                 ${braxel_corpus})
set_tests_properties(fuzz_seed_corpus PROPERTIES FIXTURES_SETUP braxel_seed_corpus TIMEOUT 300)

file(GLOB braxel_fuzzers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzzer.cpp)
foreach(source ${braxel_fuzzers})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE braxel_fuzz_support)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  # Each run starts from the seeds in a fresh corpus directory, so that runs do not build on
  # each other's findings; crashes are kept in artifacts/.
  add_test(NAME ${name}
           COMMAND ${CMAKE_SOURCE_DIR}/fuzz/run_fuzzer $<TARGET_FILE:${name}> ${braxel_corpus}/${name}
                   ${CMAKE_BINARY_DIR}/runs/${name} ${BRAXEL_FUZZ_SECONDS})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED braxel_seed_corpus
                       TIMEOUT 600 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
endforeach()
