// The making commands of braxel-pack: write (the attached data), link (an executable around
// attached data) and pack (both in one step). Each takes its arguments after the command name
// and returns the process's exit code: 0 done, 1 the input or usage refused (nothing
// written), 2 a system failure. program is argv[0], for finding the launcher template.
#pragma once

#include <string>
#include <vector>

int runWrite(const std::vector<std::string>& arguments);
int runLink(const char* program, const std::vector<std::string>& arguments);
int runPack(const char* program, const std::vector<std::string>& arguments);
