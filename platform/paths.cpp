// Path rules that need no system call: name part, extension, folder part, roots, cleaning
// of names that come from an archive so that they stay inside the destination and are legal
// on the file system, and make_path, which creates a folder with all its parents.
#include "platform/paths.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/encoding.h"

namespace kiv {

namespace {

// Backslash and slash both separate, in the narrow and wide walks alike.
template <typename C>
bool is_sep(C c) {
  return c == C('\\') || c == C('/');
}

// True when the byte at p is no lead byte, so it stands alone as a character.
inline bool is_single_byte(const char* p) { return !is_lead_byte(static_cast<unsigned char>(*p)); }

// Reads only the leading decimal digits and stops at the first other character; the value is
// clamped at INT_MAX so a long digit run cannot overflow, e.g. "12a" gives 12 and an empty string
// 0.
int read_decimal(const char* s) {
  long long v = 0;
  for (; *s >= '0' && *s <= '9'; s++) {
    v = v * 10 + (*s - '0');
    if (v > INT_MAX) v = INT_MAX;
  }
  return static_cast<int>(v);
}

// Shared by the narrow (byte) and wide (unit) forms; both walk units one by one.
template <typename C>
size_t safe_start(const C* path) {
  // Start first moves past the last "\..\" (or the slash form) anywhere in the name, since
  // anything in front of it could climb out; e.g. "a\..\..\b" finds it at 1 and then at 4, so
  // start is 8 and "b" is left.
  size_t start = 0;
  for (size_t i = 0; path[i]; i++)
    if (is_sep(path[i]) && path[i + 1] == C('.') && path[i + 2] == C('.') && is_sep(path[i + 3]))
      start = i + 4;
  // Repeated until a round changes nothing, each round drops a "X:" prefix (any unit followed by a
  // colon), a "\\server\share\" prefix, and a leading run of separators and dots up to its last
  // separator; e.g. "C:\.\y" gives "y".
  while (path[start]) {
    size_t round_start = start;
    if (path[start] != 0 && path[start + 1] == C(':')) start += 2;
    // Without a backslash after the share nothing is dropped here, and the loop below takes only
    // the two leading backslashes away, so "\\srv\share" gives "srv\share", while "\\srv\share\x"
    // gives "x".
    if (path[start] == C('\\') && path[start + 1] == C('\\')) {
      size_t i = start + 2;
      while (path[i] && path[i] != C('\\')) i++;
      if (path[i]) {
        size_t j = i + 1;
        while (path[j] && path[j] != C('\\')) j++;
        if (path[j]) start = j + 1;
      }
    }
    for (size_t i = start; path[i] && (is_sep(path[i]) || path[i] == C('.')); i++)
      if (is_sep(path[i])) start = i + 1;
    if (start == round_start) break;
  }
  // A bare ".." that is all that remains, as in "x\..\.." (start 5 after the first loop), leaves
  // an empty name.
  if (path[start] == C('.') && path[start + 1] == C('.') && path[start + 2] == 0) {
    while (path[start]) start++;  // nothing of ".." may remain
  }
  return start;
}

}  // namespace

// --- Name part, extension, folder part ---

const char* point_to_name(const char* path) {
  // Steps with char_next so that a trail byte equal to a separator code is not taken for one; with
  // no separator a leading drive prefix is skipped, so "C:x" gives "x" and "dir\f" gives "f".
  const char* name = nullptr;
  for (const char* p = path; *p; p = char_next(p))
    if (is_sep(*p)) name = p + 1;
  if (name) return name;
  // The single-byte test keeps a lead byte followed by ':' from being read as a drive letter.
  if (path[0] != 0 && is_single_byte(path) && path[1] == ':') return path + 2;
  return path;
}

char* point_to_name(char* path) {
  return const_cast<char*>(point_to_name(static_cast<const char*>(path)));
}

const char16_t* point_to_name(const char16_t* path) {
  const char16_t* name = nullptr;
  for (const char16_t* p = path; *p; p++)
    if (is_sep(*p)) name = p + 1;
  if (name) return name;
  // Wide units have no lead bytes, so any unit followed by ':' counts as a drive prefix.
  if (path[0] != 0 && path[1] == u':') return path + 2;
  return path;
}

char16_t* point_to_name(char16_t* path) {
  return const_cast<char16_t*>(point_to_name(static_cast<const char16_t*>(path)));
}

// Points at the first byte of the last character (its lead byte when it is double-byte), or at
// path itself when empty, so callers can test it against a separator without reading in front of
// the buffer.
const char* last_char(const char* path) {
  const char* last = path;
  for (const char* p = path; *p; p = char_next(p)) last = p;
  return *path ? last : path;
}

// Only the last dot of the name part counts: "a.b\c" gives null, "x.tar.gz" the dot before "gz",
// ".cfg" its leading dot.
const char* get_extension(const char* path) {
  const char* dot = nullptr;
  for (const char* p = point_to_name(path); *p; p = char_next(p))
    if (*p == '.') dot = p;
  return dot;
}

const char16_t* get_extension(const char16_t* path) {
  return wfind_last(point_to_name(path), u'.');
}

// ext is compared case-blind against what follows the dot and carries no dot itself.
bool has_extension(const char* path, const char* ext) {
  const char* dot = get_extension(path);
  return dot && compare_nocase(dot + 1, ext) == 0;
}

// The wide name decides when it is given and not empty; the narrow one is looked at only
// otherwise.
bool has_wildcards(const char* name, const char16_t* wide) {
  if (wide && *wide) return wfind_any(wide, u"*?") != nullptr;
  if (!name) return false;
  return find_char(name, '*') || find_char(name, '?');
}

// Copies everything in front of the name part, separator included, e.g. "a\b\c.txt" gives "a\b\";
// cut at kPathSize - 1 bytes.
void copy_folder_part(const char* path, char* out) {
  size_t n = static_cast<size_t>(point_to_name(path) - path);
  if (n > kPathSize - 1) n = kPathSize - 1;
  std::memmove(out, path, n);
  out[n] = 0;
}

// Cuts the name and the separator in front of it unless that separator is the root's: "a\b" gives
// "a", "\a" gives "\", "C:\a" gives "C:\" and "C:a" gives "C:".
void remove_name_part(char* path) {
  char* name = point_to_name(path);
  char* cut = name;
  if (name > path && is_sep(name[-1])) {
    bool first_char = name - 1 == path;
    bool drive_root = name - 1 == path + 2 && path[1] == ':';
    if (!first_char && !drive_root) cut = name - 1;
  }
  *cut = 0;
}

void remove_name_part(char16_t* path) {
  char16_t* name = point_to_name(path);
  char16_t* cut = name;
  if (name > path && is_sep(name[-1])) {
    bool first_char = name - 1 == path;
    bool drive_root = name - 1 == path + 2 && path[1] == u':';
    if (!first_char && !drive_root) cut = name - 1;
  }
  *cut = 0;
}

// --- Names from the archive ---

const char* safe_relative_name(const char* path, char* out) {
  // The pointer returned is into path, not into out, so a caller passing null for out still gets
  // the safe part.
  const char* start = path + safe_start(path);
  if (out) copy_bounded(out, start, kPathSize);
  return start;
}

const char16_t* safe_relative_name(const char16_t* path, char16_t* out) {
  const char16_t* start = path + safe_start(path);
  if (out) wcopy_bounded(out, start, kPathSize);
  return start;
}

// The bytes of a double-byte character are passed over whole. Null or empty names, bytes below 32
// and ?*<>|" are refused, and a colon only past the second byte, so "C:x" passes and "ab:c" does
// not.
bool is_valid_name(const char* name) {
  if (!name || !*name) return false;
  for (const char* p = name; *p; p = char_next(p)) {
    if (!is_single_byte(p) && p[1] != 0) continue;
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 32 || std::strchr("?*<>|\"", c)) return false;
    if (c == ':' && p - name >= 2) return false;
  }
  return true;
}

