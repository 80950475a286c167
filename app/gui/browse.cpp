// The two browse dialogs: a file for the next-volume prompt, a folder for the start dialog.
#include <windows.h>

#include <commdlg.h>
#include <ole2.h>
#include <shlobj.h>

#include <cstring>

#include "app/gui/module_state.h"
#include "app/gui/prompts.h"
#include "platform/encoding.h"
#include "platform/messages.h"
#include "platform/paths.h"

namespace kiv {

namespace {

constexpr size_t kPathBuffer = 1024;
// The structure size of the first common dialog version, which every system accepts.
constexpr DWORD kOpenFileNameSize = 76;

// Appends text and its terminator at *pos, keeping room for the list's final terminator.
void add_filter_text(char* list, size_t capacity, size_t* pos, const char* text) {
  size_t n = std::strlen(text);
  if (*pos + n + 2 > capacity) n = capacity > *pos + 2 ? capacity - *pos - 2 : 0;
  std::memcpy(list + *pos, text, n);
  *pos += n;
  list[(*pos)++] = 0;
}

}  // namespace

bool browse_for_file(HWND owner, const char* title, char* path, const char* filter_name) {
  // Pairs of (name, pattern): the wanted name alone, then every file; an empty text ends it.
  char filters[2 * kPathBuffer + 64];
  size_t pos = 0;
  if (filter_name && *filter_name) {
    add_filter_text(filters, sizeof filters, &pos, filter_name);
    add_filter_text(filters, sizeof filters, &pos, filter_name);
  }
  add_filter_text(filters, sizeof filters, &pos, message_text(kMsgAllFiles));
  add_filter_text(filters, sizeof filters, &pos, "*");
  filters[pos] = 0;

  char folder[kPathBuffer];
  folder[0] = 0;
  OPENFILENAMEA ofn;
  std::memset(&ofn, 0, sizeof ofn);
  ofn.lStructSize = kOpenFileNameSize;
  ofn.hwndOwner = owner;
  ofn.hInstance = module_state().instance;
  ofn.lpstrFilter = filters;
  ofn.nFilterIndex = 0;
  ofn.lpstrFile = path;
  ofn.nMaxFile = kPathBuffer;
  ofn.lpstrTitle = title;
  ofn.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_NOTESTFILECREATE;
  if (point_to_name(path) == path && GetCurrentDirectoryA(sizeof folder, folder) < sizeof folder)
    ofn.lpstrInitialDir = folder;

  if (GetOpenFileNameA(&ofn)) return true;
  if (CommDlgExtendedError() != FNERR_INVALIDFILENAME) return false;
  path[0] = 0;
  return GetOpenFileNameA(&ofn) != 0;
}

bool browse_for_folder(HWND owner, const char* title, char* out) {
  IMalloc* allocator = nullptr;
  if (SHGetMalloc(&allocator) != S_OK || !allocator) return false;
  char display[MAX_PATH];
  BROWSEINFOA info;
  std::memset(&info, 0, sizeof info);
  info.hwndOwner = owner;
  info.pszDisplayName = display;
  info.lpszTitle = title;
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  // The new dialog style needs OLE on this thread; the text viewer may not have started it.
  HRESULT ole = OleInitialize(nullptr);
  LPITEMIDLIST list = SHBrowseForFolderA(&info);
  bool ok = false;
  if (list) {
    ok = SHGetPathFromIDListA(list, out) != FALSE;
    allocator->Free(list);
  }
  allocator->Release();
  if (SUCCEEDED(ole)) OleUninitialize();
  return ok;
}

}  // namespace kiv
