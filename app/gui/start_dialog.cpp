// The start dialog and the licence dialog. Initialisation reads the script and runs its early
// phases, shows the start text or the licence, and in the silent levels presses Install by
// itself; Install runs Presetup, Delete, the extraction and the shortcuts, then closes the
// dialog or leaves it open on the information window when errors were listed.
#include "app/gui/start_dialog.h"

#include <ole2.h>
#include <richedit.h>
#include <shlwapi.h>

#include "app/gui/module_engine.h"
#include "app/gui/module_state.h"
#include "app/gui/prompts.h"
#include "app/gui/script_runner.h"
#include "app/gui/setup_launch.h"
#include "app/gui/text_viewer.h"
#include "app/gui/translation.h"
#include "platform/encoding.h"
#include "platform/error_state.h"
#include "platform/memory.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "resources/dialog_ids.h"

namespace kiv {

namespace {

constexpr char kStartDialog[] = "STARTDLG";
constexpr char kLicenseDialog[] = "LICENSEDLG";

constexpr size_t kPathBuffer = 1024;
constexpr LPARAM kTextAreaLimit = 4194304;
constexpr LPARAM kLicenseLimit = 65536;
constexpr int kDefaultTextFirst = kMsgDefaultText1;
constexpr int kDefaultTextLast = kMsgDefaultText1 + 5;

ExtractionRun current_run = run_extraction_for_module;
CommentRead current_comment_read = read_archive_comment;

void empty_text_area(HWND area) {
  SendMessageA(area, EM_SETSEL, 0, -1);
  SendMessageA(area, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
}

// The template's plain edit control becomes a rich edit control at the same place, so that
// the information window can show error lines in their own style. Without rich edit the
// plain control stays. ES_SAVESEL keeps the caret where the log left it: without it the
// control asks the dialog manager to select all its text whenever the dialog gives it the
// focus (the first focus after a silent run, Tab), and the whole log is drawn selected.
void make_rich_text_area(HWND dialog) {
  HWND old = GetDlgItem(dialog, IDC_START_TEXT);
  RECT r;
  GetWindowRect(old, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  HWND rich = CreateWindowExA(
      0, "RichEdit", "",
      WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL |
          ES_READONLY | ES_SAVESEL,
      r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1, dialog,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_START_TEXT)), module_state().instance, nullptr);
  if (!rich) return;
  SetWindowPos(rich, old, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOOWNERZORDER);
  DestroyWindow(old);
  SendMessageA(rich, WM_SETFONT, SendMessageA(dialog, WM_GETFONT, 0, 0), 0);
  SendMessageA(rich, EM_EXLIMITTEXT, 0, kTextAreaLimit);
}

using AutoCompleteFn = HRESULT(WINAPI*)(HWND, DWORD);

void attach_auto_complete(HWND combo) {
  if (is_nt() < 5) return;
  static AutoCompleteFn auto_complete = nullptr;
  if (!auto_complete) {
    HMODULE shlwapi = GetModuleHandleA("shlwapi.dll");
    if (shlwapi)
      auto_complete = reinterpret_cast<AutoCompleteFn>(
          reinterpret_cast<void*>(GetProcAddress(shlwapi, "SHAutoComplete")));
  }
  if (!auto_complete || !combo) return;
  HWND edit = combo;
  char cls[16];
  if (!GetClassNameA(combo, cls, sizeof cls) || lstrcmpiA(cls, "EDIT") != 0)
    edit = FindWindowExA(combo, nullptr, "EDIT", nullptr);
  if (!edit) return;
  // Auto-completion is a COM object: the thread must have COM started first.
  OleInitialize(nullptr);
  auto_complete(edit, SHACF_FILESYS_ONLY);
}

void show_default_text(HWND dialog) {
  ModuleState& st = module_state();
  char text[(kDefaultTextLast - kDefaultTextFirst + 1) * 260];
  text[0] = 0;
  for (int id = kDefaultTextFirst; id <= kDefaultTextLast; id++) {
    append_bounded(text, " ", sizeof text);
    append_bounded(text, message_text(id), sizeof text);
  }
  if (st.silent_mode() == SilentMode::kInteractive)
    show_text(st.start_viewer, st.instance, GetDlgItem(dialog, IDC_START_TEXT), text);
}

void init_start_dialog(HWND dialog) {
  ModuleState& st = module_state();
  ModuleFrontend& fe = st.frontend;
  st.start_window = dialog;
  if (st.icon) SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(st.icon));
  if (st.bitmap)
    SendDlgItemMessageA(dialog, IDC_START_PICTURE, STM_SETIMAGE, IMAGE_BITMAP,
                        reinterpret_cast<LPARAM>(st.bitmap));
  make_rich_text_area(dialog);

