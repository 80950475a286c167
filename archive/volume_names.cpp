// Volume naming: extension fix-up, the numbered scheme with its carry, and the extension scheme.
// Only the name part of a path takes part, so a digit of a folder or drive is never counted.
#include "archive/volume_names.h"

#include <cstring>

#include "platform/encoding.h"
#include "platform/paths.h"

namespace kiv {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Inserts c at position pos, keeping the buffer terminated; the last byte is lost when full.
void insert_char(char* name, size_t pos, char c) {
  size_t length = std::strlen(name);
  if (length + 1 >= kPathSize) length = kPathSize - 2;
  std::memmove(name + pos + 1, name + pos, length - pos);
  name[pos] = c;
  name[length + 1] = 0;
}

}  // namespace

size_t volume_number_position(const char* name) {
  const size_t start = static_cast<size_t>(point_to_name(name) - name);
  size_t end = std::strlen(name);
  size_t last = end;
  for (size_t i = end; i > start; i--) {
    if (is_digit(name[i - 1])) {
      last = i - 1;
      break;
    }
  }
  if (last == end) return start;
  size_t run = last;
  while (run > start && is_digit(name[run - 1])) run--;
  // An earlier run in front of the last one, after the first dot of the name part, is the
  // volume number (name.part1of5.kiv counts the 1).
  const char* first_dot = find_char(name + start, '.');
  for (size_t i = run; i > start; i--) {
    char c = name[i - 1];
    if (c == '.') break;
    if (is_digit(c)) {
      if (first_dot && name + (i - 1) > first_dot) return i - 1;
      break;
    }
  }
  return last;
}

void next_volume_name(char* name, bool old_style) {
  char* ext = const_cast<char*>(get_extension(name));
  if (!ext) {
    append_bounded(name, ".kiv", kPathSize);
    ext = const_cast<char*>(get_extension(name));
    if (!ext) return;  // no room for the extension
  } else if (ext[1] == 0 || compare_nocase(ext + 1, "exe") == 0 || compare_nocase(ext + 1, "sfx") == 0) {
    ext[1] = 0;
    append_bounded(name, "kiv", kPathSize);
  }

  if (!old_style) {
    const size_t start = static_cast<size_t>(point_to_name(name) - name);
    size_t pos = volume_number_position(name);
    if (!is_digit(name[pos])) {
      name[pos]++;
      return;
    }
    for (;;) {
      if (name[pos] != '9') {
        name[pos]++;
        return;
      }
      name[pos] = '0';
      if (pos == start || !is_digit(name[pos - 1])) {
        insert_char(name, pos, '1');
        return;
      }
      pos--;
    }
  }

  ext = const_cast<char*>(get_extension(name));
  if (!ext || ext[1] == 0) return;
  if (is_digit(ext[2]) && is_digit(ext[3])) {
    if (ext[3] != '9') {
      ext[3]++;
      return;
    }
    ext[3] = '0';
    if (ext[2] != '9') {
      ext[2]++;
      return;
    }
    ext[2] = '0';
    ext[1] = ext[1] == '9' ? 'A' : static_cast<char>(ext[1] + 1);
  } else {
    ext[2] = 0;
    append_bounded(name, "00", kPathSize);
  }
}

}  // namespace kiv
