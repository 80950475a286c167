// Setup launch, temporary mode and clean-up (see setup_launch.h). The text rules live in
// app/setup_rules.cpp; this file makes the system calls.
#include "app/gui/setup_launch.h"

#include <windows.h>

#include <shellapi.h>

#include <cstring>

#include "app/gui/module_state.h"
#include "app/setup_rules.h"
#include "platform/encoding.h"
#include "platform/memory.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace kiv {

namespace {

constexpr char kTempPrefix[] = "KivSFX";
constexpr char kRememberKey[] = "Software\\Ombrix SFX";
constexpr unsigned kTempFolderTries = 100000;
constexpr int kMoveAsideTries = 1000;
constexpr DWORD kInputIdleMs = 2000;
constexpr DWORD kWaitSliceMs = 100;
constexpr int kRemoveTries = 20;
constexpr DWORD kRemoveRetryMs = 100;

// The temporary folder this process made; the only one it ever deletes.
constinit char made_temp_folder[kPathSize] = {};

// Deletes a file or a folder with everything in it, without asking.
void shell_delete(const char* name) {
  char from[kPathSize + 2];
  size_t n = std::strlen(name);
  if (n >= kPathSize) return;
  std::memcpy(from, name, n);
  from[n] = 0;
  from[n + 1] = 0;
  SHFILEOPSTRUCTA op;
  std::memset(&op, 0, sizeof op);
  op.wFunc = FO_DELETE;
  op.pFrom = from;
  op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
  SHFileOperationA(&op);
}

void wait_for_program(HANDLE process) {
  HWND window = module_state().start_window;
  bool hidden = false;
  if (window && IsWindowVisible(window)) {
    ShowWindow(window, SW_HIDE);
    hidden = true;
  }
  if (process) {
    WaitForInputIdle(process, kInputIdleMs);
    // The thread's messages are taken off the queue (not handled) so that a program that
    // broadcasts to every window does not wait on us.
    while (WaitForSingleObject(process, kWaitSliceMs) == WAIT_TIMEOUT) {
      MSG msg;
      PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
    }
  }
  if (hidden) ShowWindow(window, SW_SHOWNORMAL);
}

void move_aside(const char* name) {
  for (int n = 0; n < kMoveAsideTries; n++) {
    char aside[kPathSize];
    // A name that fills the buffer may have been cut: no such name is used.
    if (static_cast<size_t>(format_text(aside, sizeof aside, "%s.%d.tmp", name, n)) + 1 >= sizeof aside)
      return;
    if (GetFileAttributesA(aside) != INVALID_FILE_ATTRIBUTES) continue;
    if (MoveFileA(name, aside) && is_nt() != 0)
      MoveFileExA(aside, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    return;
  }
}

// folder\name, or folder\name.exe for a name without an extension, when that is a file.
bool program_in(const char* folder, const char* name, char* out, size_t capacity) {
  char path[kPathSize];
  copy_bounded(path, folder, sizeof path);
  add_end_slash(path, sizeof path);
  if (std::strlen(path) + std::strlen(name) + 4 >= sizeof path) return false;
  append_bounded(path, name, sizeof path);
  for (int attempt = 0; attempt < 2; attempt++) {
    if (attempt == 1) {
      if (get_extension(name)) return false;
      append_bounded(path, ".exe", sizeof path);
    }
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      if (std::strlen(path) >= capacity) return false;
      copy_bounded(out, path, capacity);
      return true;
    }
  }
  return false;
}

}  // namespace