// Replaces in place with '_': ?, * and a colon past the second byte in every case, and with strict
// also bytes below 32 and <>|"; e.g. "a:b?" becomes "a:b_", and "x<y" becomes "x_y" only when
// strict.
void make_name_usable(char* name, bool strict) {
  for (char* p = name; *p; p = char_next(p)) {
    if (!is_single_byte(p) && p[1] != 0) continue;
    unsigned char c = static_cast<unsigned char>(*p);
    bool bad = c == '?' || c == '*' || (c == ':' && p - name >= 2);
    if (strict && (c < 32 || std::strchr("<>|\"", c))) bad = true;
    if (bad) *p = '_';
  }
}

void make_name_usable(char16_t* name, bool strict) {
  for (char16_t* p = name; *p; p++) {
    char16_t c = *p;
    bool bad = c == u'?' || c == u'*' || (c == u':' && p - name >= 2);
    if (strict && (c < 32 || c == u'<' || c == u'>' || c == u'|' || c == u'"')) bad = true;
    if (bad) *p = u'_';
  }
}

// char_next leaves a trail byte that equals '/' as it is.
void to_backslashes(char* path) {
  for (char* p = path; *p; p = char_next(p))
    if (*p == '/') *p = '\\';
}

// A null dst or one equal to src converts src in place; otherwise a src that does not fit size
// bytes with its terminator leaves dst empty rather than cut.
void to_backslashes(const char* src, char* dst, size_t size) {
  if (!dst || dst == src) {
    to_backslashes(const_cast<char*>(src));
    return;
  }
  if (size == 0) return;
  if (strnlen(src, size) >= size) {
    dst[0] = 0;
    return;
  }
  std::memcpy(dst, src, std::strlen(src) + 1);
  to_backslashes(dst);
}

