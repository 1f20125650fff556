// The help texts: what 'braxel-pack --help' and each command's --help print.
#include "packer/cli/help_texts.h"

#define BRAXEL_EXIT_CODES \
  "Exit codes: 0 done, 1 input or usage refused (nothing written), 2 system failure.\n"

const char kUsage[] =
    "usage: braxel-pack <command> [options]\n"
    "\n"
    "commands:\n"
    "  write APP_DIR --main NAME -o OUT.bin   write the attached data of an application\n"
    "  link ATTACHED_DATA -o OUT.exe          make a launcher executable that carries ATTACHED_DATA\n"
    "  pack APP_DIR --main NAME -o OUT.exe    both in one step\n"
    "  pack APP_DIR --run PROGRAM -o OUT.exe  the same for an application that is a program\n"
    "  list FILE                              show the file table of a launcher or attached data\n"
    "  verify FILE                            check every rule of the format, decoding everything\n"
    "  extract FILE DIR                       write the files into DIR without running anything\n"
    "\n"
    "Run 'braxel-pack <command> --help' for a command's options, 'braxel-pack --version' for the\n"
    "version. Packing needs no compiler: executables are made from the launcher template that\n"
    "is installed with braxel-pack.\n"
    BRAXEL_EXIT_CODES;

#define BRAXEL_APP_RULES \
  "Every file below APP_DIR is packed under its relative path, '\\' separated, in UTF-16;\n" \
  "the main module comes first, the rest follow ordered by name. Names must extract exactly\n" \
  "on Windows: refused are names that are not valid UTF-8, hold a character Windows names\n" \
  "cannot hold (< > : \" / \\ | ? * or a control character), use a reserved device name (CON,\n" \
  "PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$), end in a dot or a space, differ from\n" \
  "another name only in letter case, have the form of a short 8.3 alias (NAME~1.EXT) beside\n" \
  "a name that may get it, or exceed 4,095 UTF-16 units. Symbolic links inside APP_DIR are\n" \
  "refused unless --links follow (APP_DIR itself may be one); devices, FIFOs, sockets and\n" \
  "unreadable files are refused; --exclude leaves entries out before any of these rules;\n" \
  "empty directories are left out, as the format carries only files.\n" \
  "The main module NAME (relative to APP_DIR) must be a 64-bit x86 DLL with an export at\n" \
  "ordinal 1. Nothing is written when the input is refused; the output is written under a\n" \
  "temporary name beside it and renamed into place when complete. The same input gives\n" \
  "the same bytes.\n"

#define BRAXEL_COMPRESSION_OPTIONS                                                              \
  "  --level N         zstd compression level (default 19)\n"                                    \
  "  --window-log N    the largest zstd window log, 10 to 27 (default 27: the launcher\n"     \
  "                    decodes windows of at most 128 MiB). The frame declares the smallest\n" \
  "                    window that holds all files' bytes, at most 2^N, since the launcher\n"  \
  "                    holds the declared window in memory while it unpacks\n"              \
  "  --threads N       compression threads (default: all cores; the output does not depend\n"  \
  "                    on it)\n"                                                                 \
  "  -q, --quiet       no progress line, only the summary\n"                                  \
  "  --depfile FILE    also write a dependency file for build systems (Make, Ninja, CMake's\n" \
  "                    DEPFILE): the output depends on every file and directory of APP_DIR\n" \
  "  -v, --verbose     also report the compression settings, throughput and the template or\n"  \
  "                    link tools used, on standard error\n"

#define BRAXEL_TREE_OPTIONS                                                                     \
  "  --exclude GLOB    leave out the files and directories (with everything in them) whose\n"   \
  "                    path relative to APP_DIR matches GLOB; repeatable. '/' or '\\' separate,\n" \
  "                    letter case is ignored, '*' and '?' stay within one name, '**' spans\n"  \
  "                    directories ('**/*.pdb' at any depth, 'node_modules/.bin' one directory)\n" \
  "  --links follow|refuse  'refuse' (the default) refuses a symbolic link inside APP_DIR;\n"    \
  "                    'follow' packs what it points to under the link's name, when that lies\n" \
  "                    inside APP_DIR too (a link that leaves APP_DIR, points nowhere or\n"     \
  "                    loops is refused)\n"

#define BRAXEL_OUTPUT_RULES \
  "On a terminal a progress line on standard error shows the bytes read and compressed, the\n" \
  "rate and the time left; otherwise, and with --quiet, only a one-line summary is printed,\n" \
  "on standard output.\n"