bool find_bare_program(const char* name, char* out, size_t capacity) {
  char destination[kPathSize];
  DWORD n = GetCurrentDirectoryA(sizeof destination, destination);
  if (n == 0 || n >= sizeof destination) return false;
  char own_folder[kPathSize];
  copy_bounded(own_folder, module_state().module_path, sizeof own_folder);
  remove_name_part(own_folder);
  auto try_folder = [&](const char* folder) {
    return program_folder_allowed(folder, own_folder, destination) &&
           program_in(folder, name, out, capacity);
  };
  if (try_folder(destination)) return true;
  char folder[kPathSize];
  n = GetSystemDirectoryA(folder, sizeof folder);
  if (n > 0 && n < sizeof folder && try_folder(folder)) return true;
  n = GetWindowsDirectoryA(folder, sizeof folder);
  if (n > 0 && n < sizeof folder && try_folder(folder)) return true;

  // PATH may hold up to 32767 characters.
  constexpr DWORD kPathListSize = 32768;
  char* path_list = static_cast<char*>(mem_alloc(kPathListSize));
  if (!path_list) return false;
  n = GetEnvironmentVariableA("PATH", path_list, kPathListSize);
  bool found = false;
  for (char* entry = path_list; n > 0 && n < kPathListSize && *entry && !found;) {
    char* end = std::strchr(entry, ';');
    char* next = end ? end + 1 : entry + std::strlen(entry);
    if (end) *end = 0;
    // A quoted entry (it holds a ';') loses its quotes.
    size_t length = std::strlen(entry);
    if (length >= 2 && entry[0] == '"' && entry[length - 1] == '"') {
      entry[length - 1] = 0;
      entry++;
    }
    found = std::strlen(entry) < sizeof folder && try_folder(entry);
    entry = next;
  }
  mem_free(path_list);
  return found;
}

void run_program(char* command_line, bool presetup) {
  ModuleState& st = module_state();
  if (!append_switch_tail(command_line, kScriptValueSize, st.command_line.switch_tail)) return;

  ProgramLine line;
  split_program_line(command_line, &line);
  char program[kPathSize];
  copy_bounded(program, line.program, sizeof program);

  SHELLEXECUTEINFOA info;
  std::memset(&info, 0, sizeof info);
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_CONNECTNETDRV | SEE_MASK_FLAG_DDEWAIT |
               SEE_MASK_FLAG_NO_UI;
  info.nShow = SW_SHOWNORMAL;
  info.lpVerb = is_inf_file(program) ? "Install" : nullptr;

  // Every program is started by its full path: given a bare name, the system would look in
  // the installer's own folder first, where anyone may have put a file of that name.
  if (file_exists(program, nullptr)) {
    full_path(program, program);
  } else if (presetup) {
    // "prep" stands for "prep.exe" in the destination; without either there is nothing to
    // start.
    char with_exe[kPathSize];
    copy_bounded(with_exe, program, sizeof with_exe);
    append_bounded(with_exe, ".exe", sizeof with_exe);
    if (!file_exists(with_exe, nullptr)) return;
    full_path(with_exe, program);
  } else if (is_bare_program_name(program)) {
    char found[kPathSize];
    if (!find_bare_program(program, found, sizeof found)) {
      if (st.silent_mode() == SilentMode::kInteractive) {
        char text[kPathSize + 256];
        format_text(text, sizeof text, message_text(kMsgCannotOpen), program);
        MessageBoxA(st.start_window, text, message_text(kMsgError), MB_ICONEXCLAMATION);
      }
      return;
    }
    copy_bounded(program, found, sizeof program);
  }

  info.lpFile = program;
  info.lpParameters = line.parameters;
  if (!ShellExecuteExA(&info)) {
    // Once more with the system's own error message; a bare name again by its full path, so
    // that the system does not go looking for it.
    info.fMask &= ~static_cast<ULONG>(SEE_MASK_FLAG_NO_UI);
    info.lpFile = is_bare_program_name(line.retry_program) ? program : line.retry_program;
    info.hProcess = nullptr;
    if (!ShellExecuteExA(&info)) return;
  }
  if (st.temp_mode || presetup) wait_for_program(info.hProcess);
  if (info.hProcess) CloseHandle(info.hProcess);
  uint32_t pause = pause_after_program(program, st.temp_mode, presetup);
  if (pause) Sleep(pause);
}