  char folder[kPathBuffer];
  if (GetCurrentDirectoryA(sizeof folder, folder) >= sizeof folder) folder[0] = 0;
  SetDlgItemTextA(dialog, IDC_START_DESTINATION, folder);
  attach_auto_complete(GetDlgItem(dialog, IDC_START_DESTINATION));

  st.log_mode = false;
  read_script(st.module_path);
  if (st.script_length > 0) run_script(dialog, st.script_text, kPhaseEarlyOptions);
  // Something written while the script was read keeps the information window.
  if (!st.log_mode) show_default_text(dialog);

  if (st.script_length > 0) {
    run_script(dialog, st.script_text, kPhaseAppearance);
    if (st.start_text) {
      if (st.silent_mode() == SilentMode::kInteractive)
        show_text(st.start_viewer, st.instance, GetDlgItem(dialog, IDC_START_TEXT), st.start_text);
      mem_free(st.start_text);
      st.start_text = nullptr;
    }
    if (st.silent_mode() != SilentMode::kNoDialog) {
      if (DialogBoxParamA(st.instance, kLicenseDialog, dialog, license_dialog_proc, 0) == 0) {
        fe.stop_state = StopState::kCancelled;
        EndDialog(dialog, 1);
        return;
      }
    }
    run_script(dialog, st.script_text, kPhaseTempFolder);
  }

  if (st.silent_mode() == SilentMode::kFixedDestination)
    EnableWindow(GetDlgItem(dialog, IDC_START_DESTINATION), FALSE);
  if (st.temp_mode) {
    EnableWindow(GetDlgItem(dialog, IDC_START_BROWSE), FALSE);
    EnableWindow(GetDlgItem(dialog, IDC_START_DESTINATION), FALSE);
  }
  if (st.silent_mode() != SilentMode::kInteractive && fe.stop_state == StopState::kRunning) {
    // Level 1 installs before the dialog is ever shown; the others once it is visible. The
    // dialog manager shows a dialog only when its queue first runs empty, after the posted
    // Install, so it is shown here.
    if (st.silent_mode() == SilentMode::kNoDialog) {
      SendMessageA(dialog, WM_COMMAND, IDOK, 0);
    } else {
      ShowWindow(dialog, SW_SHOWNORMAL);
      PostMessageA(dialog, WM_COMMAND, IDOK, 0);
    }
  }
}

void set_controls_enabled(HWND dialog, bool enabled) {
  EnableWindow(GetDlgItem(dialog, IDC_START_BROWSE), enabled);
  EnableWindow(GetDlgItem(dialog, IDC_START_DESTINATION), enabled);
  EnableWindow(GetDlgItem(dialog, IDOK), enabled);
}

void on_install(HWND dialog) {
  ModuleState& st = module_state();
  ModuleFrontend& fe = st.frontend;
  char destination[kPathBuffer];
  GetDlgItemTextA(dialog, IDC_START_DESTINATION, destination, sizeof destination);

  if (st.finished) {
    if (st.fatal_stop) fe.stop_state = StopState::kClosed;
    EndDialog(dialog, 1);
    return;
  }
  HWND area = GetDlgItem(dialog, IDC_START_TEXT);
  if (fe.message_count == 0) empty_text_area(area);
  SetFocus(area);

  make_path(destination, nullptr, false);
  if (!SetCurrentDirectoryA(destination)) {
    char text[kPathBuffer + 300];
    copy_bounded(text, "\"", sizeof text);
    append_bounded(text, destination, sizeof text);
    append_bounded(text, "\"\n", sizeof text);
    append_bounded(text, message_text(kMsgFolderNotAccessible), sizeof text);
    set_code(kExitWarning);
    MessageBoxA(dialog, text, message_text(kMsgError), MB_ICONEXCLAMATION);
    fe.message_count++;
    EndDialog(dialog, 0);
    return;
  }

  save_destination(destination);
  st.installing = true;
  set_controls_enabled(dialog, false);
  run_script(dialog, st.script_text, kPhaseRunPresetup);
  run_script(dialog, st.script_text, kPhaseDeleteFiles);
  current_run(st.module_path);
  // Shortcuts are made also after a cancelled run.
  run_script(dialog, st.script_text, kPhaseMakeShortcuts);
  EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
  st.installing = false;

  if (fe.message_count > 0) {
    st.finished = true;
    SetDlgItemTextA(dialog, IDOK, message_text(kMsgClose));
    int code = error_state().result_code;
    int text = code == kExitCreate ? kMsgFilesNotCreated
               : code == kExitCorrupt ? kMsgFilesCorrupt
                                      : kMsgErrorsEncountered;
    MessageBoxA(dialog, message_text(text), message_text(kMsgError), MB_ICONEXCLAMATION);
  } else {
    EndDialog(dialog, 1);
  }
}

void on_cancel(HWND dialog) {
  ModuleState& st = module_state();
  ModuleFrontend& fe = st.frontend;
  // During the run the engine stops at its next check; with errors listed the dialog stays
  // so that they can be read.
  if (st.installing) fe.stop_state = StopState::kCancelled;
  if (!st.installing || fe.message_count == 0) {
    fe.stop_state = StopState::kClosed;
    EndDialog(dialog, 0);
  }
}

void on_browse(HWND dialog) {
  char folder[kPathBuffer];
  if (browse_for_folder(dialog, message_text(kMsgSelectDestination), folder))
    SetDlgItemTextA(dialog, IDC_START_DESTINATION, folder);
}

}  // namespace

