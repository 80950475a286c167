// Wildcard masks as the extraction selects entries with them: * and ? over byte strings,
// the DOS-style dot rules (abc. matches abc, *. matches names without an extension), and
// the path form that also accepts a folder mask and never selects "__kiv_" names.
#include <cstring>

#include "platform/encoding.h"
#include "platform/paths.h"

namespace kiv {

namespace {

inline char fold(char c, bool cs) { return cs ? c : upper_ansi_char(c); }

bool has_wild(const char* s) { return std::strpbrk(s, "*?") != nullptr; }

bool texts_equal(const char* a, const char* b, bool cs) {
  return (cs ? compare_exact(a, b) : compare_nocase(a, b)) == 0;
}

bool texts_equal_n(const char* a, const char* b, size_t n, bool cs) {
  return (cs ? compare_exact_n(a, b, n) : compare_nocase_n(a, b, n)) == 0;
}

bool star_match(const char* rest, const char* name, bool cs) {
  if (*rest == 0) return true;
  if (*rest == '.') {
    if (rest[1] == '*' && rest[2] == 0) return true;
    const char* dot = std::strchr(name, '.');
    if (rest[1] == 0) return dot == nullptr || dot[1] == 0;
    if (dot && !has_wild(rest) && std::strchr(dot + 1, '.') == nullptr)
      return texts_equal(rest + 1, dot + 1, cs);
  }
  for (const char* p = name; *p; p++)
    if (wildcard_match(rest, p, cs)) return true;
  return false;
}

}  // namespace

bool wildcard_match(const char* mask, const char* name, bool case_sensitive) {
  for (;;) {
    char m = fold(*mask, case_sensitive);
    char n = fold(*name, case_sensitive);
    if (m == 0) return n == 0;
    if (m == '*') return star_match(mask + 1, name, case_sensitive);
    if (m == '?') {
      if (n == 0) return false;
    } else if (m != n) {
      if (m == '.' && n == 0) return wildcard_match(mask + 1, name, case_sensitive);
      return false;
    }
    mask++;
    name++;
  }
}

bool mask_matches_path(const char* mask, const char* name, bool case_sensitive) {
  bool cs = case_sensitive;
  size_t mask_len = std::strlen(mask);
  if (std::strlen(name) >= mask_len && texts_equal_n(name, mask, mask_len, cs)) {
    char after = name[mask_len];
    if (after == 0 || is_path_separator(after)) return true;
  }

  char mask_folder[kPathSize];
  char name_folder[kPathSize];
  copy_folder_part(mask, mask_folder);
  copy_folder_part(name, name_folder);
  if (texts_equal(mask, name_folder, cs)) return true;

  if (has_wild(mask_folder)) return wildcard_match(mask, name, cs);

  if (!has_wild(mask)) {
    if (!texts_equal(mask_folder, name_folder, cs)) return false;
  } else {
    size_t folder_len = std::strlen(mask_folder);
    if (folder_len != 0 && (std::strlen(name_folder) < folder_len ||
                            !texts_equal_n(name_folder, mask_folder, folder_len, cs)))
      return false;
  }

  const char* name_part = point_to_name(name);
  if (std::strlen(name_part) >= 6 && compare_nocase_n(name_part, "__kiv_", 6) == 0) return false;
  return wildcard_match(point_to_name(mask), name_part, cs);
}

}  // namespace kiv
