// Name pairs to POSIX file names and back (see native_name.h for the choice of form).
#include "platform/posix/native_name.h"

#include "platform/encoding.h"
#include "platform/paths.h"

namespace kiv {

void native_name(const char* narrow, const char16_t* wide, char* out) {
  char16_t converted[kPathSize];
  if (!wide || !*wide) {
    ansi_to_wide(narrow ? narrow : "", converted, kPathSize);
    wide = converted;
  }
  wide_to_utf8(wide, out, kNativePathSize);
  for (char* p = out; *p; p++)
    if (*p == '\\') *p = '/';
}

void native_to_wide(const char* native, char16_t* out, size_t capacity) {
  utf8_to_wide(native, out, capacity);
}

}  // namespace kiv
