// Tying the child's life to the parent's: a job object that the system closes with the
// parent's last handle, whatever ends the parent (a normal end, TerminateProcess, Task
// Manager, a crash), and that then terminates the child too.
#pragma once

#include <windows.h>

// Creates a job that kills its processes when its last handle closes and lets processes
// they start leave it silently (so programs the application starts are not held by it),
// then puts process in it. The handle stays open, never inherited, until this process ends.
// Returns whether process is in the job. A failure changes nothing else: the child then
// runs as it would without a job (a parent job that forbids nested jobs or breakaway, or a
// system without jobs).
bool placeChildInJob(HANDLE process);