// Only an ASCII letter of either case followed by a colon, so "1:" is no drive path.
bool is_drive_path(const char* path) {
  char c = path[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return c >= 'A' && c <= 'Z' && path[1] == ':';
}

// Gives "C:\" for a drive path whatever follows, "\\srv\share\" with its final backslash for a UNC
// path, the whole "\\srv\share" when nothing follows the share, and an empty root for "\\srv" or
// any other path.
void get_path_root(const char* path, char* out) {
  out[0] = 0;
  if (is_drive_path(path)) {
    out[0] = path[0];
    out[1] = ':';
    out[2] = '\\';
    out[3] = 0;
    return;
  }
  if (path[0] != '\\' || path[1] != '\\') return;
  const char* server_end = find_char(path + 2, '\\');
  if (!server_end) return;
  const char* share_end = find_char(server_end + 1, '\\');
  size_t n = share_end ? static_cast<size_t>(share_end - path) + 1 : std::strlen(path);
  if (n > kPathSize - 1) n = kPathSize - 1;
  std::memcpy(out, path, n);
  out[n] = 0;
}

// The number after the last ';' of the narrow name, e.g. "F.TXT;12" gives 12; the wide name's
// suffix is read only when that gives 0. With cut each name ends at its own ';', even when the
// other has none.
int split_version_suffix(char* name, char16_t* wide, bool cut) {
  int number = 0;
  char* semi = name ? const_cast<char*>(find_last_char(name, ';')) : nullptr;
  if (semi) number = read_decimal(semi + 1);
  char16_t* wsemi = wide ? const_cast<char16_t*>(wfind_last(wide, u';')) : nullptr;
  if (number == 0 && wsemi) number = wto_int(wsemi + 1);
  if (cut) {
    if (semi) *semi = 0;
    if (wsemi) *wsemi = 0;
  }
  return number;
}

// Only units 32 through 127 pass, and the terminator ends the walk, so an empty name counts as
// plain.
bool is_plain_ascii(const char* name) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; p++)
    if (*p < 32 || *p >= 128) return false;
  return true;
}

bool is_plain_ascii(const char16_t* name) {
  for (; *name; name++)
    if (*name < 32 || *name >= 128) return false;
  return true;
}

bool carry_wide_name(const char* old_narrow, const char16_t* old_wide, const char* new_narrow,
                     char16_t* new_wide, size_t capacity) {
  if (capacity == 0) return false;
  new_wide[0] = 0;
  if (!old_wide || !old_wide[0]) return false;
  // same is the count of leading bytes both narrow names share; e.g. "a.r00" to "a.r01" gives same
  // 4, both tails 1 byte, and kept is the wide length minus 1.
  size_t same = 0;
  while (old_narrow[same] && old_narrow[same] == new_narrow[same]) same++;
  const size_t old_tail = std::strlen(old_narrow + same);
  const size_t new_tail = std::strlen(new_narrow + same);
  const size_t wide_length = wlen(old_wide);
  // A narrow tail longer than the whole wide name cannot stand at its end.
  if (old_tail > wide_length) return false;
  const size_t kept = wide_length - old_tail;
  // Both tails are plain ASCII and the old one stands in the wide name as it is: the part in
  // front of it is the same in both forms, whatever characters it holds.
  for (size_t i = 0; i < old_tail; i++) {
    unsigned char c = static_cast<unsigned char>(old_narrow[same + i]);
    if (c >= 128 || old_wide[kept + i] != c) return false;
  }
  for (size_t i = 0; i < new_tail; i++)
    if (static_cast<unsigned char>(new_narrow[same + i]) >= 128) return false;
  // Room is needed for the kept part, the new tail and the terminator; otherwise false, with
  // new_wide still empty.
  if (kept + new_tail + 1 > capacity) return false;
  for (size_t i = 0; i < kept; i++) new_wide[i] = old_wide[i];
  for (size_t i = 0; i < new_tail; i++) new_wide[kept + i] = static_cast<unsigned char>(new_narrow[same + i]);
  new_wide[kept + new_tail] = 0;
  return true;
}

