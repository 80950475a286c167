// Wildcard masks as the extraction selects entries with them: * and ? over byte strings,
// the DOS-style dot rules (abc. matches abc, *. matches names without an extension), and
// the path form that also accepts a folder mask and never selects "__kiv_" names. The UTF-16
// forms follow the same rules unit by unit, for names the ANSI code page cannot carry.
#include <cstdint>
#include <cstring>

#include "platform/encoding.h"
#include "platform/paths.h"

namespace kiv {

namespace {

// When case-insensitive, both sides are compared in upper case through the ANSI code page.
inline char fold(char c, bool cs) { return cs ? c : upper_ansi_char(c); }

bool has_wild(const char* s) { return std::strpbrk(s, "*?") != nullptr; }

bool texts_equal(const char* a, const char* b, bool cs) {
  return (cs ? compare_exact(a, b) : compare_nocase(a, b)) == 0;
}

bool texts_equal_n(const char* a, const char* b, size_t n, bool cs) {
  return (cs ? compare_exact_n(a, b, n) : compare_nocase_n(a, b, n)) == 0;
}

// rest is the mask after a '*'. An empty rest lets the star take the whole remainder, and ".*"
// after it matches anything. "*." matches a name with no dot or ending in a dot. A literal
// extension is compared directly when the name has exactly one dot: "*.txt" matches "a.txt".
bool star_match(const char* rest, const char* name, bool cs) {
  if (*rest == 0) return true;
  if (*rest == '.') {
    if (rest[1] == '*' && rest[2] == 0) return true;
    const char* dot = std::strchr(name, '.');
    if (rest[1] == 0) return dot == nullptr || dot[1] == 0;
    if (dot && !has_wild(rest) && std::strchr(dot + 1, '.') == nullptr)
      return texts_equal(rest + 1, dot + 1, cs);
  }
  // Each suffix of the name, starting with the whole of it, is tried against the rest of the mask.
  // For "a.b.txt" the suffix ".txt" matches "*.txt". The empty suffix is never tried here.
  for (const char* p = name; *p; p++)
    if (wildcard_match(rest, p, cs)) return true;
  return false;
}

}  // namespace

bool wildcard_match(const char* mask, const char* name, bool case_sensitive) {
  for (;;) {
    char m = fold(*mask, case_sensitive);
    char n = fold(*name, case_sensitive);
    // At the end of the mask, the name must also end.
    if (m == 0) return n == 0;
    // The star case is finished entirely by star_match, which recurses back into this function.
    if (m == '*') return star_match(mask + 1, name, case_sensitive);
    if (m == '?') {
      if (n == 0) return false;
    } else if (m != n) {
      // A mask dot facing the end of the name is skipped, so "abc." matches "abc".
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
  // A mask that is a prefix of the name ending at a separator selects the whole subtree: "dir"
  // selects both "dir" and "dir\f".
  if (std::strlen(name) >= mask_len && texts_equal_n(name, mask, mask_len, cs)) {
    char after = name[mask_len];
    if (after == 0 || is_path_separator(after)) return true;
  }

  char mask_folder[kPathSize];
  char name_folder[kPathSize];
  copy_folder_part(mask, mask_folder);
  copy_folder_part(name, name_folder);
  // This also accepts a mask equal to the name's folder part with its separator, such as "dir\"
  // for "dir\f".
  if (texts_equal(mask, name_folder, cs)) return true;

  // Wildcards in the folder part are matched against the whole path in one step.
  if (has_wild(mask_folder)) return wildcard_match(mask, name, cs);

  // Without wildcards, the folders must be equal. With a wildcard name part, the name's folder
  // only has to begin with the mask's folder, so "a\*.txt" also selects "a\b\c.txt". An empty mask
  // folder matches any folder.
  if (!has_wild(mask)) {
    if (!texts_equal(mask_folder, name_folder, cs)) return false;
  } else {
    size_t folder_len = std::strlen(mask_folder);
    if (folder_len != 0 && (std::strlen(name_folder) < folder_len ||
                            !texts_equal_n(name_folder, mask_folder, folder_len, cs)))
      return false;
  }

  const char* name_part = point_to_name(name);
  // Names starting with "__kiv_" in any case are never selected by a mask match, although the
  // subtree and folder tests above run before this point.
  if (std::strlen(name_part) >= 6 && compare_nocase_n(name_part, "__kiv_", 6) == 0) return false;
  return wildcard_match(point_to_name(mask), name_part, cs);
}

// --- UTF-16 ---

namespace {

inline char16_t fold(char16_t c, bool cs) { return cs ? c : upper_wide_char(c); }

bool has_wild(const char16_t* s) { return wfind_any(s, u"*?") != nullptr; }

// Equal over at most n units (n = SIZE_MAX: the whole strings).
bool texts_equal_n(const char16_t* a, const char16_t* b, size_t n, bool cs) {
  for (size_t i = 0; i < n; i++) {
    if (fold(a[i], cs) != fold(b[i], cs)) return false;
    if (a[i] == 0) return true;
  }
  return true;
}

bool texts_equal(const char16_t* a, const char16_t* b, bool cs) { return texts_equal_n(a, b, SIZE_MAX, cs); }

bool star_match(const char16_t* rest, const char16_t* name, bool cs) {
  if (*rest == 0) return true;
  if (*rest == u'.') {
    if (rest[1] == u'*' && rest[2] == 0) return true;
    const char16_t* dot = wfind(name, u'.');
    if (rest[1] == 0) return dot == nullptr || dot[1] == 0;
    if (dot && !has_wild(rest) && wfind(dot + 1, u'.') == nullptr)
      return texts_equal(rest + 1, dot + 1, cs);
  }
  for (const char16_t* p = name; *p; p++)
    if (wildcard_match(rest, p, cs)) return true;
  return false;
}

// The folder part with its final separator, as copy_folder_part gives it for narrow names.
void copy_folder_part(const char16_t* path, char16_t* out) {
  // Everything before the name part, which includes the final separator, cut to kPathSize - 1
  // units.
  size_t n = static_cast<size_t>(point_to_name(path) - path);
  if (n > kPathSize - 1) n = kPathSize - 1;
  for (size_t i = 0; i < n; i++) out[i] = path[i];
  out[n] = 0;
}

}  // namespace

bool wildcard_match(const char16_t* mask, const char16_t* name, bool case_sensitive) {
  for (;;) {
    char16_t m = fold(*mask, case_sensitive);
    char16_t n = fold(*name, case_sensitive);
    if (m == 0) return n == 0;
    if (m == u'*') return star_match(mask + 1, name, case_sensitive);
    if (m == u'?') {
      if (n == 0) return false;
    } else if (m != n) {
      if (m == u'.' && n == 0) return wildcard_match(mask + 1, name, case_sensitive);
      return false;
    }
    mask++;
    name++;
  }
}

bool mask_matches_path(const char16_t* mask, const char16_t* name, bool case_sensitive) {
  bool cs = case_sensitive;
  size_t mask_len = wlen(mask);
  if (wlen(name) >= mask_len && texts_equal_n(name, mask, mask_len, cs)) {
    char16_t after = name[mask_len];
    if (after == 0 || is_path_separator(after)) return true;
  }

  char16_t mask_folder[kPathSize];
  char16_t name_folder[kPathSize];
  copy_folder_part(mask, mask_folder);
  copy_folder_part(name, name_folder);
  if (texts_equal(mask, name_folder, cs)) return true;

  if (has_wild(mask_folder)) return wildcard_match(mask, name, cs);

  if (!has_wild(mask)) {
    if (!texts_equal(mask_folder, name_folder, cs)) return false;
  } else {
    size_t folder_len = wlen(mask_folder);
    if (folder_len != 0 && (wlen(name_folder) < folder_len ||
                            !texts_equal_n(name_folder, mask_folder, folder_len, cs)))
      return false;
  }

  const char16_t* name_part = point_to_name(name);
  // The flag false makes this test case-insensitive, as compare_nocase_n is in the narrow form.
  if (wlen(name_part) >= 6 && texts_equal_n(name_part, u"__kiv_", 6, false)) return false;
  return wildcard_match(point_to_name(mask), name_part, cs);
}

}  // namespace kiv
