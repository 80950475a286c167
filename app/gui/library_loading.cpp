// Restricted library loading (see library_loading.h). Systems that know default DLL folders
// (Windows 7 with the 2011 loader update, Windows 8 and later) get the system folder as the
// only search place; on older ones each library is named by its full system path, and what
// it pulls in is searched from there rather than from the installer's folder.
#include "app/gui/library_loading.h"

#include <cstring>

namespace kiv {

namespace {

// Not in the headers for the Windows versions this module targets.
constexpr DWORD kSearchSystem32 = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32
constexpr DWORD kAlteredSearchPath = 0x00000008;  // LOAD_WITH_ALTERED_SEARCH_PATH

bool system_folder_only = false;

}  // namespace

void restrict_library_search() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (!kernel) return;
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  using SetDllDirectoryFn = BOOL(WINAPI*)(LPCSTR);
  auto set_default = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (set_default && set_default(kSearchSystem32)) system_folder_only = true;
  // Also takes the current folder out of the classic search order for anything the system
  // itself loads by plain name.
  auto set_dll_directory = reinterpret_cast<SetDllDirectoryFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryA")));
  if (set_dll_directory) set_dll_directory("");
}

HMODULE load_system_library(const char* name) {
  if (system_folder_only) return LoadLibraryExA(name, nullptr, kSearchSystem32);
  // A library already in the process (a static import, a side-by-side common controls
  // library) is taken as it is: the plain name finds the loaded one, not a file.
  if (GetModuleHandleA(name)) return LoadLibraryA(name);
  char path[MAX_PATH + 64];
  UINT n = GetSystemDirectoryA(path, MAX_PATH);
  size_t len = std::strlen(name);
  if (n == 0 || n >= MAX_PATH || n + 1 + len >= sizeof path) return nullptr;
  path[n++] = '\\';
  std::memcpy(path + n, name, len + 1);
  return LoadLibraryExA(path, nullptr, kAlteredSearchPath);
}

}  // namespace kiv
