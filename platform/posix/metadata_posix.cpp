// Metadata backend of the POSIX build: no security descriptors and no privileges; the raw
// times of an entry are its stat times (there is no creation time to keep).
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/metadata.h"
#include "platform/paths.h"
#include "platform/posix/native_name.h"
#include "platform/posix/posix_time.h"

namespace kiv {

bool enable_security_privileges() { return false; }

bool set_file_security(const char*, const char16_t*, uint32_t, const uint8_t*, size_t) {
  return false;
}

bool read_entry_state(const char* name, const char16_t* wide, EntryState* state) {
  char path[kNativePathSize];
  native_name(name, wide, path);
  struct stat st;
  if (::stat(path, &st) != 0) return false;
  state->attributes = get_attributes(name, wide);
  state->creation = 0;
  state->access = timespec_to_file_time(st.st_atim);
  state->modification = timespec_to_file_time(st.st_mtim);
  return true;
}

bool restore_entry_times(const char* name, const char16_t* wide, const EntryState& state) {
  char path[kNativePathSize];
  native_name(name, wide, path);
  struct timespec times[2];
  times[0] = state.access ? file_time_to_timespec(state.access) : timespec{0, UTIME_OMIT};
  times[1] = state.modification ? file_time_to_timespec(state.modification)
                                : timespec{0, UTIME_OMIT};
  return utimensat(AT_FDCWD, path, times, 0) == 0;
}

}  // namespace kiv
