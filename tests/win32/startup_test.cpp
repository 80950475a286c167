// Start-up of the module on the real Win32 API: the command line is parsed from
// GetCommandLineA, the module path is found, and programs started later see "sfxname".
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "app/gui/module_state.h"

namespace kiv {
namespace {

TEST(ModuleStartup, ModulePathAndChildEnvironment) {
  module_startup();
  const ModuleState& st = module_state();
  ASSERT_NE(st.module_path[0], 0);
  EXPECT_NE(std::strstr(st.module_path, "startup_test"), nullptr) << st.module_path;

  // A child process started afterwards inherits the variable.
  char cmd[2048];
  wsprintfA(cmd, "cmd.exe /c if \"%%sfxname%%\"==\"%s\" (exit 7) else (exit 9)", st.module_path);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessA(nullptr, cmd, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                             nullptr, &si, &pi));
  WaitForSingleObject(pi.hProcess, 30000);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  EXPECT_EQ(code, 7u);
}

}  // namespace
}  // namespace kiv
