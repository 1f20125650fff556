/* A main module in C, built with braxel_add_main_module: prints what it received and returns
 * the number of arguments after the first as its exit code. */
#include <stdio.h>
#include <wchar.h>

#include <braxel/onefile.h>

BRAXEL_ONEFILE_ENTRY_POINT(kitMainC) {
  const wchar_t* name = wcsrchr(modulePath, L'\\');
  printf("C module %ls, last argument %ls\n", name ? name + 1 : modulePath, argv[argc - 1]);
  return argc - 1;
}
