# The Windows side: the launcher library, the Windows test programs and fixtures.
include(cmake/zstd_windows.cmake)

set(BRAXEL_PACK_EXECUTABLE "" CACHE FILEPATH "braxel-pack from the host build")

# The launcher's own code: plain C++ without exceptions or RTTI, against msvcrt.dll's own
# printf family (libstdc++ would otherwise switch C++ code to mingw's replacement).
set(braxel_launcher_flags -fno-exceptions -fno-rtti -Wall -Wextra -Wno-missing-field-initializers)
set(braxel_launcher_definitions _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE
                                __USE_MINGW_ANSI_STDIO=0)

file(GLOB braxel_launcher_sources CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/launcher/*.cpp ${CMAKE_SOURCE_DIR}/attached/*.cpp
  ${CMAKE_SOURCE_DIR}/spec/*.cpp ${CMAKE_SOURCE_DIR}/child/*.cpp
  ${CMAKE_SOURCE_DIR}/platform/*.cpp)
set(braxel_entry_point ${CMAKE_SOURCE_DIR}/launcher/entry_point.cpp)
list(REMOVE_ITEM braxel_launcher_sources ${braxel_entry_point})
# The attached-data encoder only writes the format: the host tools and the tests link it.
list(FILTER braxel_launcher_sources EXCLUDE REGEX "/attached/attached_encoder\\.cpp$")

# Everything but the entry point, compiled once for both libraries below.
add_library(braxel_launcher_objects OBJECT ${braxel_launcher_sources})
target_include_directories(braxel_launcher_objects PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_definitions(braxel_launcher_objects PUBLIC ${braxel_launcher_definitions})
target_compile_options(braxel_launcher_objects PRIVATE ${braxel_launcher_flags})
target_link_libraries(braxel_launcher_objects PUBLIC braxel_zstd)

# The test programs that call the launcher's operations link these objects as a library.
# (A target that links an object library directly archives its objects; its own users get
# only the usage requirements.)
add_library(braxel_core STATIC)
target_link_libraries(braxel_core PUBLIC braxel_launcher_objects)

# The launcher library that braxel-pack links with a generated object holding the attached
# data: the same objects and the entry point, so a launcher is that object plus this library
# and libbraxel_zstd.a.
add_library(braxel_launcher STATIC ${braxel_entry_point})
target_link_libraries(braxel_launcher PUBLIC braxel_launcher_objects)
target_compile_options(braxel_launcher PRIVATE ${braxel_launcher_flags})
set_target_properties(braxel_launcher PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# Installed where braxel-pack looks next to its own bin/ directory.
install(FILES $<TARGET_FILE:braxel_launcher> ${CMAKE_BINARY_DIR}/libbraxel_zstd.a
        DESTINATION lib/braxel-onefile/x86_64-w64-mingw32)

# The launcher that shows a splash (--splash): every launcher source again, with the splash's
# window thread (splash/) and BRAXEL_SPLASH_LAUNCHER, which turns on the run sequence's calls
# into it (splash/splash_events.h). The launchers above stay exactly as they were.
file(GLOB braxel_splash_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/splash/*.cpp)
add_library(braxel_launcher_splash STATIC ${braxel_launcher_sources} ${braxel_splash_sources} ${braxel_entry_point})
target_include_directories(braxel_launcher_splash PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_definitions(braxel_launcher_splash PUBLIC ${braxel_launcher_definitions} BRAXEL_SPLASH_LAUNCHER=1)
target_compile_options(braxel_launcher_splash PRIVATE ${braxel_launcher_flags})
target_link_libraries(braxel_launcher_splash PUBLIC braxel_zstd)

include(cmake/launcher_template.cmake)

# The icon and manifest every launcher carries, copied to resources/ beside the launcher
# template and library: braxel-pack writes them into executables made from the template. For
# --linker toolchain they are also compiled once into braxel_resources.o, which braxel-pack
# links into each launcher, and the script in resources/ serves the launchers that get an
# icon, manifest or version information of their own (compiled at link time).
find_program(BRAXEL_WINDRES NAMES ${BRAXEL_MINGW_PREFIX}-windres REQUIRED)
set(braxel_resource_copies "")
foreach(name launcher.rc braxel.ico braxel.manifest)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/resources/${name}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/resources/${name} ${CMAKE_BINARY_DIR}/resources/${name}
    DEPENDS ${CMAKE_SOURCE_DIR}/resources/${name})
  list(APPEND braxel_resource_copies ${CMAKE_BINARY_DIR}/resources/${name})
endforeach()
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/braxel_resources.o
  COMMAND ${BRAXEL_WINDRES} -i launcher.rc -o ${CMAKE_BINARY_DIR}/braxel_resources.o
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/resources
  DEPENDS ${braxel_resource_copies})
add_custom_target(braxel_resources ALL DEPENDS ${CMAKE_BINARY_DIR}/braxel_resources.o)
install(FILES ${CMAKE_BINARY_DIR}/braxel_resources.o DESTINATION lib/braxel-onefile/x86_64-w64-mingw32)
install(FILES ${braxel_resource_copies} DESTINATION lib/braxel-onefile/x86_64-w64-mingw32/resources)

# Every Windows program links its runtime statically: a launcher imports system DLLs only.
add_link_options(-static -static-libgcc -static-libstdc++)

# The main-module kit (braxel_add_main_module), as the installed package provides it; the
# demo application and the kit's tests use it.
set(BRAXEL_ONEFILE_INCLUDE_DIR ${CMAKE_SOURCE_DIR}/include)
include(cmake/BraxelMainModule.cmake)

include(cmake/windows_tests.cmake)

# The demo application, assembled ready for braxel-pack pack.
add_subdirectory(examples)

# braxel-pack.exe, after the link options above (static).
include(cmake/packer_windows.cmake)