bool choose_temp_folder(char* out, size_t capacity) {
  char base[kPathSize];
  DWORD n = GetTempPathA(sizeof base, base);
  if (n == 0 || n >= sizeof base) return false;
  add_end_slash(base, sizeof base);
  for (unsigned i = 0; i < kTempFolderTries; i++) {
    char name[kPathSize];
    size_t length = static_cast<size_t>(format_text(name, sizeof name, "%s%s%u", base, kTempPrefix, i));
    if (length + 1 >= sizeof name || length >= capacity) return false;
    if (!CreateDirectoryA(name, nullptr)) {
      // Someone else's folder (or file) of that name is never used.
      if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
      return false;
    }
    // An earlier TempMode command's folder is still empty: only the last one is used.
    if (made_temp_folder[0]) RemoveDirectoryA(made_temp_folder);
    copy_bounded(made_temp_folder, name, sizeof made_temp_folder);
    copy_bounded(out, name, capacity);
    return true;
  }
  return false;
}

void remove_temp_folder() {
  if (!made_temp_folder[0]) return;
  char current[kPathSize];
  DWORD n = GetCurrentDirectoryA(sizeof current, current);
  size_t made_length = std::strlen(made_temp_folder);
  if (n > 0 && n < sizeof current && compare_nocase_n(current, made_temp_folder, made_length) == 0 &&
      (current[made_length] == 0 || current[made_length] == '\\')) {
    // A folder in use as the current one cannot be deleted.
    char parent[kPathSize];
    copy_bounded(parent, made_temp_folder, sizeof parent);
    remove_name_part(parent);
    SetCurrentDirectoryA(parent);
  }
  // A program that has just ended may hold the folder (as its current one) for a moment
  // longer than its process handle says.
  for (int attempt = 0; attempt < kRemoveTries; attempt++) {
    shell_delete(made_temp_folder);
    if (GetFileAttributesA(made_temp_folder) == INVALID_FILE_ATTRIBUTES) break;
    Sleep(kRemoveRetryMs);
  }
  made_temp_folder[0] = 0;
}

void delete_matching(const char* mask) {
  char current[kPathSize];
  DWORD n = GetCurrentDirectoryA(sizeof current, current);
  if (n == 0 || n >= sizeof current) return;
  char pattern[kPathSize];
  copy_bounded(pattern, current, sizeof pattern);
  add_end_slash(pattern, sizeof pattern);
  if (std::strlen(pattern) + std::strlen(mask) >= sizeof pattern) return;
  append_bounded(pattern, mask, sizeof pattern);

  DirScanner scan;
  scan.set_mask(pattern);
  FindData fd;
  while (scan.next_entry(&fd)) {
    SetFileAttributesA(fd.name, 0);
    if (fd.is_directory && is_nt() != 4) {
      if (delete_stops_at_folder(current, mask)) break;
      shell_delete(fd.name);
    }
    if (GetFileAttributesA(fd.name) == INVALID_FILE_ATTRIBUTES) continue;
    if (DeleteFileA(fd.name)) continue;
    move_aside(fd.name);
  }
}

void save_destination(const char* path) {
  ModuleState& st = module_state();
  if (!st.save_path || !st.script_path[0]) return;
  char name[kPathSize];
  registry_value_name(st.script_path, name, sizeof name);
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kRememberKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                 static_cast<DWORD>(std::strlen(path) + 1));
  RegCloseKey(key);
}

void restore_destination(char* path) {
  if (!module_state().save_path) return;
  char name[kPathSize];
  registry_value_name(path, name, sizeof name);
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kRememberKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return;
  char value[kPathSize];
  DWORD size = sizeof value;
  // The value may be of any type and need not end with a zero: it is cut to the buffer.
  if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size) ==
      ERROR_SUCCESS) {
    value[size < sizeof value ? size : sizeof value - 1] = 0;
    copy_bounded(path, value, kPathSize);
  }
  RegCloseKey(key);
}

}  // namespace kiv
