# The launcher templates: the launcher linked once, over an empty placeholder for the attached
# data, into an executable that braxel-pack copies and completes for every application (its
# ".braxel" section, its resources) without a compiler or linker. The link is the one
# braxel-pack's toolchain path makes, plus a linker script that puts ".braxel" behind every
# other section the code addresses. Two templates differ only in the subsystem: launcher-gui.exe
# (no console of its own) and launcher-console.exe (shares the console it is started from, so
# that a command prompt waits for it and its output comes in order).
set(braxel_template_script ${CMAKE_SOURCE_DIR}/launcher/template/launcher_template.ld)
# A third, launcher-gui-splash.exe, is the GUI launcher with the splash (braxel_launcher_splash).
foreach(subsystem gui console gui-splash)
  set(name launcher-${subsystem})
  if(subsystem STREQUAL "console")
    set(subsystem_flag -mconsole)
  else()
    set(subsystem_flag -mwindows)
  endif()
  add_executable(${name} ${CMAKE_SOURCE_DIR}/launcher/template/attached_placeholder.cpp)
  if(subsystem STREQUAL "gui-splash")
    target_link_libraries(${name} PRIVATE braxel_launcher_splash)
  else()
    target_link_libraries(${name} PRIVATE braxel_launcher)
  endif()
  # No resources: braxel-pack writes the resource section of every executable itself.
  # Sections start at page boundaries in the file as well as in memory (see
  # packer/executable/toolchain_link.cpp).
  target_link_options(${name} PRIVATE -municode ${subsystem_flag} -static -s -Wl,--no-insert-timestamp
                      -Wl,--file-alignment=0x1000 -Wl,-T,${braxel_template_script})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
                        LINK_DEPENDS ${braxel_template_script})
  # Beside the launcher library, where braxel-pack looks for both.
  install(PROGRAMS $<TARGET_FILE:${name}> DESTINATION lib/braxel-onefile/x86_64-w64-mingw32)
endforeach()
