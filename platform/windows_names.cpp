// The names Windows cannot hold as they are written, and their safe forms. Win32 reads some
// names as something else than a file: a device name in a component (CON, nul.txt, COM1,
// "AUX .log") opens the device, trailing dots and blanks are dropped (so "a." is "a", and
// ".. " could be a parent), a colon names an alternate stream of another file, and
// < > " | ? * are wildcards or refused. Every such character becomes an underscore, and a
// device name gets one in front ("_nul.txt"), so that each name keeps its own file.
#include <cstring>

#include "platform/encoding.h"
#include "platform/paths.h"

namespace kiv {

namespace {

bool forbidden(unsigned c) { return c < 32 || (c < 128 && std::strchr("<>:\"|?*", static_cast<int>(c))); }

template <typename C>
unsigned upper_ascii(C c) {
  unsigned u = static_cast<unsigned>(c) & (sizeof(C) == 1 ? 0xFF : 0xFFFF);
  return u >= 'a' && u <= 'z' ? u - 32 : u;
}

// The base (up to the first dot, trailing blanks dropped) is a device name.
template <typename C>
bool is_device_component(const C* begin, const C* end) {
  const C* stop = begin;
  while (stop < end && *stop != '.') stop++;
  while (stop > begin && stop[-1] == ' ') stop--;
  size_t n = static_cast<size_t>(stop - begin);
  auto is = [&](const char* word) {
    if (std::strlen(word) != n) return false;
    for (size_t i = 0; i < n; i++)
      if (upper_ascii(begin[i]) != static_cast<unsigned char>(word[i])) return false;
    return true;
  };
  if (is("CON") || is("PRN") || is("AUX") || is("NUL") || is("CONIN$") || is("CONOUT$"))
    return true;
  if (n != 4) return false;
  unsigned last = upper_ascii(begin[3]);
  bool digit = (last >= '0' && last <= '9') || last == 0xB9 || last == 0xB2 || last == 0xB3;
  if (!digit) return false;
  unsigned a = upper_ascii(begin[0]), b = upper_ascii(begin[1]), c = upper_ascii(begin[2]);
  return (a == 'C' && b == 'O' && c == 'M') || (a == 'L' && b == 'P' && c == 'T');
}

const char* step(const char* p) { return char_next(p); }
const char16_t* step(const char16_t* p) { return p + 1; }
bool single(const char* p) { return !is_lead_byte(static_cast<unsigned char>(*p)) || p[1] == 0; }
bool single(const char16_t*) { return true; }

template <typename C>
size_t length_of(const C* s) {
  size_t n = 0;
  while (s[n]) n++;
  return n;
}

template <typename C>
bool make_safe(C* name) {
  bool changed = false;
  C* comp = name;
  for (;;) {
    C* end = comp;
    while (*end && *end != '\\' && *end != '/') end = const_cast<C*>(step(end));
    for (C* p = comp; p < end; p = const_cast<C*>(step(p))) {
      if (single(p) && forbidden(static_cast<unsigned>(*p) & (sizeof(C) == 1 ? 0xFF : 0xFFFF))) {
        *p = '_';
        changed = true;
      }
    }
    size_t len = static_cast<size_t>(end - comp);
    bool dots = (len == 1 && comp[0] == '.') || (len == 2 && comp[0] == '.' && comp[1] == '.');
    // Dots and blanks are never trail bytes of a double-byte character.
    if (!dots) {
      for (C* q = end; q > comp && (q[-1] == '.' || q[-1] == ' '); q--) {
        q[-1] = '_';
        changed = true;
      }
    }
    if (len && is_device_component(comp, end)) {
      size_t total = length_of(name);
      if (total + 1 < kPathSize) {
        std::memmove(comp + 1, comp, (total - static_cast<size_t>(comp - name) + 1) * sizeof(C));
        end++;
      }
      comp[0] = '_';
      changed = true;
    }
    if (!*end) break;
    comp = end + 1;
  }
  return changed;
}

template <typename C>
bool names_root(const C* name) {
  int depth = 0;
  const C* comp = name;
  for (;;) {
    const C* end = comp;
    while (*end && *end != '\\' && *end != '/') end = step(end);
    size_t len = static_cast<size_t>(end - comp);
    if (len == 2 && comp[0] == '.' && comp[1] == '.')
      depth--;
    else if (len && !(len == 1 && comp[0] == '.'))
      depth++;
    if (!*end) break;
    comp = end + 1;
  }
  return depth <= 0;
}

}  // namespace

bool make_windows_safe(char* name) { return make_safe(name); }
bool make_windows_safe(char16_t* name) { return make_safe(name); }

bool names_destination(const char* relative) { return names_root(relative); }
bool names_destination(const char16_t* relative) { return names_root(relative); }

}  // namespace kiv
