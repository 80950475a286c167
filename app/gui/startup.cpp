// Start-up and the final phase of the module: the process state is prepared in a fixed order,
// the start dialog runs, and the process ends with the code the error state holds.
#include <windows.h>

#include <commctrl.h>
#include <shlobj.h>

#include <cstring>

#include "app/gui/library_loading.h"
#include "app/gui/module_state.h"
#include "app/gui/script_runner.h"
#include "app/gui/setup_launch.h"
#include "app/gui/text_viewer.h"
#include "app/gui/start_dialog.h"
#include "app/gui/translation.h"
#include "crypt/crc32.h"
#include "crypt/key_setup.h"
#include "platform/encoding.h"
#include "platform/error_state.h"
#include "platform/memory.h"
#include "resources/module_ids.h"

namespace kiv {

namespace {

constexpr DWORD kAllControlClasses = 0x7FF;

void load_ui_libraries(ModuleState& st) {
  st.riched32 = load_system_library("riched32.dll");
  st.riched20 = load_system_library("riched20.dll");
  InitCommonControls();
  if (HMODULE comctl = load_system_library("COMCTL32.DLL")) {
    using InitExFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    auto init_ex = reinterpret_cast<InitExFn>(
        reinterpret_cast<void*>(GetProcAddress(comctl, "InitCommonControlsEx")));
    if (init_ex) {
      INITCOMMONCONTROLSEX classes = {sizeof classes, kAllControlClasses};
      init_ex(&classes);
    }
    FreeLibrary(comctl);
  }
  SHGetMalloc(&st.shell_malloc);
}

void release_ui_libraries(ModuleState& st) {
  destroy_viewer(st.start_viewer);
  destroy_viewer(st.license_viewer);
  st.start_viewer = st.license_viewer = nullptr;
  if (st.riched32) FreeLibrary(st.riched32);
  if (st.riched20) FreeLibrary(st.riched20);
  st.riched32 = st.riched20 = nullptr;
  if (st.shell_malloc) st.shell_malloc->Release();
  st.shell_malloc = nullptr;
}

// Namespace scope and constant-initialised: a function-local object would need a
// thread-safe initialisation guard, which drags exception support into the module.
constinit ModuleState state{};

}  // namespace

ModuleState& module_state() { return state; }

void module_startup() {
  ModuleState& st = module_state();
  set_frontend(&st.frontend);
  init_lead_byte_table();
  parse_command_line(GetCommandLineA(), &st.command_line);
  DWORD n = GetModuleFileNameA(nullptr, st.module_path, sizeof st.module_path);
  if (n >= sizeof st.module_path) st.module_path[sizeof st.module_path - 1] = 0;
  SetEnvironmentVariableA("sfxname", st.module_path);
}

void read_script(const char* archive_path) {
  ModuleState& st = module_state();
  crc32_init_table();
  reset_error_state();
  ByteArray comment;
  if (!comment_read()(archive_path, &comment)) return;
  size_t length = comment.size();
  if (length == 0 || length > 0x7FFFFFFF) return;
  char* text = static_cast<char*>(mem_alloc(length + 1));
  if (!text) return;
  std::memcpy(text, comment.data(), length);
  text[length] = 0;
  st.script_text = text;
  st.script_length = static_cast<int>(length);
}

void module_prepare() {
  module_startup();
  ModuleState& st = module_state();
  st.instance = GetModuleHandleA(nullptr);
  st.icon = LoadIconA(st.instance, MAKEINTRESOURCEA(IDI_MODULE_ICON));
  st.bitmap = LoadBitmapA(st.instance, MAKEINTRESOURCEA(IDB_MODULE_BITMAP));
  load_ui_libraries(st);
  load_translation(st.module_path);
  install_message_source();
  st.start_viewer = create_viewer();
  st.license_viewer = create_viewer();
}

void module_main() {
  module_prepare();
  ModuleState& st = module_state();
  ModuleFrontend& fe = st.frontend;
  if (DialogBoxParamA(st.instance, "STARTDLG", nullptr, start_dialog_proc, 0) == -1) {
    // The start dialog could not even be created (no desktop to show it on, a damaged
    // resource): nothing was extracted, so the run must neither count as a success nor go
    // on to the Setup program.
    set_code(kExitFatal);
    fe.stop_state = StopState::kClosed;
  }

  // Final phase.
  st.start_window = nullptr;
  if (fe.stop_state == StopState::kRunning && fe.message_count == 0)
    run_script(nullptr, st.script_text, kPhaseRunSetup);
  release_ui_libraries(st);
  if (st.temp_mode) remove_temp_folder();
  secure_wipe(st.password_buffer, sizeof st.password_buffer);
  wipe_key_cache();
  if (st.script_length > 0) mem_free(st.script_text);
  st.script_text = nullptr;
  st.script_length = 0;
  // Icons from LoadIcon are shared and need no freeing.
  if (st.bitmap) DeleteObject(st.bitmap);
  if (error_state().result_code == kExitSuccess && fe.stop_state != StopState::kRunning)
    set_code(kExitUserBreak);
  fe.stop_state = StopState::kClosed;
  ExitProcess(static_cast<UINT>(error_state().result_code));
}

}  // namespace kiv
