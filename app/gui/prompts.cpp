// The replace, rename, password and next-volume prompts: the dialog procedures and the
// Frontend calls the engine makes. All return only after the user has answered.
#include "app/gui/prompts.h"

#include <shellapi.h>

#include <cstring>

#include "app/gui/module_state.h"
#include "app/gui/translation.h"
#include "app/size_text.h"
#include "platform/encoding.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "resources/dialog_ids.h"

namespace kiv {

namespace {

// The resource names of the dialog templates. Each procedure also passes its own name to
// dialog_hook, on every message.
constexpr char kReplaceDialog[] = "REPLACEFILEDLG";
constexpr char kRenameDialog[] = "RENAMEDLG";
constexpr char kPasswordDialog[] = "GETPASSWORD1";
constexpr char kNextVolumeDialog[] = "ASKNEXTVOL";
// The buffer size assumed for every name a prompt writes back. The rename and next-volume dialogs
// copy up to this many bytes into the caller's name.
constexpr size_t kNameSize = 1024;

// Replace prompt results, by button.
enum ReplaceChoice : INT_PTR {
  kChoiceYes = 1,
  kChoiceNo = 2,
  kChoiceYesToAll = 3,
  kChoiceRename = 4,
  kChoiceCancel = 5,
  kChoiceNoToAll = 6,
};

// "modified on <date> <time>" for a calendar time.
void show_time(HWND dialog, int control, const SYSTEMTIME& time) {
  // When the date or time cannot be formatted, that part is left empty and the line still shows
  // the rest.
  char date[50], clock[50], line[256];
  if (!GetDateFormatA(LOCALE_USER_DEFAULT, 0, &time, nullptr, date, sizeof date)) date[0] = 0;
  if (!GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &time, nullptr, clock, sizeof clock))
    clock[0] = 0;
  wsprintfA(line, "%s %s %s", message_text(kMsgModifiedOn), date, clock);
  SetDlgItemTextA(dialog, control, line);
}

void show_size(HWND dialog, int control, uint64_t size) {
  char number[32], line[128];
  format_size(size, number, sizeof number);
  wsprintfA(line, "%s %s", number, message_text(kMsgBytes));
  SetDlgItemTextA(dialog, control, line);
}

// name is the existing file's path. The name field shows it with backslashes. When FindFirstFileA
// finds nothing, the function returns early, so neither the old nor the new time and size fields
// are filled.
void init_replace_dialog(HWND dialog, const char* name) {
  ModuleState& st = module_state();
  char shown[kNameSize];
  copy_bounded(shown, name, sizeof shown);
  for (char* p = shown; *p; ++p)
    if (*p == '/') *p = '\\';
  SetDlgItemTextA(dialog, IDC_REPLACE_NAME, shown);

  SHFILEINFOA info = {};
  // SHGFI_ICON returns an icon the caller must destroy. The one handle goes to both icon controls,
  // so replace_dialog_proc destroys it exactly once.
  SHGetFileInfoA(name, 0, &info, sizeof info, SHGFI_ICON);
  SendDlgItemMessageA(dialog, IDC_REPLACE_OLD_ICON, STM_SETICON, reinterpret_cast<WPARAM>(info.hIcon), 0);

  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(name, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FindClose(search);
  // A folder shows no old size. The new size is shown for a folder only when it is nonzero.
  bool is_folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;

  FILETIME local;
  SYSTEMTIME time;
  if (FileTimeToLocalFileTime(&found.ftLastWriteTime, &local) && FileTimeToSystemTime(&local, &time))
    show_time(dialog, IDC_REPLACE_OLD_TIME, time);
  if (!is_folder)
    show_size(dialog, IDC_REPLACE_OLD_SIZE, (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow);

  SendDlgItemMessageA(dialog, IDC_REPLACE_NEW_ICON, STM_SETICON, reinterpret_cast<WPARAM>(info.hIcon), 0);
  // The archive's DOS time is local time already.
  FILETIME archived;
  // ask_replace packs the DOS date in the high 16 bits and the DOS time in the low 16 bits. For
  // example, 0x5A214C00 splits into date 0x5A21 and time 0x4C00. No local-to-UTC step is taken.
  if (DosDateTimeToFileTime(HIWORD(st.new_file_time), LOWORD(st.new_file_time), &archived) &&
      FileTimeToSystemTime(&archived, &time))
    show_time(dialog, IDC_REPLACE_NEW_TIME, time);
  if (!is_folder || st.new_file_size != 0) show_size(dialog, IDC_REPLACE_NEW_SIZE, st.new_file_size);
}

INT_PTR CALLBACK replace_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  dialog_hook(dialog, message, kReplaceDialog);
  switch (message) {
    case WM_INITDIALOG:
      // lparam is the name that ask_replace passed to DialogBoxParamA.
      init_replace_dialog(dialog, reinterpret_cast<const char*>(lparam));
      return TRUE;
    case WM_COMMAND: {
      INT_PTR choice = 0;
      switch (LOWORD(wparam)) {
        case IDC_REPLACE_YES: choice = kChoiceYes; break;
        case IDC_REPLACE_NO: choice = kChoiceNo; break;
        case IDC_REPLACE_YES_TO_ALL: choice = kChoiceYesToAll; break;
        case IDC_REPLACE_RENAME: choice = kChoiceRename; break;
        case IDC_REPLACE_NO_TO_ALL: choice = kChoiceNoToAll; break;
        case IDC_REPLACE_CANCEL:
        case IDCANCEL: choice = kChoiceCancel; break;
        default: return FALSE;
      }
      // Both icon controls show the one icon.
      HICON icon = reinterpret_cast<HICON>(SendDlgItemMessageA(dialog, IDC_REPLACE_OLD_ICON, STM_GETICON, 0, 0));
      if (icon) DestroyIcon(icon);
      EndDialog(dialog, choice);
      return TRUE;
    }
  }
  return FALSE;
}

INT_PTR CALLBACK rename_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  dialog_hook(dialog, message, kRenameDialog);
  switch (message) {
    case WM_INITDIALOG: {
      // DWLP_USER keeps the caller's buffer, so OK writes the new name straight into it. The edit
      // limit of kNameSize - 1 keeps the typed name within that read.
      SetWindowLongPtrA(dialog, DWLP_USER, lparam);
      const char* name = reinterpret_cast<const char*>(lparam);
      SetDlgItemTextA(dialog, IDC_RENAME_OLD_NAME, name);
      SetDlgItemTextA(dialog, IDC_RENAME_NEW_NAME, name);
      SendDlgItemMessageA(dialog, IDC_RENAME_NEW_NAME, EM_LIMITTEXT, kNameSize - 1, 0);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK) {
        // The whole new name: a name cut short could land in another folder.
        char* name = reinterpret_cast<char*>(GetWindowLongPtrA(dialog, DWLP_USER));
        GetDlgItemTextA(dialog, IDC_RENAME_NEW_NAME, name, kNameSize);
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wparam) == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

INT_PTR CALLBACK password_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  dialog_hook(dialog, message, kPasswordDialog);
  switch (message) {
    case WM_INITDIALOG:
      SetDlgItemTextA(dialog, IDC_PASSWORD_FILE_NAME, reinterpret_cast<const char*>(lparam));
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK) {
        ModuleState& st = module_state();
        // The answer goes into the module-wide password_buffer, not into the caller's buffer;
        // ask_password copies it out.
        GetDlgItemTextA(dialog, IDC_PASSWORD_FIELD, st.password_buffer, sizeof st.password_buffer);
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wparam) == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

INT_PTR CALLBACK next_volume_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  dialog_hook(dialog, message, kNextVolumeDialog);
  switch (message) {
    case WM_INITDIALOG:
      // The caller's name buffer is kept in DWLP_USER, so OK and Browse can both write into it.
      SetWindowLongPtrA(dialog, DWLP_USER, lparam);
      SetDlgItemTextA(dialog, IDC_NEXT_VOLUME_NAME, reinterpret_cast<const char*>(lparam));
      return TRUE;
    case WM_COMMAND: {
      char* name = reinterpret_cast<char*>(GetWindowLongPtrA(dialog, DWLP_USER));
      switch (LOWORD(wparam)) {
        case IDOK:
          GetDlgItemTextA(dialog, IDC_NEXT_VOLUME_NAME, name, kNameSize);
          EndDialog(dialog, 1);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, 0);
          return TRUE;
        case IDC_NEXT_VOLUME_BROWSE: {
          char filter_name[kNameSize];
          // The filter is the volume's own file name, so the file dialog lists that name as its
          // first choice.
          copy_bounded(filter_name, point_to_name(name), sizeof filter_name);
          if (browse_for_file(dialog, message_text(kMsgNextVolume), name, filter_name))
            SetDlgItemTextA(dialog, IDC_NEXT_VOLUME_NAME, name);
          return TRUE;
        }
      }
      break;
    }
  }
  return FALSE;
}

}  // namespace

