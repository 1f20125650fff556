// The field of a launcher image that says which program a 'pack --run' launcher starts and
// how: shared by the launcher, which reads it, and braxel-pack, which writes it into its copy
// of the launcher template (and `list`, which shows it). The field is a marker of
// kProgramFieldMarkerSize bytes (the text below, zero-padded) followed by kProgramFieldCapacity
// UTF-16 units, all zero in a launcher that loads a main module instead (--main).
//
// Its content is a list of records, each a kind unit, text and a 0 unit, ended by a lone 0
// unit; nothing follows but zeroes:
//   'R' the program's name below the extraction directory, '\' separated; always the first
//       record, and the only one of its kind
//   'A' a fixed argument, placed in order before the caller's arguments
//   'E' NAME=VALUE: the variable NAME set to VALUE (an empty VALUE removes it)
//   'P' NAME=VALUE: VALUE put in front of the caller's value of NAME, with ';' between them
//       (VALUE alone when the caller has none)
// Texts of 'A', 'E' and 'P' records may hold the placeholders {DIR} (the directory the
// program's files are in), {EXE} (the executable's full path) and {EXE_DIR} (its directory);
// "{{" and "}}" stand for one brace each. braxel-pack refuses any other brace.
#pragma once

#include <stdint.h>

#define BRAXEL_PROGRAM_FIELD_MARKER "braxel/program-to-run/1"

inline constexpr uint64_t kProgramFieldMarkerSize = 32;
// Units of the records, the final 0 included.
inline constexpr uint64_t kProgramFieldCapacity = 8192;

inline constexpr char16_t kProgramRecord = u'R';
inline constexpr char16_t kArgumentRecord = u'A';
inline constexpr char16_t kSetVariableRecord = u'E';
inline constexpr char16_t kPrependVariableRecord = u'P';

// The separator a 'P' record puts between its value and the caller's, as PATH has it.
inline constexpr char16_t kListSeparator = u';';