ExtractionRun& extraction_run() { return current_run; }
CommentRead& comment_read() { return current_comment_read; }

INT_PTR CALLBACK start_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  dialog_hook(dialog, message, kStartDialog);
  switch (message) {
    case WM_INITDIALOG:
      init_start_dialog(dialog);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case IDOK:
          on_install(dialog);
          return TRUE;
        case IDCANCEL:
          on_cancel(dialog);
          return TRUE;
        case IDC_START_BROWSE:
          on_browse(dialog);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

INT_PTR CALLBACK license_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  dialog_hook(dialog, message, kLicenseDialog);
  ModuleState& st = module_state();
  switch (message) {
    case WM_INITDIALOG:
      if (st.bitmap)
        SendDlgItemMessageA(dialog, IDC_LICENSE_PICTURE, STM_SETIMAGE, IMAGE_BITMAP,
                            reinterpret_cast<LPARAM>(st.bitmap));
      SendDlgItemMessageA(dialog, IDC_LICENSE_TEXT, EM_EXLIMITTEXT, 0, kLicenseLimit);
      SendDlgItemMessageA(dialog, IDC_LICENSE_TEXT, EM_SETBKGNDCOLOR, 0, GetSysColor(COLOR_BTNFACE));
      run_script(dialog, st.script_text, kPhaseLicenseText);
      if (!st.license_text) {
        // No licence in the script passes as accepted.
        EndDialog(dialog, 1);
        return TRUE;
      }
      show_text(st.license_viewer, st.instance, GetDlgItem(dialog, IDC_LICENSE_TEXT), st.license_text);
      mem_free(st.license_text);
      st.license_text = nullptr;
      {
        // The dialog manager would select the whole text of the edit control it focuses
        // first: the licence opens at its start with nothing selected instead.
        HWND text = GetDlgItem(dialog, IDC_LICENSE_TEXT);
        if (text && (GetWindowLongA(text, GWL_STYLE) & WS_VISIBLE)) {
          SetFocus(text);
          SendMessageA(text, EM_SETSEL, 0, 0);
          SendMessageA(text, EM_SCROLLCARET, 0, 0);
        } else {
          SetFocus(GetDlgItem(dialog, IDOK));
        }
      }
      return FALSE;
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK) {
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

}  // namespace kiv
