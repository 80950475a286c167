// Expanding kivpack's FILES arguments (see pack_names.h).
#include "tools/kivpack/pack_names.h"

#include <cstring>

#include "platform/encoding.h"
#include "tools/common/tool_names.h"
#include "tools/kivpack/code_pages.h"
#include "tools/kivpack/output_checks.h"
#include "tools/kivpack/pack_commands.h"
#include "tools/kivpack/script_text.h"

namespace kiv_tools {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// On Windows, any name with ':' as its second character counts, so "C:x" is absolute as well as
// "C:\x".
bool is_absolute(const char* name) {
  if (is_separator(name[0])) return true;
#if defined(_WIN32)
  return name[0] && name[1] == ':';
#else
  return false;
#endif
}

// Trailing "/" and "/." parts are trimmed and mark a folder's contents; "app/./" becomes "app"
// with contents set. A stored name is made only for a file or folder packed under its own name.
bool add_name(const char* base_dir, const char* name, kiv::GrowArray<PackName>& out) {
  PackName pn{};
  size_t n = std::strlen(name);
  // "app/", "app/." and "." name a folder's contents.
  bool contents = false;
  for (;;) {
    if (n > 1 && is_separator(name[n - 1])) {
      n--, contents = true;
    } else if (n == 1 && name[0] == '.') {
      contents = true;
      break;
    } else if (n > 1 && name[n - 1] == '.' && is_separator(name[n - 2])) {
      n--, contents = true;
    } else {
      break;
    }
  }
  // A bare "/" names the root's contents.
  if (n == 1 && is_separator(name[0])) contents = true;
  char own[kiv::kPathSize];
  if (n >= sizeof own) {
    print_text(kiv::kStderr, "kivpack: the name %s is too long\n", name);
    return false;
  }
  std::memcpy(own, name, n);
  own[n] = 0;
  pn.contents = contents;
  if (!contents) {
    char16_t wide[kiv::kPathSize];
    arg_to_wide(own, wide, kiv::kPathSize);
    clean_stored_name(wide, pn.stored);
  }
  // base_dir is put only in front of relative names. "." with a base dir gives the base dir
  // itself.
  const bool in_base = base_dir && base_dir[0] && !is_absolute(own);
  size_t need = std::strlen(own) + (in_base ? std::strlen(base_dir) + 1 : 0);
  if (need >= sizeof pn.path) {
    print_text(kiv::kStderr, "kivpack: the name %s is too long\n", name);
    return false;
  }
  pn.path[0] = 0;
  if (in_base) {
    std::strcpy(pn.path, base_dir);
    if (!(std::strcmp(own, ".") == 0)) {
      if (!is_separator(pn.path[std::strlen(pn.path) - 1])) std::strcat(pn.path, "/");
      std::strcat(pn.path, own);
    }
  } else {
    std::strcpy(pn.path, own);
  }
  out.push(pn);
  return true;
}

// One name per line of a list file: UTF-8, or else the ANSI code page; blank lines and
// trailing carriage returns are passed over.
bool add_list(const char* base_dir, const char* list_arg, kiv::GrowArray<PackName>& out) {
  // Trailing spaces and tabs are trimmed as well, but leading ones are kept. A single line that is
  // too long fails the whole list.
  kiv::ByteArray bytes;
  if (!read_whole_file(list_arg, bytes)) {
    print_text(kiv::kStderr, "kivpack: cannot read the list %s\n", list_arg);
    return false;
  }
  ScriptText text;
  if (!decode_script(bytes.data(), bytes.size(), ansi_code_page(), text)) {
    print_text(kiv::kStderr, "kivpack: cannot read the list %s\n", list_arg);
    return false;
  }
  const char* p = reinterpret_cast<const char*>(text.utf8.data());
  const char* end = p + text.utf8.size();
  while (p < end) {
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!eol) eol = end;
    const char* stop = eol;
    while (stop > p && (stop[-1] == '\r' || stop[-1] == ' ' || stop[-1] == '\t')) stop--;
    if (stop > p) {
      char line[kiv::kPathSize];
      size_t n = static_cast<size_t>(stop - p);
      if (n >= sizeof line) {
        print_text(kiv::kStderr, "kivpack: a name in %s is too long\n", list_arg);
        return false;
      }
      std::memcpy(line, p, n);
      line[n] = 0;
      if (!add_name(base_dir, line, out)) return false;
    }
    p = eol + 1;
  }
  return true;
}

}  // namespace

// The drive is dropped, separators become backslashes, empty and "." parts are skipped, and ".."
// removes the previous part but never goes above the root. For example "C:/a/./b/../c" becomes
// "a\c". A part that would overflow kPathSize ends the name there.
void clean_stored_name(const char16_t* name, char16_t* out) {
  const char16_t* p = name;
  // A drive ("C:") goes with the root.
  if (p[0] && p[1] == u':') p += 2;
  size_t n = 0;
  out[0] = 0;
  while (*p) {
    while (*p == u'/' || *p == u'\\') p++;
    const char16_t* part = p;
    while (*p && *p != u'/' && *p != u'\\') p++;
    size_t len = static_cast<size_t>(p - part);
    if (len == 0 || (len == 1 && part[0] == u'.')) continue;
    if (len == 2 && part[0] == u'.' && part[1] == u'.') {
      while (n > 0 && out[n - 1] != u'\\') n--;
      if (n > 0) n--;
      out[n] = 0;
      continue;
    }
    if (n + (n ? 1 : 0) + len >= kiv::kPathSize) break;
    if (n) out[n++] = u'\\';
    std::memcpy(out + n, part, len * sizeof(char16_t));
    n += len;
    out[n] = 0;
  }
}

bool expand_pack_names(const char* base_dir, char* const* args, int count, kiv::GrowArray<PackName>& out) {
  for (int i = 0; i < count; i++) {
    const char* a = args[i];
    // Only '@' followed by at least one character reads a list; a bare "@" is packed as a name.
    bool ok = a[0] == '@' && a[1] ? add_list(base_dir, a + 1, out) : add_name(base_dir, a, out);
    if (!ok) return false;
  }
  return true;
}

bool check_pack_inputs(const char* base_dir, char* const* args, int count) {
  kiv::GrowArray<PackName> names;
  if (!expand_pack_names(base_dir, args, count, names)) return false;
  bool ok = true;
  // check_input is called before "&& ok", so every input is checked and reported, not only those
  // before the first failure.
  for (const PackName& name : names) ok = check_input(name.path, true) && ok;
  return ok;
}

}  // namespace kiv_tools
