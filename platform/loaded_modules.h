// Which of a few DLLs are loaded in this process, found in the loader's own module list.
#pragma once

#include <windows.h>

#include <stdint.h>

// For each of the count names in baseNames, sets modules[i] to a module loaded right now under
// the base name baseNames[i] (its file name without the directory, compared without regard to
// ASCII case), or to null; returns how many it found. Never loads anything, and asks neither the system nor the disk:
// the loader's list is read in this process's memory, under the loader lock, so that a load or
// unload on another thread cannot change it meanwhile. As with GetModuleHandleW, no reference
// is taken.
uint32_t findLoadedModules(const wchar_t* const* baseNames, uint32_t count, HMODULE* modules);