// The separator is read once per process from the user locale. If GetLocaleInfoA fails, it stays 0
// and is handed to group_digits as it is.
void format_size(uint64_t value, char* out, size_t capacity) {
  static char separator = 0;
  static bool separator_read = false;
  if (!separator_read) {
    char text[8] = {};
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, text, sizeof text)) separator = text[0];
    separator_read = true;
  }
  group_digits(value, separator, out, capacity);
}

// The size and time go into the module state because init_replace_dialog reads them from there.
// The loop repeats only when a rename is cancelled. YesToAll and NoToAll set sticky flags, so
// later calls answer without a dialog. The results are 'Y', 'N', 'R', 'C', or 0 when the dialog
// failed.
char ModuleFrontend::ask_replace(char* name, uint64_t new_size, uint32_t new_dos_time) {
  ModuleState& st = module_state();
  st.new_file_size = new_size;
  st.new_file_time = new_dos_time;
  for (;;) {
    INT_PTR choice;
    if (st.always_overwrite) {
      choice = kChoiceYes;
    } else if (st.never_overwrite) {
      choice = kChoiceNo;
    } else {
      choice = DialogBoxParamA(st.instance, kReplaceDialog, st.start_window, replace_dialog_proc,
                               reinterpret_cast<LPARAM>(name));
    }
    switch (choice) {
      case kChoiceYesToAll:
        st.always_overwrite = true;
        [[fallthrough]];
      case kChoiceYes:
        SetFileAttributesA(name, 0);
        return 'Y';
      case kChoiceNoToAll:
        st.never_overwrite = true;
        [[fallthrough]];
      case kChoiceNo:
        return 'N';
      case kChoiceRename:
        // On 'R', name already holds the new name, written in place by rename_dialog_proc.
        if (DialogBoxParamA(st.instance, kRenameDialog, st.start_window, rename_dialog_proc,
                            reinterpret_cast<LPARAM>(name)) == 1)
          return 'R';
        continue;  // the rename was cancelled: ask again
      case kChoiceCancel:
        stop_state = StopState::kCancelled;
        return 'C';
      default:
        return 0;  // the dialog could not be shown
    }
  }
}

