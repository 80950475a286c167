// The module's ScriptHost (see script_runner.h): each effect of a script command as the
// Win32 call it stands for, on the module's process state.
#include "app/gui/script_runner.h"

#include <cstring>

#include "app/gui/module_state.h"
#include "app/gui/setup_launch.h"
#include "app/gui/shortcut.h"
#include "platform/containers.h"
#include "platform/encoding.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "resources/dialog_ids.h"

namespace kiv {

namespace {

// The registry key under HKEY_LOCAL_MACHINE from which program_files_folder reads the
// "ProgramFilesDir" value.
constexpr char kWindowsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion";

// Turns each script effect into a Win32 call on window_, which may be null (no dialog in the setup
// phase); then the dialog calls do nothing, while ask_yes_no still shows a box with no owner.
class ModuleScriptHost final : public ScriptHost {
 public:
  explicit ModuleScriptHost(HWND window) : window_(window) {}

  void expand_environment(const char* src, char* dst, size_t capacity) override {
    dst[0] = 0;
    // Asked with no buffer, the system returns the size needed, counting the ending zero; 0 means
    // failure, and the source is then copied unexpanded.
    DWORD needed = ExpandEnvironmentStringsA(src, nullptr, 0);
    if (needed == 0) {
      copy_bounded(dst, src, capacity);
      return;
    }
    // A value that grows past the buffer is cut, never left half-written by the system.
    auto* expanded = static_cast<char*>(mem_alloc(needed + 1));
    if (!expanded) memory_error();
    DWORD n = ExpandEnvironmentStringsA(src, expanded, needed + 1);
    // n also counts the ending zero, so n - 1 is where it belongs; for needed 10 the buffer has 11
    // bytes and n 10 puts the zero at index 9. A result of 0 or one past the buffer ends the text
    // at index 0, so dst gets empty text.
    expanded[n > 0 && n <= needed + 1 ? n - 1 : 0] = 0;
    copy_bounded(dst, expanded, capacity);
    mem_free(expanded);
  }

  void program_files_folder(char* out, size_t capacity) override {
    out[0] = 0;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kWindowsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
      return;
    char value[kPathSize];
    DWORD size = sizeof value;
    if (RegQueryValueExA(key, "ProgramFilesDir", nullptr, nullptr, reinterpret_cast<BYTE*>(value),
                         &size) == ERROR_SUCCESS) {
      // size is the number of bytes the system wrote and may lack an ending zero; a full 1024-byte
      // value is cut at index 1023.
      value[size < sizeof value ? size : sizeof value - 1] = 0;
      copy_bounded(out, value, capacity);
    }
    RegCloseKey(key);
  }

  void set_title(const char* text) override {
    if (window_) SetWindowTextA(window_, text);
  }

  void restore_destination(char* path) override { kiv::restore_destination(path); }

  // The field shows path; the script's own path always goes into the list, and path is added as a
  // second entry only when it differs, so no entry is listed twice.
  void show_destination(const char* path, const char* script_path) override {
    if (!window_) return;
    HWND field = GetDlgItem(window_, IDC_START_DESTINATION);
    SetWindowTextA(field, path);
    SendMessageA(field, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(script_path));
    if (std::strcmp(path, script_path) != 0)
      SendMessageA(field, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(path));
  }

  void set_destination_text(const char* text) override {
    if (window_) SetDlgItemTextA(window_, IDC_START_DESTINATION, text);
  }

  void run_program(char* command_line, bool presetup) override {
    kiv::run_program(command_line, presetup);
  }

  void delete_matching(const char* mask) override { kiv::delete_matching(mask); }

  bool choose_temp_folder(char* out, size_t capacity) override {
    return kiv::choose_temp_folder(out, capacity);
  }

  bool ask_yes_no(const char* question, const char* caption) override {
    // Only the Yes button gives true; closing the box or No gives false.
    return MessageBoxA(window_, question, caption, MB_YESNO | MB_ICONQUESTION) == IDYES;
  }

  void end_dialog() override {
    // The dialog ends with result 1.
    if (window_) EndDialog(window_, 1);
  }

  void make_shortcut(const char* const* parameters) override { kiv::make_shortcut(parameters); }

 private:
  HWND window_;
};

}  // namespace

void run_script(HWND window, const char* text, ScriptPhase phase) {
  ModuleState& st = module_state();
  // Gathers, in the order of ScriptState's members, the module-state values the interpreter reads
  // and changes, then runs one pass with a host bound to window that lives only for this call.
  ScriptState state{st.silent_mode(),  st.command_line.silent_switch,
                    st.frontend.stop_state, st.temp_mode,
                    st.temp_declined,  st.save_path,
                    st.always_overwrite, st.never_overwrite,
                    st.start_text,     st.license_text,
                    st.script_path};
  ModuleScriptHost host(window);
  run_script(host, state, text, phase);
}

}  // namespace kiv
