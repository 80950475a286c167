// Digit grouping of file sizes (see size_text.h).
#include "app/size_text.h"

namespace kiv {

size_t group_digits(uint64_t value, char separator, char* out, size_t capacity) {
  if (capacity == 0) return 0;
  // Built backwards: 20 digits and 6 separators at most.
  char tmp[32];
  size_t n = 0;
  int digits = 0;
  do {
    if (digits > 0 && digits % 3 == 0 && separator) tmp[n++] = separator;
    tmp[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
    digits++;
  } while (value != 0);
  size_t len = n < capacity - 1 ? n : capacity - 1;
  for (size_t i = 0; i < len; i++) out[i] = tmp[n - 1 - i];
  out[len] = 0;
  return len;
}

}  // namespace kiv