#define BRAXEL_LINK_OPTIONS                                                                     \
  "  --linker template|toolchain  how the executable is made: 'template' (the default) copies\n"  \
  "                         the prebuilt launcher template and writes the image itself, without\n" \
  "                         a compiler; 'toolchain' links the launcher library with the mingw-w64\n" \
  "                         cross compiler and compiles resources with windres\n"                \
  "  --subsystem console|windows  the launcher's subsystem: 'console' shares the console it is\n" \
  "                         started from (a command prompt waits for it, output comes in\n"    \
  "                         order), 'windows' has none (default; with --run, the program's)\n" \
  "  --extract-base SPEC    where the launcher makes its extraction directory, in place of\n"     \
  "                         {TEMP}: an absolute path that may use {TEMP}, {HOME} and\n"          \
  "                         {CACHE_DIR} (e.g. '{CACHE_DIR}\\MyApp'); no '..', no trailing\n"    \
  "                         separator, at most 1,023 UTF-16 units. The launcher still makes a\n" \
  "                         new onefile_... directory below it for every run\n"                 \
  "  --cache                unpack the application once, into a per-user cache\n"              \
  "                         (<base>\\<name>\\<content key>, the base {CACHE_DIR} or\n"         \
  "                         --extract-base), and run it from there at every start\n"           \
  "  --cache-name NAME      --cache: the application's folder in the cache (default: the\n"    \
  "                         --product-name, else the output's name without extension)\n"      \
  "  --cache-check listing|contents  --cache: what each start checks of its copy: every\n"    \
  "                         file there with its size ('listing', the default), or every byte\n" \
  "                         too ('contents')\n"                                                 \
  "  --splash IMAGE         a GUI launcher shows IMAGE (PNG or BMP, alpha kept, at most\n"        \
  "                         2048 x 2048 pixels) centred on the cursor's monitor while a start\n" \
  "                         unpacks, once unpacking takes longer than 0.4 s; it goes when the\n" \
  "                         application shows a window, deletes %BRAXEL_SPLASH_FILE%, the run\n"  \
  "                         ends or the timeout passes (docs/splash.md)\n"                     \
  "  --splash-timeout SECONDS  --splash: the longest it shows, 1 to 3600 (default 30)\n"       \
  "  --launcher-dir DIR     the directory with launcher-gui.exe, launcher-console.exe (for the\n" \
  "                         toolchain libbraxel_launcher.a; default: found next to braxel-pack\n" \
  "                         in an install tree, else the build tree)\n"                         \
  "  --cross-compiler PATH  toolchain: the mingw-w64 C++ driver (default: "                      \
  BRAXEL_DEFAULT_CROSS_COMPILER ")\n"                                                           \
  "  --icon FILE            the launcher's icon instead of the default one (or, with --run,\n"  \
  "                         the program's): an .ico file, or an executable or DLL whose first\n" \
  "                         icon group is taken\n"                                               \
  "  --manifest FILE        the application manifest instead of the default one (checked: XML\n" \
  "                         with an assembly root and values Windows accepts)\n"                \
  "  --product-name TEXT    version information shown in the file's properties: ProductName,\n" \
  "  --product-version N.N.N.N  ProductVersion (and FileVersion without --file-version; one to\n" \
  "                         four numbers),\n"                                                    \
  "  --file-version N.N.N.N FileVersion,\n"                                                      \
  "  --company TEXT         CompanyName,\n"                                                       \
  "  --description TEXT     FileDescription,\n"                                                   \
  "  --copyright TEXT       LegalCopyright; without any of these the launcher has no\n"          \
  "                         version information (with --run, the program's, each option\n"      \
  "                         replacing its field). OriginalFilename and InternalName are the\n"  \
  "                         output's name\n"                                                     \
  "  --windres PATH         toolchain: the resource compiler for --icon, --manifest and the\n"   \
  "                         version information (default: x86_64-w64-mingw32-windres beside\n"  \
  "                         the cross compiler)\n"

#define BRAXEL_RUN_OPTIONS                                                                      \
  "  --arg TEXT             with --run: a fixed argument for PROGRAM, passed as one argument\n"  \
  "                         before the caller's (repeatable, in order)\n"                        \
  "  --env NAME=VALUE       with --run: sets NAME for PROGRAM (repeatable; an empty VALUE\n"     \
  "                         removes it); not the launcher's own BRAXEL_ variables\n"            \
  "  --env-prepend NAME=VALUE  with --run: puts VALUE and ';' in front of the caller's NAME\n"   \
  "                         (PATH and other lists; VALUE alone when NAME is unset)\n"           \
  "                         TEXT and VALUE may use {DIR} (the extraction directory), {EXE}\n"   \
  "                         (the executable's full path) and {EXE_DIR} (its directory); '{{'\n" \
  "                         and '}}' stand for a brace. 'list' shows them all\n"

const char kWriteUsage[] =
    "usage: braxel-pack write APP_DIR --main NAME -o OUT.bin [options]\n"
    "\n"
    "Writes the attached data of the application in APP_DIR: header, file table, one zstd\n"
    "frame with every file's contents, padding to a multiple of 8 and the 8-byte trailer.\n"
    "\n" BRAXEL_APP_RULES "\noptions:\n" BRAXEL_COMPRESSION_OPTIONS BRAXEL_TREE_OPTIONS "\n" BRAXEL_OUTPUT_RULES
    "\n" BRAXEL_EXIT_CODES;