// An empty path stays empty, so join_path with an empty folder gives the bare name.
void add_end_slash(char* path, size_t capacity) {
  if (!*path || is_sep(*last_char(path))) return;
  append_bounded(path, "\\", capacity);
}

// Builds in a buffer of twice kPathSize so nothing is cut before the final bounded copy into out;
// a null folder or name counts as empty.
void join_path(char* out, size_t capacity, const char* folder, const char* name) {
  if (capacity == 0) return;
  char tmp[kPathSize * 2];
  copy_bounded(tmp, folder ? folder : "", sizeof tmp);
  add_end_slash(tmp, sizeof tmp);
  append_bounded(tmp, name ? name : "", sizeof tmp);
  copy_bounded(out, tmp, capacity);
}

// --- Folder creation with parents ---

void make_path(const char* name, const char16_t* wide, bool skip_last) {
  // Each prefix ending in front of a backslash is made in turn, parents first, then the whole name
  // unless skip_last, a final separator, or a name that ran to kPathSize units; only backslashes
  // split, and make_folder results are not checked, so no failure stops the walk. E.g. "a\b\c"
  // with skip_last makes "a" and "a\b".
  if (wide && *wide) {
    char16_t prefix[kPathSize];
    char narrow[kPathSize];
    size_t i = 0;
    for (; i < kPathSize && wide[i]; i++) {
      if (wide[i] != u'\\') continue;
      std::memcpy(prefix, wide, i * sizeof(char16_t));
      prefix[i] = 0;
      // The narrow twin of a prefix is its own conversion: a byte count taken from the
      // wide walk would not cut a non-ASCII narrow name at the same folder.
      wide_to_ansi(prefix, narrow, sizeof narrow);
      make_folder(narrow, prefix, 0);
    }
    bool ends_in_sep = i > 0 && is_sep(wide[i - 1]);
    if (!skip_last && !ends_in_sep && i < kPathSize) {
      wide_to_ansi(wide, narrow, sizeof narrow);
      make_folder(narrow, wide, 0);
    }
    return;
  }
  if (!name) return;
  char prefix[kPathSize];
  const char* p = name;
  // char_next steps over double-byte characters so a trail byte never splits; after kPathSize
  // bytes the walk ends with *p not 0, and the whole name is then not made.
  while (*p && p - name < static_cast<ptrdiff_t>(kPathSize)) {
    if (*p == '\\') {
      size_t n = static_cast<size_t>(p - name);
      std::memcpy(prefix, name, n);
      prefix[n] = 0;
      make_folder(prefix, nullptr, 0);
    }
    p = char_next(p);
  }
  bool ends_in_sep = *name && is_sep(*last_char(name));
  if (!skip_last && !ends_in_sep && *p == 0) make_folder(name, nullptr, 0);
}

DirScanner::~DirScanner() { close_search(); }

void DirScanner::set_mask(const char* mask) { set_mask(mask, nullptr); }

// A missing wide mask is converted from the narrow one, and an empty narrow mask from a given wide
// one, so neither form is empty while the other holds a mask; first_ and failed_ are reset and any
// scan under way is ended.
void DirScanner::set_mask(const char* mask, const char16_t* wide) {
  copy_bounded(mask_, mask ? mask : "", kPathSize);
  if (wide && *wide)
    wcopy_bounded(wide_mask_, wide, kPathSize);
  else
    ansi_to_wide(mask_, wide_mask_, kPathSize);
  if (!mask_[0] && wide_mask_[0]) wide_to_ansi(wide_mask_, mask_, kPathSize);
  first_ = true;
  failed_ = false;
  close_search();
}

}  // namespace kiv
