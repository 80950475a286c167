// OutputFile on Windows: CREATE_NEW with delete sharing (so that the console handler can
// remove a temporary that is still open), MoveFileEx over the target, and the console control
// handler for Ctrl+C, Ctrl+Break and a closed console.
#include <windows.h>

#include <cstring>

#include "platform/encoding.h"
#include "platform/output_file.h"
#include "platform/system.h"
#include "platform/win32/win_names.h"

namespace kiv {

namespace {

// The console control handler runs on a thread of its own and reads these tables directly; a set
// slot_used flag marks a row whose names belong to a temporary still to be removed.
constexpr int kSlots = 64;
char16_t slot_wide[kSlots][kPathSize];
char slot_narrow[kSlots][kPathSize];
volatile LONG slot_used[kSlots];
const char* interrupt_message = nullptr;
DWORD last_create_error = 0;

void remove_slot_file(int i) {
  if (slot_wide[i][0] && is_nt())
    DeleteFileW(as_wide(slot_wide[i]));
  else
    DeleteFileA(slot_narrow[i]);
}

// Removes every temporary still marked in use, writes the interrupt message to standard error and
// ends the process. The exit code is 255 for Ctrl+C or Ctrl+Break and 2 for a closed console,
// logoff or shutdown. ExitProcess does not return, so the TRUE is never reached.
BOOL WINAPI on_control(DWORD type) {
  for (int i = 0; i < kSlots; i++)
    if (slot_used[i]) remove_slot_file(i);
  if (interrupt_message) {
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), interrupt_message, static_cast<DWORD>(std::strlen(interrupt_message)),
              &written, nullptr);
  }
  ExitProcess(type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT ? 255 : 2);
  return TRUE;
}

}  // namespace

// A missing entry gives kNone and a folder gives kOther. Anything else is opened with no access
// rights and full sharing only to ask GetFileType, so a name such as NUL yields kOther; if that
// open fails, the entry counts as kRegular.
TargetKind target_kind(const char* name, const char16_t* wide) {
  DWORD attr = use_wide(wide) ? GetFileAttributesW(as_wide(wide)) : GetFileAttributesA(as_narrow(name));
  if (attr == INVALID_FILE_ATTRIBUTES) return TargetKind::kNone;
  if (attr & FILE_ATTRIBUTE_DIRECTORY) return TargetKind::kOther;
  // A device (NUL, COM1, a pipe) answers to its name as well; only a disk file is plain.
  HANDLE h = use_wide(wide) ? CreateFileW(as_wide(wide), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, 0, nullptr)
                            : CreateFileA(as_narrow(name), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return TargetKind::kRegular;
  DWORD type = GetFileType(h);
  CloseHandle(h);
  return type == FILE_TYPE_DISK ? TargetKind::kRegular : TargetKind::kOther;
}

uint32_t last_system_error() { return GetLastError(); }

const char* system_reason(uint32_t code, char* out, size_t capacity) {
  if (capacity == 0) return out;
  if (code == kNotPlainFileError) return copy_bounded(out, "it is no plain file", capacity), out;
  if (code == kNameTooLongError) return copy_bounded(out, "the name is too long", capacity), out;
  wchar_t text[512];
  // Trailing CR, LF, spaces and periods are trimmed, so "Access is denied.\r\n" becomes "Access is
  // denied". A code with no system text, or text that trims to nothing, gives "system error N"
  // instead.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, 512,
                           nullptr);
  while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ' || text[n - 1] == L'.')) n--;
  if (n == 0) {
    format_text(out, capacity, "system error %lu", static_cast<unsigned long>(code));
    return out;
  }
  text[n] = 0;
  // Length -1 converts the terminator too; when out is too small the call fails and the numeric
  // fallback is written instead.
  if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out, static_cast<int>(capacity), nullptr, nullptr) <= 0)
    format_text(out, capacity, "system error %lu", static_cast<unsigned long>(code));
  return out;
}

// The identity is the volume serial number plus the 64-bit file index, so two names with equal
// pairs reach the same file. Backup semantics admits folders, and zero access with full sharing
// keeps this open from clashing with handles already held.
bool file_identity(const char* name, const char16_t* wide, FileIdentity* id) {
  HANDLE h = use_wide(wide) ? CreateFileW(as_wide(wide), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                            : CreateFileA(as_narrow(name), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return false;
  id->device = info.dwVolumeSerialNumber;
  id->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// The message is stored before the handler is installed, so an interrupt arriving at once already
// finds it.
void remove_outputs_on_interrupt(const char* message) {
  interrupt_message = message;
  SetConsoleCtrlHandler(on_control, TRUE);
}

InterruptHold::InterruptHold() {}
InterruptHold::~InterruptHold() {}

namespace output_backend {

// CREATE_NEW fails when the name exists, which exists_error then reports. Both names are copied
// into a free slot before its flag is set with an interlocked write, so the handler never sees a
// half-copied name. With all 64 slots taken, the handle is still returned and *slot stays -1.
intptr_t create_new(const char* name, const char16_t* wide, int* slot) {
  *slot = -1;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE;
  HANDLE h = use_wide(wide) ? CreateFileW(as_wide(wide), GENERIC_READ | GENERIC_WRITE, share, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr)
                            : CreateFileA(as_narrow(name), GENERIC_READ | GENERIC_WRITE, share, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
  last_create_error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  if (h == INVALID_HANDLE_VALUE) return -1;
  for (int i = 0; i < kSlots; i++)
    if (!slot_used[i]) {
      wcopy_bounded(slot_wide[i], wide ? wide : u"", kPathSize);
      copy_bounded(slot_narrow[i], as_narrow(name), kPathSize);
      InterlockedExchange(&slot_used[i], 1);
      *slot = i;
      break;
    }
  return reinterpret_cast<intptr_t>(h);
}

bool exists_error() { return last_create_error == ERROR_FILE_EXISTS || last_create_error == ERROR_ALREADY_EXISTS; }

// Without a non-empty wide name, wide_out is left empty, so use_wide later falls back to the
// narrow name.
void resolve_target(const char* name, const char16_t* wide, char* narrow_out, char16_t* wide_out) {
  copy_bounded(narrow_out, name, kPathSize);
  if (wide && wide[0])
    wcopy_bounded(wide_out, wide, kPathSize);
  else
    wide_out[0] = 0;
}

// The wide call is used only when both names have wide forms. Write-through makes MoveFileEx
// return only once the move has reached the disk.
bool replace(const char* from, const char16_t* from_wide, const char* to, const char16_t* to_wide) {
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (use_wide(from_wide) && use_wide(to_wide)) return MoveFileExW(as_wide(from_wide), as_wide(to_wide), flags) != 0;
  return MoveFileExA(as_narrow(from), as_narrow(to), flags) != 0;
}

bool remove(const char* name, const char16_t* wide) {
  return use_wide(wide) ? DeleteFileW(as_wide(wide)) != 0 : DeleteFileA(as_narrow(name)) != 0;
}

void release_slot(int slot) {
  if (slot >= 0 && slot < kSlots) InterlockedExchange(&slot_used[slot], 0);
}

void copy_mode(const char*, const char16_t*, intptr_t) {}

}  // namespace output_backend

}  // namespace kiv
