// Shell links (see shortcut.h). The names are worked out by app/shortcut_plan.cpp; this file
// asks the shell for its folders and writes the link through IShellLinkA and IPersistFile.
#include "app/gui/shortcut.h"

#include <windows.h>

#include <objbase.h>
#include <ole2.h>
#include <shlobj.h>

#include "app/shortcut_plan.h"
#include "platform/encoding.h"
#include "platform/memory.h"
#include "platform/paths.h"

namespace kiv {

namespace {

// shortcut_place(parameters[0]) indexes this array, so its result must lie between 0 and 3.
constexpr int kPlaceFolders[] = {CSIDL_DESKTOPDIRECTORY, CSIDL_PROGRAMS, CSIDL_STARTMENU,
                                 CSIDL_STARTUP};

}  // namespace

// out must hold MAX_PATH bytes; it is left empty on any failure, and the item list is freed with
// the shell's own allocator.
void special_folder_path(int folder_id, char* out) {
  out[0] = 0;
  IMalloc* shell_malloc = nullptr;
  if (FAILED(SHGetMalloc(&shell_malloc)) || !shell_malloc) return;
  LPITEMIDLIST list = nullptr;
  if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, folder_id, &list)) && list) {
    if (!SHGetPathFromIDListA(list, out)) out[0] = 0;
    shell_malloc->Free(list);
  }
  shell_malloc->Release();
}

bool create_shortcut(const char* target, const char* link_path, const char* description,
                     const char* arguments, const char* icon) {
  // OLE is started for each link and ended only when the start succeeded, so a start that found
  // OLE already running is balanced too.
  HRESULT ole = OleInitialize(nullptr);
  bool saved = false;
  IShellLinkA* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                 reinterpret_cast<void**>(&link))) &&
      link) {
    link->SetPath(target);
    // Without a description the link keeps none: the call is left out.
    if (description) link->SetDescription(description);
    if (icon) link->SetIconLocation(icon, 0);
    if (arguments) link->SetArguments(arguments);
    char folder[kPathSize];
    // The working folder is the target's folder; a target without a folder part leaves it unset.
    copy_bounded(folder, target, sizeof folder);
    remove_name_part(folder);
    if (folder[0]) link->SetWorkingDirectory(folder);

    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) && file) {
      WCHAR wide[MAX_PATH];
      // A link path that does not fit MAX_PATH wide characters fails the conversion, and nothing
      // is saved.
      if (MultiByteToWideChar(CP_ACP, 0, link_path, -1, wide, MAX_PATH) > 0)
        saved = SUCCEEDED(file->Save(wide, TRUE));
      file->Release();
    }
    link->Release();
  }
  if (SUCCEEDED(ole)) OleUninitialize();
  return saved;
}

void make_shortcut(const char* const* parameters) {
  char shell_folder[kPathSize];
  // The link's place picks the shell folder that plan_shortcut builds the link name under.
  special_folder_path(kPlaceFolders[shortcut_place(parameters[0])], shell_folder);
  auto* plan = static_cast<ShortcutPlan*>(mem_alloc(sizeof(ShortcutPlan)));
  if (!plan) return;
  if (plan_shortcut(parameters, shell_folder, plan)) {
    // The folders leading to the link are made first, since saving does not create them.
    make_path(plan->link_path, nullptr, true);
    // Empty parameters become null, so the description (parameter 3), arguments and icon
    // (parameter 5) are left unset rather than set to empty text.
    auto given = [](const char* p) { return p[0] ? p : nullptr; };
    create_shortcut(plan->target, plan->link_path, given(parameters[3]), given(plan->arguments),
                    given(parameters[5]));
    // The shell is told the folder changed, so an open view of it shows the new link.
    if (plan->link_folder[0]) SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHA, plan->link_folder, nullptr);
  }
  mem_free(plan);
}

}  // namespace kiv
