# zstd for the packing tools (braxel-pack on Linux and braxel-pack.exe), compiled from the same
# pinned sources as the launcher's decoder instead of taken from the host: the compressed bytes
# may change between zstd releases, and an application packed on any host must give the same
# executable. BRAXEL_ZSTD_SOURCE_DIR names the zstd source tree (scripts/setup fetches a pinned,
# checked release).
set(BRAXEL_ZSTD_SOURCE_DIR "${CMAKE_SOURCE_DIR}/build/third_party/zstd" CACHE PATH "zstd source tree")

set(braxel_zstd_lib "${BRAXEL_ZSTD_SOURCE_DIR}/lib")
if(NOT EXISTS "${braxel_zstd_lib}/zstd.h")
  message(FATAL_ERROR "No zstd sources at ${BRAXEL_ZSTD_SOURCE_DIR}; run scripts/setup or set "
                      "BRAXEL_ZSTD_SOURCE_DIR")
endif()

enable_language(ASM)
file(GLOB braxel_pack_zstd_sources ${braxel_zstd_lib}/common/*.c ${braxel_zstd_lib}/compress/*.c
                                   ${braxel_zstd_lib}/decompress/*.c ${braxel_zstd_lib}/decompress/*.S)
add_library(braxel_pack_zstd STATIC ${braxel_pack_zstd_sources})
target_include_directories(braxel_pack_zstd SYSTEM PUBLIC ${braxel_zstd_lib})
# braxel-pack compresses with worker threads (zstd's output does not depend on their number)
# and reads only what it wrote, so no legacy formats.
target_compile_definitions(braxel_pack_zstd PRIVATE ZSTD_MULTITHREAD=1 ZSTD_LEGACY_SUPPORT=0
                                                    XXH_NAMESPACE=ZSTD_ ZSTD_DISABLE_DEPRECATE_WARNINGS)
target_compile_options(braxel_pack_zstd PRIVATE -O3 -w)
find_package(Threads REQUIRED)
target_link_libraries(braxel_pack_zstd PUBLIC Threads::Threads)
