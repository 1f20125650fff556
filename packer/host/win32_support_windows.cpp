// The helpers of win32_support.h. Only Win32-specific code.
#include "packer/host/win32_support.h"

#include <fcntl.h>
#include <io.h>

#include <map>
#include <mutex>
#include <vector>

std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::string narrow(const std::wstring& utf16) {
  if (utf16.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), text.data(), size, nullptr, nullptr);
  return text;
}

std::wstring longPath(const std::filesystem::path& path) {
  std::wstring given = path.wstring();
  if (given.rfind(L"\\\\?\\", 0) == 0) return given;
  // GetFullPathNameW resolves "." and ".." and the current directory, which the \\?\ form
  // leaves to the caller; it takes paths beyond MAX_PATH.
  DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (size == 0) return given;
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(given.c_str(), size, full.data(), nullptr);
  full.resize(size);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
  return L"\\\\?\\" + full;
}

namespace {

std::mutex g_pathsLock;
std::map<int, std::wstring> g_paths;  // by open descriptor; closing one forgets its path

std::wstring pathOfHandle(HANDLE handle) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD size = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (size == 0) return {};
    if (size < buffer.size()) return std::wstring(buffer.data(), size);
    buffer.resize(size + 1);
  }
}

}  // namespace

void rememberPath(int fd, const std::wstring& path) {
  std::lock_guard<std::mutex> hold(g_pathsLock);
  g_paths[fd] = path;
}

void forgetPath(int fd) {
  std::lock_guard<std::mutex> hold(g_pathsLock);
  g_paths.erase(fd);
}

std::wstring pathOfDescriptor(int fd) {
  {
    std::lock_guard<std::mutex> hold(g_pathsLock);
    auto known = g_paths.find(fd);
    if (known != g_paths.end()) return known->second;
  }
  return pathOfHandle(handleOfDescriptor(fd));
}

std::string win32ErrorText(DWORD error) {
  wchar_t* text = nullptr;
  DWORD size = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                              nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = size ? std::wstring(text, size) : L"error " + std::to_wstring(error);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.' ||
                              message.back() == L' ')) {
    message.pop_back();
  }
  return narrow(message);
}

HANDLE handleOfDescriptor(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

int descriptorOfHandle(UniqueFileHandle handle, int flags) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags | _O_BINARY);
  if (fd >= 0) handle.release();  // the descriptor closes it now
  return fd;
}
