// What the _windows.cpp files of packer/ share: UTF-8 and UTF-16 at the edges of the Win32
// calls, paths in their long form, the system's words for an error, and the Win32 handle
// behind a C runtime descriptor (UniqueFd holds descriptors on every host). Only Win32-specific
// code; nothing on Linux includes it.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "packer/host/unique_handle.h"

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);

// path made absolute and normalised, in the \\?\ form that lifts MAX_PATH (up to the long-path
// limit of 32,767 units).
std::wstring longPath(const std::filesystem::path& path);
// The path of a directory opened through rememberPath's caller, in the \\?\ form, else as the
// system tells it; empty when neither can.
std::wstring pathOfDescriptor(int fd);
// Notes the path fd was opened by (a directory opened to walk or list it cannot be renamed
// meanwhile: it is held without FILE_SHARE_DELETE). Wine 8 cannot tell the path of a handle
// beyond MAX_PATH (GetFinalPathNameByHandleW gives ERROR_MORE_DATA), so the openers remember it.
void rememberPath(int fd, const std::wstring& path);
// Forgets the path noted for fd, which is about to be closed (closeDescriptor calls it).
void forgetPath(int fd);

// The system's message for a GetLastError() value, in UTF-8, without the trailing full stop
// and line break.
std::string win32ErrorText(DWORD error);

HANDLE handleOfDescriptor(int fd);
// A C runtime descriptor that takes over handle (flags: _O_RDONLY, _O_WRONLY or _O_RDWR); -1,
// with the handle closed, when the runtime has no room.
int descriptorOfHandle(UniqueFileHandle handle, int flags);
