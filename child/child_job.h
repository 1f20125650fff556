// Tying the child's life to the parent's: a job object that the system closes with the
// parent's last handle, whatever ends the parent (a normal end, TerminateProcess, Task
// Manager, a crash), and that then terminates the child too.
#pragma once

#include <windows.h>

// Before the child is created: creates a job that kills its processes when its last handle
// closes and puts this process in it, so that the child is born in the job; there is no
// moment at which a child exists outside it. The handle stays open, never inherited, until
// this process ends. Returns whether this process is in the job. A failure changes nothing
// else: the child then runs as it would without a job (a parent job that forbids nested
// jobs, or a system without jobs).
bool enterChildJob();

// After the child is created, before it runs: lets processes started from inside the job
// leave it silently, so that programs the application starts are not held by it.
void releaseGrandchildrenFromJob();
