// The inspecting commands of braxel-pack: list, verify and extract. Each takes its
// arguments after the command name and returns the process's exit code: 0 done, 1 the input
// is refused (a fault in it, or a usage error), 2 a system failure.
#pragma once

#include <string>
#include <vector>

int runList(const std::vector<std::string>& arguments);
int runVerify(const std::vector<std::string>& arguments);
int runExtract(const std::vector<std::string>& arguments);

