// Start-up and the final phase of the module: the process state is prepared in a fixed order,
// the start dialog runs, and the process ends with the code the error state holds.
#include <windows.h>

#include "app/gui/module_state.h"
#include "platform/encoding.h"
#include "platform/error_state.h"

namespace kiv {

ModuleState& module_state() {
  static ModuleState state;
  return state;
}

void module_startup() {
  ModuleState& st = module_state();
  init_lead_byte_table();
  parse_command_line(GetCommandLineA(), &st.command_line);
  DWORD n = GetModuleFileNameA(nullptr, st.module_path, sizeof st.module_path);
  if (n >= sizeof st.module_path) st.module_path[sizeof st.module_path - 1] = 0;
  SetEnvironmentVariableA("sfxname", st.module_path);
}

void module_main() {
  module_startup();
  ModuleState& st = module_state();
  st.instance = GetModuleHandleA(nullptr);
  st.icon = LoadIconA(st.instance, MAKEINTRESOURCEA(100));
  st.bitmap = LoadBitmapA(st.instance, MAKEINTRESOURCEA(101));

  // Final phase.
  if (st.icon) DeleteObject(st.icon);
  if (st.bitmap) DeleteObject(st.bitmap);
  ExitProcess(static_cast<UINT>(error_state().result_code));
}

}  // namespace kiv
