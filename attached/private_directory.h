// The extraction directory is created new and private. A directory that already exists is
// never used: in a temporary directory that every user may write to (a service's, for one),
// another user could create it first and plant DLLs that the child would then load.
#pragma once

#include <windows.h>

// Creates path's missing ancestors by the normal directory rules, then path itself with an
// access-control list that grants full access to the current user and SYSTEM only, protected
// from the parent's entries and inherited by everything created below it. Records path as
// existing. When path already exists or cannot be created so, ends with a message on standard
// error and exit code 2.
void createPrivateDirectoryOrAbort(const wchar_t* path);

// Fills descriptor with a DACL that grants full access to the current user and to SYSTEM and
// nothing to anyone else, inherited by every directory and file created below, and protected
// from the parent directory's entries. The DACL lives in static storage, so the descriptor
// stays valid for the rest of the process. Ends with exit code 2 when the user's identity
// cannot be read or the list cannot be built.
void buildPrivateSecurityDescriptorOrAbort(SECURITY_DESCRIPTOR* descriptor);
