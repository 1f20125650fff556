// A small interpreter for the --run tests of an interpreter-and-script application
// (script_host.exe): argv[1] names a script, whose lines it carries out in order:
//   args           writes each of its own arguments after the script's name on a line of its own
//   data NAME      writes the content of the file NAME in the directory SCRIPT_HOST_DATA names
//   path           writes PATH on a line
//   exit N         ends with exit code N
// Anything else is written back as "unknown: LINE". A script that cannot be read ends it with 9.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 8;
  FILE* script = _wfopen(argv[1], L"rb");
  if (script == nullptr) return 9;
  char line[4096];
  while (fgets(line, sizeof line, script) != nullptr) {
    line[strcspn(line, "\r\n")] = '\0';
    if (strcmp(line, "args") == 0) {
      for (int i = 2; i < argc; i++) printf("%ls\n", argv[i]);
    } else if (strncmp(line, "data ", 5) == 0) {
      const wchar_t* directory = _wgetenv(L"SCRIPT_HOST_DATA");
      std::wstring path = std::wstring(directory ? directory : L"") + L"\\";
      for (const char* c = line + 5; *c; c++) path += static_cast<wchar_t>(*c);
      FILE* data = _wfopen(path.c_str(), L"rb");
      if (data == nullptr) {
        printf("no data: %ls\n", path.c_str());
        continue;
      }
      char buffer[4096];
      size_t got = fread(buffer, 1, sizeof buffer, data);
      fwrite(buffer, 1, got, stdout);
      fclose(data);
    } else if (strcmp(line, "path") == 0) {
      const wchar_t* path = _wgetenv(L"PATH");
      printf("%ls\n", path ? path : L"");
    } else if (strncmp(line, "exit ", 5) == 0) {
      fflush(stdout);
      return atoi(line + 5);
    } else {
      printf("unknown: %s\n", line);
    }
  }
  return 0;
}