const char kLinkUsage[] =
    "usage: braxel-pack link ATTACHED_DATA -o OUT.exe [options]\n"
    "\n"
    "Makes a launcher executable whose attached data are the bytes of ATTACHED_DATA, exactly as\n"
    "given, in its read-only section .braxel, with the icon and application manifest every\n"
    "launcher carries. By default it is made from the launcher template, without a compiler.\n"
    "OUT.exe is written atomically. A one-line summary goes to standard output.\n"
    "\noptions:\n" BRAXEL_LINK_OPTIONS "  -q, --quiet            accepted for symmetry: link shows no progress\n"
    "\n" BRAXEL_EXIT_CODES;

const char kPackUsage[] =
    "usage: braxel-pack pack APP_DIR --main NAME -o OUT.exe [options]\n"
    "       braxel-pack pack APP_DIR --run PROGRAM -o OUT.exe [options]\n"
    "\n"
    "Writes the attached data of the application in APP_DIR and makes a launcher executable\n"
    "that carries it: 'write' and 'link' in one step.\n"
    "\n"
    "With --run PROGRAM (relative to APP_DIR; a 64-bit x86 Windows program) instead of --main,\n"
    "PROGRAM is packed first and the launcher starts it itself from the extraction directory,\n"
    "with the executable's command line after its own first element exactly as typed, its\n"
    "standard handles, current directory and environment; its exit code becomes the\n"
    "executable's. The launcher gets PROGRAM's subsystem, icon and version information unless\n"
    "--subsystem, --icon and the version options say otherwise.\n"
    "\n" BRAXEL_APP_RULES "\noptions:\n" BRAXEL_COMPRESSION_OPTIONS BRAXEL_TREE_OPTIONS BRAXEL_LINK_OPTIONS
    BRAXEL_RUN_OPTIONS "\n"
    BRAXEL_OUTPUT_RULES
    "\n" BRAXEL_EXIT_CODES;

#define BRAXEL_INSPECT_INPUT                                                                     \
  "FILE is a launcher executable made by 'pack' or 'link' (its attached data is found in its\n" \
  "section .braxel, wherever the linker put it) or raw attached data made by 'write'.\n"

#define BRAXEL_INSPECT_EXIT_CODES                                                                   \
  "Exit codes: 0 done, 1 the input is refused (a fault in FILE, named in one line on standard\n"  \
  "error, or a usage error), 2 system failure (an input or output error).\n"

const char kListUsage[] =
    "usage: braxel-pack list FILE\n"
    "\n"
    "Prints the file table: each file's flags, size and name, in extraction order, then the\n"
    "totals: files, bytes, compressed bytes, ratio, the window size that the zstd frame\n"
    "declares and whether it carries a content checksum. Reads the header, the table and the\n"
    "frame header; decodes nothing ('verify' does). The first line says whether an executable\n"
    "carries an Authenticode signature.\n"
    "\n" BRAXEL_INSPECT_INPUT "\n" BRAXEL_INSPECT_EXIT_CODES;

const char kVerifyUsage[] =
    "usage: braxel-pack verify FILE\n"
    "\n"
    "Checks every rule of the attached data and stops at the first fault: where it is found\n"
    "in an executable, the header, every record of the file table (flags 0 to 7, names of 1\n"
    "to 4,095 UTF-16 units inside the table, the record marked last ending the table, no\n"
    "second strings), names that extract on Windows as written and below the extraction\n"
    "directory, one zstd frame with a window of at most 128 MiB (the launcher's limit) that\n"
    "decodes without error to exactly the sum of the file sizes, matches its content checksum\n"
    "(when it carries one) and ends exactly where the stream ends, and the padding and\n"
    "trailer after it; for a signed executable, that its certificate table ends the file and\n"
    "its checksum still matches. Prints a one-line summary when everything holds, saying\n"
    "whether the executable is signed.\n"
    "\n" BRAXEL_INSPECT_INPUT "\n" BRAXEL_INSPECT_EXIT_CODES;

const char kExtractUsage[] =
    "usage: braxel-pack extract FILE DIR\n"
    "\n"
    "Writes the files of FILE below DIR, as the launcher would below its extraction\n"
    "directory, without running anything. DIR is created if missing (its parent must exist).\n"
    "Everything 'verify' checks is checked first, so a faulty FILE writes nothing; names get\n"
    "the checks of 'write', so nothing lands outside DIR. Links inside DIR are never followed:\n"
    "a link where a directory is needed is refused, and a file replaces whatever entry has its\n"
    "name. Each file appears whole, through a temporary file and a rename.\n"
    "\n" BRAXEL_INSPECT_INPUT "\n" BRAXEL_INSPECT_EXIT_CODES;
