/* Writing a main module for Braxel Onefile: the one function a launcher calls.
 *
 * A main module is a 64-bit x86 DLL whose export at ordinal 1 (exported by number, without a
 * name) is its entry point. The launcher's child run loads it from the extraction directory
 * and calls the entry point once, on its main thread:
 *
 *   argc        the number of arguments, at least 1;
 *   argv        the arguments as UTF-16 strings, argv[argc] is NULL. argv[0] is the launcher
 *               executable's full path; the rest are the user's arguments exactly as given;
 *   modulePath  the full path of the main module in the extraction directory; its directory
 *               holds every file of the application. The string stays valid for the life of
 *               the process.
 *
 * The result is the process's exit code, all 32 bits, which the launcher passes on as its own.
 * The BRAXEL_ environment variables name the extraction directory's parts and the
 * executable's directory (docs/environment.md).
 *
 * Usable from C and C++. Define the entry point with BRAXEL_ONEFILE_ENTRY_POINT, which gives it
 * C linkage, so that the name in the module definition file (or the ENTRY of the CMake
 * function braxel_add_main_module) is the function's own:
 *
 *   #include <braxel/onefile.h>
 *   BRAXEL_ONEFILE_ENTRY_POINT(appMain) {
 *     return argc > 1 ? 0 : 1;
 *   }
 */
#ifndef BRAXEL_ONEFILE_H
#define BRAXEL_ONEFILE_H

#include <stdint.h>
#include <wchar.h>
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The type of a main module's entry point. */
typedef int32_t (*BraxelOnefileEntry)(int32_t argc, wchar_t** argv, const wchar_t* modulePath);

#ifdef __cplusplus
}
#define BRAXEL_ONEFILE_LINKAGE extern "C"
#else
#define BRAXEL_ONEFILE_LINKAGE
#endif

/* Declares and begins the definition of the entry point name, of type BraxelOnefileEntry. */
#define BRAXEL_ONEFILE_ENTRY_POINT(name) \
  BRAXEL_ONEFILE_LINKAGE int32_t name(int32_t argc, wchar_t** argv, const wchar_t* modulePath)

/* Hides the splash image of an executable packed with --splash, for an application that is
 * ready before it shows a window of its own (the splash goes by itself when the application's
 * first window appears). The launcher names an empty file in BRAXEL_SPLASH_FILE while a splash
 * may show and takes the splash down once the file is gone; this deletes it. Any program of
 * the run may do the same in its own language. Returns 1 when the file was deleted, 0 when
 * there is no splash (the variable is not set, or the file is gone already). Safe to call
 * from any thread, any number of times. */
static inline int braxelHideSplash(void) {
  wchar_t path[MAX_PATH + 1];
  DWORD length = GetEnvironmentVariableW(L"BRAXEL_SPLASH_FILE", path, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) {
    return 0;
  }
  return DeleteFileW(path) ? 1 : 0;
}

#endif /* BRAXEL_ONEFILE_H */
