// The upper case of one UTF-16 unit of the Basic Multilingual Plane, independent of the user's
// locale, for comparing names the way a case-insensitive Windows file system does.
// unicode_case_linux.cpp and unicode_case_windows.cpp hold the two.
#pragma once

char16_t upperCaseUnit(char16_t unit);
