// Checks of kivpack's inputs and targets before any work, and what its walk leaves out.
#include "tools/kivpack/output_checks.h"

#include <cstring>

#include "crypt/crc32.h"
#include "pack/volume_writer.h"
#include "platform/disk_file.h"
#include "platform/encoding.h"
#include "platform/memory.h"
#include "tools/common/tool_names.h"

namespace kiv_tools {

// The system error is read first, because the checks and printing below may change it. Only
// error-style messages append its reason, and only when the code is nonzero. A quiet frontend, a
// null text and an empty text all print nothing.
void ToolFrontend::append_information(bool error_style, const char* text) {
  uint32_t code = kiv::last_system_error();
  if (quiet_ || !text || !*text) return;
  char reason[512];
  if (error_style && code)
    print_text(kiv::kStderr, "kivpack: %s: %s\n", text, kiv::system_reason(code, reason, sizeof reason));
  else
    print_text(kiv::kStderr, "kivpack: %s\n", text);
}

// For example "kivpack: cannot find data.txt: " followed by the system's reason text for code.
void print_failure(const char* what, const char* arg, uint32_t code) {
  char reason[512];
  print_text(kiv::kStderr, "kivpack: %s %s: %s\n", what, arg, kiv::system_reason(code, reason, sizeof reason));
}

// Both name forms are checked. A folder passes only when folder_ok. A file must actually open, not
// just exist, so an unreadable input fails here before any work starts.
bool check_input(const char* arg, bool folder_ok) {
  char narrow[kiv::kPathSize];
  char16_t wide[kiv::kPathSize];
  arg_to_names(arg, narrow, wide);
  // Trailing separators are trimmed from both forms, so "data//" becomes "data". The n > 1 bound
  // keeps a lone "/" as the root.
  for (size_t n = std::strlen(narrow); n > 1 && kiv::is_path_separator(narrow[n - 1]); n--) narrow[n - 1] = 0;
  for (size_t n = kiv::wlen(wide); n > 1 && (wide[n - 1] == u'/' || wide[n - 1] == u'\\'); n--) wide[n - 1] = 0;
  uint32_t attr = kiv::get_attributes(narrow, wide);
  if (attr == kiv::kInvalidAttributes) {
    print_failure("cannot find", arg, kiv::last_system_error());
    return false;
  }
  if (kiv::is_directory(attr)) {
    if (folder_ok) return true;
    print_text(kiv::kStderr, "kivpack: %s is a folder, not a file\n", arg);
    return false;
  }
  kiv::DiskFile f;
  // Errors from the DiskFile are turned off, so the only message printed is the one print_failure
  // writes below.
  f.report_errors = false;
  if (!f.open(narrow, wide)) {
    print_failure("cannot open", arg, kiv::last_system_error());
    return false;
  }
  return true;
}

bool check_target(const char* arg) {
  char narrow[kiv::kPathSize];
  char16_t wide[kiv::kPathSize];
  arg_to_names(arg, narrow, wide);
  // Only TargetKind::kOther is refused. A target that does not exist yet passes, and so does a
  // regular file that will be replaced.
  if (kiv::target_kind(narrow, wide) != kiv::TargetKind::kOther) return true;
  print_text(kiv::kStderr, "kivpack: %s is no plain file (a folder, a device or a pipe); it is left as it is\n", arg);
  return false;
}

// Missing when the name does not exist. kOther when it is no regular file or cannot be opened.
// Otherwise the first signature in the first bytes decides, and head is filled only when that
// signature's main header checks out.
KivFile kiv_file_kind(const char* arg, KivHead* head) {
  char narrow[kiv::kPathSize];
  char16_t wide[kiv::kPathSize];
  arg_to_names(arg, narrow, wide);
  kiv::DiskFile f;
  f.report_errors = false;
  if (kiv::target_kind(narrow, wide) == kiv::TargetKind::kNone) return KivFile::kMissing;
  if (kiv::target_kind(narrow, wide) != kiv::TargetKind::kRegular || !f.open(narrow, wide)) return KivFile::kOther;
  // The module searches the first half megabyte for the signature; so does this.
  constexpr size_t kLook = 0x80000 + 64;
  uint8_t* bytes = static_cast<uint8_t*>(kiv::mem_alloc(kLook));
  if (!bytes) kiv::memory_error();
  size_t got = 0;
  // Reads in a loop because one read may return fewer bytes than asked. The loop stops at end of
  // file or on error, so a short file simply gives a shorter scan.
  for (int n; got < kLook && (n = f.read(bytes + got, static_cast<int>(kLook - got))) > 0;) got += static_cast<size_t>(n);
  static const uint8_t kSignature[7] = {'K', 'i', 'v', '!', 0x1A, 0x07, 0x00};
  KivFile kind = KivFile::kOther;
  // The 7-byte signature and the smallest main header (13 bytes) must both lie within the bytes
  // read. With got = 20, only i = 0 is tried.
  for (size_t i = 0; i + 7 + 13 <= got; i++) {
    if (bytes[i] != 'K' || std::memcmp(bytes + i, kSignature, 7) != 0) continue;
    // The main header: CRC, type 0x73, flags, size; its CRC covers what follows the CRC.
    const uint8_t* h = bytes + i + 7;
    // The header size is little-endian at h[5..6] and counts from the CRC field on.
    size_t size = h[5] | (h[6] << 8);
    if (h[2] == 0x73 && size >= 13 && i + 7 + size <= got) {
      // The CRC-32 is taken over the size - 2 bytes that follow the CRC field, then inverted, and
      // its low 16 bits are compared with the stored little-endian value.
      uint16_t crc = static_cast<uint16_t>(~kiv::crc32_update(0xFFFFFFFFu, h + 2, size - 2) & 0xFFFF);
      if (crc == (h[0] | (h[1] << 8))) {
        // At offset 0 the file is an archive. Further in, it is an installer only when the file
        // starts with "MZ"; otherwise it is kOther.
        kind = i == 0 ? KivFile::kArchive : bytes[0] == 'M' && bytes[1] == 'Z' ? KivFile::kInstaller : KivFile::kOther;
        if (head) {
          head->offset = static_cast<int64_t>(i);
          head->flags = static_cast<uint16_t>(h[3] | (h[4] << 8));
        }
      }
    }
    // A first signature whose header is unsound also ends the scan, and the file stays kOther.
    break;  // the module stops at the first signature as well
  }
  kiv::mem_free(bytes);
  return kind;
}

namespace {

// Compares at most n characters and stops as equal at a shared terminator. Where names are Windows
// names, only ASCII A-Z are folded, so ".KIV" matches ".kiv" there and nowhere else.
bool names_match(const char16_t* a, const char16_t* b, size_t n) {
  bool fold = kiv::uses_windows_names();
  for (size_t i = 0; i < n; i++) {
    char16_t x = a[i], y = b[i];
    if (fold) {
      if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
      if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    }
    if (x != y) return false;
    if (!x) return true;
  }
  return true;
}

// False on zero length, so ".part.kiv", which has no number, is not taken as a volume name.
bool all_digits(const char16_t* p, size_t n) {
  if (n == 0) return false;
  for (size_t i = 0; i < n; i++)
    if (p[i] < u'0' || p[i] > u'9') return false;
  return true;
}

// Only lower-case hex digits pass.
bool hex_digits(const char16_t* p, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (!((p[i] >= u'0' && p[i] <= u'9') || (p[i] >= u'a' && p[i] <= u'f'))) return false;
  return true;
}

// The folder a path lies in (the current folder for a bare name).
bool folder_identity(const char16_t* path, kiv::FileIdentity* id) {
  // Works on a copy, because the separator in front of the name is overwritten.
  char16_t folder[kiv::kPathSize];
  kiv::wcopy_bounded(folder, path, kiv::kPathSize);
  char16_t* name = kiv::point_to_name(folder);
  // Three cases: "setup.exe" gives ".", "/setup.exe" keeps "/" as the root, and "out/setup.exe" is
  // cut to "out".
  if (name == folder) {
    folder[0] = u'.';
    folder[1] = 0;
  } else if (name == folder + 1) {
    folder[1] = 0;  // the root
  } else {
    name[-1] = 0;
  }
  char narrow[kiv::kPathSize];
  kiv::wide_to_ansi(folder, narrow, sizeof narrow);
  return kiv::file_identity(narrow, folder, id);
}

}  // namespace

void OutputExclusion::add(const char* arg, bool split, bool old_style) {
  char narrow[kiv::kPathSize];
  char16_t wide[kiv::kPathSize];
  arg_to_names(arg, narrow, wide);
  Output o{};
  if (!folder_identity(wide, &o.folder)) return;  // no folder yet: nothing in it to pack
  o.split = split;
  o.old_style = old_style;
  char16_t* name = kiv::point_to_name(wide);
  if (split) {
    // The base in front of the numbers: the first volume's name without ".part1.kiv" or ".kiv".
    char first[kiv::kPathSize];
    char16_t first_wide[kiv::kPathSize];
    // Index 0 gives the name of the set's first volume, for example "setup.part1.kiv", or
    // "setup.kiv" with old names.
    if (!kiv::volume_file_name(narrow, 0, true, old_style, first, sizeof first)) return;
    if (!kiv::carry_wide_name(narrow, wide, first, first_wide, kiv::kPathSize)) kiv::ansi_to_wide(first, first_wide, kiv::kPathSize);
    // Removes ".kiv" (4 characters) or ".part1.kiv" (10 characters), so both "setup.part1.kiv" and
    // "setup.kiv" leave the base "setup".
    size_t n = kiv::wlen(first_wide) - (old_style ? 4 : 10);
    first_wide[n] = 0;
    name = kiv::point_to_name(first_wide);
    kiv::wcopy_bounded(o.name, name, kiv::kPathSize);
  } else {
    kiv::wcopy_bounded(o.name, name, kiv::kPathSize);
  }
  outputs_.push(o);
}

// A file is left out when its name starts with an output's name part, what follows (after any
// temporary suffix is removed) is empty or a volume suffix, and it lies in that output's folder. A
// name that matches in another folder is still packed.
bool OutputExclusion::excludes(const char* narrow, const char16_t* wide) const {
  char16_t path[kiv::kPathSize];
  if (wide && wide[0])
    kiv::wcopy_bounded(path, wide, kiv::kPathSize);
  else
    kiv::ansi_to_wide(narrow, path, kiv::kPathSize);
  const char16_t* name = kiv::point_to_name(path);
  size_t len = kiv::wlen(name);
  for (const Output& o : outputs_) {
    size_t base = kiv::wlen(o.name);
    if (len < base || !names_match(name, o.name, base)) continue;
    const char16_t* rest = name + base;
    size_t rest_len = len - base;
    // A temporary of this run or of an earlier one: NAME.~kivXXXXXXXX.tmp.
    static const char16_t kTmp[] = u".~kiv";
    // 17 characters: ".~kiv" (5), 8 hex digits and ".tmp" (4). With the base "setup.kiv", the name
    // "setup.kiv.~kiv0a1b2c3d.tmp" leaves tail_len 0 and is treated as the output itself.
    const size_t tmp_len = 5 + 8 + 4;
    const char16_t* tail = rest;
    size_t tail_len = rest_len;
    if (tail_len >= tmp_len && names_match(tail + tail_len - tmp_len, kTmp, 5) &&
        hex_digits(tail + tail_len - tmp_len + 5, 8) && names_match(tail + tail_len - 4, u".tmp", 4)) {
      tail_len -= tmp_len;
    }
    bool match = false;
    if (!o.split) {
      match = tail_len == 0;
    } else if (o.old_style) {
      // BASE.kiv, BASE.k00 .. BASE.z99
      match = (tail_len == 4 && names_match(tail, u".kiv", 4)) ||
              (tail_len == 4 && tail[0] == u'.' && ((tail[1] >= u'k' && tail[1] <= u'z') || (tail[1] >= u'K' && tail[1] <= u'Z')) &&
               all_digits(tail + 2, 2));
    } else {
      // BASE.partN.kiv
      match = tail_len > 9 && names_match(tail, u".part", 5) && names_match(tail + tail_len - 4, u".kiv", 4) &&
              all_digits(tail + 5, tail_len - 9);
    }
    if (!match) continue;
    kiv::FileIdentity folder;
    // The folder's identity is looked up only for a name that already matched, and it is compared
    // with the identity recorded by add.
    if (folder_identity(path, &folder) && folder == o.folder) return true;
  }
  return false;
}

// The new folder's identity is compared with each folder on the path. Every successful enter must
// be paired with a leave when the walk returns from that folder.
bool FolderPath::enter(const char* narrow, const char16_t* wide) {
  kiv::FileIdentity id;
  // A folder whose identity the system does not tell cannot be told from the others.
  if (!kiv::file_identity(narrow, wide, &id)) id = kiv::FileIdentity{~0ull, ids_.size()};
  for (const kiv::FileIdentity& on_path : ids_)
    if (on_path == id) return false;
  ids_.push(id);
  return true;
}

}  // namespace kiv_tools
