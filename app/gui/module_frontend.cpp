// The module's Frontend: the information window in the start dialog's text area, the progress
// bar, the write-retry box and the closing wait of a fatal exit. The prompts are in
// prompts.cpp. The whole run happens inside the Install button's handler, so every call
// that may take a while lets one pending window message through.
#include "app/gui/module_frontend.h"

#include <commctrl.h>
#include <richedit.h>

#include "app/gui/module_state.h"
#include "app/gui/setup_launch.h"
#include "app/gui/text_viewer.h"
#include "app/progress.h"
#include "platform/encoding.h"
#include "platform/messages.h"
#include "resources/dialog_ids.h"

namespace kiv {

namespace {

constexpr COLORREF kErrorColour = RGB(160, 0, 0);
// Beyond any text the area can hold: selects the end.
constexpr LPARAM kEndOfText = 100000000;

void set_format(HWND area, CHARFORMATA* format) {
  SendMessageA(area, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(format));
}

void go_to_end(HWND area) { SendMessageA(area, EM_SETSEL, kEndOfText, kEndOfText); }

}  // namespace

void handle_one_pending_message() {
  MSG msg;
  if (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE) && GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void ModuleFrontend::handle_one_message() { handle_one_pending_message(); }

void ModuleFrontend::append_information(bool error_style, const char* text) {
  ModuleState& st = module_state();
  if (!st.start_window) return;
  HWND area = GetDlgItem(st.start_window, IDC_START_TEXT);
  if (!area) return;
  if (!st.log_mode) {
    // The first line turns the text area into the information window.
    destroy_viewer_window(st.start_viewer);
    ShowWindow(area, SW_SHOW);
    SendMessageA(area, EM_SETSEL, 0, -1);
    SendMessageA(area, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
    st.log_mode = true;
  }
  go_to_end(area);
  CHARFORMATA format = {};
  format.cbSize = sizeof format;
  SendMessageA(area, EM_GETCHARFORMAT, 0, reinterpret_cast<LPARAM>(&format));
  format.dwMask = CFM_BOLD;
  format.bPitchAndFamily = 0;
  if (error_style) {
    format.dwEffects = (format.dwEffects | CFE_BOLD) & ~CFE_AUTOCOLOR;
    format.crTextColor = kErrorColour;
    format.dwMask |= CFM_COLOR;
  }
  set_format(area, &format);
  SendMessageA(area, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text ? text : ""));
  go_to_end(area);
  if (error_style) {
    format.dwEffects = (format.dwEffects | CFE_AUTOCOLOR) & ~CFE_BOLD;
    set_format(area, &format);
  }
  SendMessageA(area, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("\r\n"));
}

void ModuleFrontend::begin_entry(const char* name, const char16_t* wide_name) {
  copy_bounded(entry_, name ? name : "", sizeof entry_);
  shown_[0] = 0;
  if (wide_name && *wide_name) wide_to_ansi_shown(wide_name, shown_, sizeof shown_);
}

// The narrow name the engine passes is the one its A calls may use: for an entry with a
// UTF-16 name it is the OEM name of the archive when the UTF-16 one has characters the code
// page lacks, or a best-fit look-alike. The announcement shows the entry's own name instead,
// with "?" only for what the code page cannot hold.
bool ModuleFrontend::announce_file(const char* name, bool skipping) {
  const char* shown = name ? name : "";
  if (shown_[0] && compare_exact(shown, entry_) == 0) shown = shown_;
  log_line(message_text(skipping ? kMsgSkipping : kMsgExtracting), shown);
  handle_one_pending_message();
  return stop_state == StopState::kRunning;
}

void ModuleFrontend::set_progress(uint64_t total, uint64_t position) {
  HWND window = module_state().start_window;
  if (window)
    SendDlgItemMessageA(window, IDC_START_PROGRESS, PBM_SETPOS,
                        static_cast<WPARAM>(progress_percent(total, position)), 0);
  handle_one_pending_message();
}

bool ModuleFrontend::ask_write_retry(const char* text) {
  return MessageBoxA(module_state().start_window, text, message_text(kMsgError),
                     MB_RETRYCANCEL | MB_ICONEXCLAMATION) == IDRETRY;
}

void ModuleFrontend::wait_for_close() {
  ModuleState& st = module_state();
  st.finished = true;
  HWND window = st.start_window;
  if (window) {
    SetDlgItemTextA(window, IDOK, message_text(kMsgClose));
    // The run disabled the button; a "Close" button the user cannot press helps nobody.
    EnableWindow(GetDlgItem(window, IDOK), TRUE);
  }
  st.installing = false;
  st.fatal_stop = true;
  if (window) {
    ShowWindow(window, SW_SHOWNORMAL);
    // Nothing to read: close at once.
    if (st.script_length == 0 && !st.log_mode) SendMessageA(window, WM_COMMAND, IDOK, 0);
    MSG msg;
    while (stop_state != StopState::kClosed && GetMessageA(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  if (st.temp_mode) remove_temp_folder();
}

void ModuleFrontend::end_process(int code) { ExitProcess(static_cast<UINT>(code)); }

}  // namespace kiv