// A header password is asked without an owner while the start window is hidden. The first answer
// that is not empty is kept for every later call. An empty answer confirmed with OK returns false
// and leaves the buffer empty, so the next call asks again. The copy is cut to capacity.
bool ModuleFrontend::ask_password(PasswordFor purpose, const char* name, char* out, int capacity) {
  if (!out || capacity <= 0) return false;
  ModuleState& st = module_state();
  HWND owner = st.start_window;
  if (purpose == PasswordFor::kArchiveHeaders && owner && !IsWindowVisible(owner)) owner = nullptr;
  // One password serves the whole run.
  if (st.password_buffer[0] == 0) {
    INT_PTR answer = DialogBoxParamA(st.instance, kPasswordDialog, owner, password_dialog_proc,
                                     reinterpret_cast<LPARAM>(name ? name : ""));
    if (answer != 1) {
      out[0] = 0;
      stop_state = StopState::kCancelled;
      return false;
    }
  }
  copy_bounded(out, st.password_buffer, static_cast<size_t>(capacity));
  return out[0] != 0;
}

// True only when the user pressed OK. name then holds the typed or browsed path.
bool ModuleFrontend::ask_next_volume(char* name) {
  ModuleState& st = module_state();
  INT_PTR answer = DialogBoxParamA(st.instance, kNextVolumeDialog, st.start_window,
                                   next_volume_dialog_proc, reinterpret_cast<LPARAM>(name));
  return answer == 1;
}

}  // namespace kiv
