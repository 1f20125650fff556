// Every help text of braxel-pack, in one place: what 'braxel-pack --help' (or no command at
// all) and each command's --help print. Each ends with the exit codes.
#pragma once

extern const char kUsage[];
extern const char kWriteUsage[];
extern const char kLinkUsage[];
extern const char kPackUsage[];
extern const char kListUsage[];
extern const char kVerifyUsage[];
extern const char kExtractUsage[];
