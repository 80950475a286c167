// The variadic face of the bounded formatter; each backend supplies format_text_v.
#include <cstdarg>

#include "platform/system.h"

namespace kiv {

int format_text(char* out, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = format_text_v(out, capacity, format, args);
  va_end(args);
  return n;
}

}  // namespace kiv
