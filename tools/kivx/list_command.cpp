// kivx l: the entries of an archive, following the volumes of a set; entries split over
// volumes are listed once with the packed sizes of all their parts. Three forms: one line per
// entry (size, packed size, modification time, attributes, method, flags, name), a technical
// record per entry (-v), and one JSON document with the same fields for scripts (--json).
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "archive/archive_reader.h"
#include "platform/containers.h"
#include "platform/error_state.h"
#include "platform/messages.h"
#include "platform/terminal.h"
#include "tools/common/console_text.h"
#include "tools/common/tool_names.h"
#include "tools/kivx/commands.h"
#include "tools/kivx/selection.h"
#include "tools/kivx/terminal_frontend.h"

namespace kiv_tools {

namespace {

// Chooses one of the three outputs; when -v and --json both appear, whichever comes last wins,
// because parse overwrites the field each time.
enum class Form { kLines, kTechnical, kJson };

// One row of the listing, merged from every part of a split entry. Most fields are copied from the
// header of the first part. The packed size adds up all the parts, and crc and the split-after
// flag are replaced by each later part.
struct Listed {
  uint64_t size, packed;
  kiv::FileTime mtime, ctime, atime, arctime;
  uint32_t attributes;
  uint32_t crc;
  uint8_t method, unpack_version, host_os;
  uint16_t flags;        // of the first part, with 0x02 (goes on) of the last part
  // The number of headers merged into this row: 1 for an entry in one piece, 3 for an entry spread
  // over three volumes.
  unsigned parts;
  bool comment;          // a "CMT" sub-block follows the entry
  char name[kiv::kPathSize];
  char16_t wide[kiv::kPathSize];
};

// Indexed by the stored host_os byte; host_name guards the six valid indexes and gives "unknown"
// for anything above them.
const char* const kHostSystems[] = {"msdos", "os2", "windows", "unix", "macos", "beos"};
// Indexed by the 0..5 that method_number returns, so '3' reads as "normal".
const char* const kMethodNames[] = {"stored", "fastest", "fast", "normal", "good", "best"};

const char* host_name(uint8_t host) { return host < 6 ? kHostSystems[host] : "unknown"; }

// The method is stored as an ASCII digit: '4' gives 4, and any byte outside '0'..'5' gives -1.
// That -1 is shown as "unknown (0x..)" with -v and as null in JSON.
int method_number(uint8_t method) { return method >= '0' && method <= '5' ? method - '0' : -1; }

// Six position letters plus the terminator, hence out[7]. An encrypted file that goes on in the
// next volume gives "--E->-".
void flag_text(uint16_t flags, char out[7]) {
  out[0] = kiv::is_directory_flags(flags) ? 'D' : '-';
  out[1] = (flags & kiv::kFileSolid) ? 'S' : '-';
  out[2] = (flags & kiv::kFileEncrypted) ? 'E' : '-';
  out[3] = (flags & kiv::kFileSplitBefore) ? '<' : '-';
  out[4] = (flags & kiv::kFileSplitAfter) ? '>' : '-';
  out[5] = (flags & kiv::kFileVersion) ? 'V' : '-';
  out[6] = 0;
}

// "RHSDA" letters of the DOS-style attributes, '-' for those not set.
void attribute_letters(uint32_t a, char out[6]) {
  out[0] = (a & kiv::kAttrReadOnly) ? 'R' : '-';
  out[1] = (a & kiv::kAttrHidden) ? 'H' : '-';
  out[2] = (a & kiv::kAttrSystem) ? 'S' : '-';
  out[3] = (a & kiv::kAttrDirectory) ? 'D' : '-';
  out[4] = (a & kiv::kAttrArchive) ? 'A' : '-';
  out[5] = 0;
}

// "2021-03-04 05:06:07" (sep ' ') or "2021-03-04T05:06:07" (sep 'T'), with the part below
// the second when there is one; "-" when the time is absent.
void time_text(const kiv::FileTime& t, char sep, char* out, size_t capacity) {
  // An absent time shows as "-" in the -v record; json_time checks is_set itself and writes null
  // instead.
  if (!t.is_set()) {
    std::snprintf(out, capacity, "-");
    return;
  }
  // The fraction is appended only when the first part fit untruncated. It is padded to seven
  // digits, so a fraction of 1234 gives "2021-03-04 05:06:07.0001234", which still fits in the
  // 32-byte buffers the callers pass.
  int n = std::snprintf(out, capacity, "%04d-%02d-%02d%c%02d:%02d:%02d", t.year, t.month, t.day, sep, t.hour,
                        t.minute, t.second);
  if (t.fraction && n > 0 && static_cast<size_t>(n) < capacity)
    std::snprintf(out + n, capacity - n, ".%07d", t.fraction);
}

void shown_entry_name(const Listed& e, char* out, size_t capacity) {
  // The UTF-16 name is consulted only when the entry's Unicode-name flag is set; otherwise the OEM
  // name is shown alone.
  entry_name_text(e.name, (e.flags & kiv::kFileUnicodeName) ? e.wide : nullptr, out, capacity);
}

// The entry's name in UTF-16 as stored (the OEM name widened when it has no other).
void stored_wide_name(const Listed& e, char16_t* out) {
  // The stored UTF-16 name is taken only when the flag is set and the name is non-empty. Otherwise
  // the OEM name goes through ANSI to UTF-16, so the JSON always has a UTF-16 name to encode.
  if ((e.flags & kiv::kFileUnicodeName) && e.wide[0]) {
    kiv::wcopy_bounded(out, e.wide, kiv::kPathSize);
    return;
  }
  char ansi[kiv::kPathSize];
  kiv::oem_to_ansi(e.name, ansi);
  kiv::ansi_to_wide(ansi, out, kiv::kPathSize);
}

// One fixed-width line: unpacked and packed sizes in 12 columns, then the modification time,
// attributes as 8 hex digits, and "m" plus the method digit ('?' when the byte is not a digit).
// The flag letters and the name follow.
void print_line(const Listed& e) {
  char flags[7];
  flag_text(e.flags, flags);
  const kiv::FileTime& t = e.mtime;
  char shown[kShownNameSize];
  shown_entry_name(e, shown, sizeof shown);
  print_text(kiv::kStdout,
             "%12" PRIu64 " %12" PRIu64 "  %04d-%02d-%02d %02d:%02d:%02d  %08" PRIX32 "  m%c  %s  %s\n", e.size,
             e.packed, t.year, t.month, t.day, t.hour, t.minute, t.second, e.attributes,
             e.method >= '0' && e.method <= '9' ? e.method : '?', flags, shown);
}

// Prints "no" only for an entry with neither split flag and a single part. A complete entry merged
// from two volumes shows "2 parts". A last part that still carries split-after, because the next
// volume could not be followed, adds ", goes on in a missing volume".
void split_text(const Listed& e, char* out, size_t capacity) {
  bool before = (e.flags & kiv::kFileSplitBefore) != 0, after = (e.flags & kiv::kFileSplitAfter) != 0;
  if (!before && !after && e.parts <= 1)
    std::snprintf(out, capacity, "no");
  else
    std::snprintf(out, capacity, "%u part%s%s%s", e.parts, e.parts == 1 ? "" : "s",
                  before ? ", begins in an earlier volume" : "", after ? ", goes on in a missing volume" : "");
}

// The -v record: one "Key: value" line per field and a blank line after each entry, so records
// stay apart.
void print_technical(const Listed& e) {
  char shown[kShownNameSize];
  shown_entry_name(e, shown, sizeof shown);
  bool folder = kiv::is_directory_flags(e.flags);
  char m[32], c[32], a[32], r[32], letters[6], split[128];
  time_text(e.mtime, ' ', m, sizeof m);
  time_text(e.ctime, ' ', c, sizeof c);
  time_text(e.atime, ' ', a, sizeof a);
  time_text(e.arctime, ' ', r, sizeof r);
  attribute_letters(e.attributes, letters);
  split_text(e, split, sizeof split);
  int method = method_number(e.method);
  char method_text[48];
  if (method >= 0)
    std::snprintf(method_text, sizeof method_text, "m%d (%s), version %u", method, kMethodNames[method],
                  e.unpack_version);
  else
    std::snprintf(method_text, sizeof method_text, "unknown (0x%02X), version %u", e.method, e.unpack_version);
  // Folders carry no data, so their CRC shows as "-" here and as null in JSON.
  char crc[16] = "-";
  if (!folder) std::snprintf(crc, sizeof crc, "%08" PRIX32, e.crc);
  print_text(kiv::kStdout,
             "Name: %s\nName form: %s\nType: %s\nSize: %" PRIu64 "\nPacked size: %" PRIu64
             "\nMethod: %s\nCRC-32: %s\nModified: %s\nCreated: %s\nAccessed: %s\nArchived: %s\n"
             "Attributes: %08" PRIX32 " %s\nEncrypted: %s\nSolid: %s\nSplit: %s\nHost system: %s (%u)\n"
             "Comment: %s\n\n",
             shown, (e.flags & kiv::kFileUnicodeName) ? "unicode" : "oem", folder ? "folder" : "file", e.size,
             e.packed, method_text, crc, m, c, a, r, e.attributes, letters,
             (e.flags & kiv::kFileEncrypted) ? "yes" : "no", (e.flags & kiv::kFileSolid) ? "yes" : "no", split,
             host_name(e.host_os), e.host_os, e.comment ? "yes" : "no");
}

// Appends the bytes unescaped, so it is used only for fixed fragments and formatted numbers; names
// and free text go through append_json_text or append_json_name.
void json_raw(kiv::ByteArray& out, const char* text) {
  out.append(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

// Writes ",\n" before every key except the one marked first, so the comma rules of each object
// live in this one place. Each object passes first=true exactly once.
void json_field(kiv::ByteArray& out, const char* indent, const char* key, bool first) {
  char b[96];
  std::snprintf(b, sizeof b, "%s%s\"%s\": ", first ? "" : ",\n", indent, key);
  json_raw(out, b);
}

void json_number(kiv::ByteArray& out, const char* indent, const char* key, uint64_t v, bool first = false) {
  json_field(out, indent, key, first);
  char b[32];
  std::snprintf(b, sizeof b, "%" PRIu64, v);
  json_raw(out, b);
}

void json_bool(kiv::ByteArray& out, const char* indent, const char* key, bool v) {
  json_field(out, indent, key, false);
  json_raw(out, v ? "true" : "false");
}

// A null pointer becomes JSON null rather than an empty string.
void json_string(kiv::ByteArray& out, const char* indent, const char* key, const char* ascii) {
  json_field(out, indent, key, false);
  if (ascii)
    append_json_text(out, ascii);
  else
    json_raw(out, "null");
}

void json_time(kiv::ByteArray& out, const char* indent, const char* key, const kiv::FileTime& t) {
  char text[32];
  time_text(t, 'T', text, sizeof text);
  json_string(out, indent, key, t.is_set() ? text : nullptr);
}

// Each entry object is indented four spaces with its fields at six. A separating ",\n" comes
// before every object but the first, matching how json_field separates keys.
void json_entry(kiv::ByteArray& out, const Listed& e, bool first) {
  const char* in = "      ";
  json_raw(out, first ? "    {\n" : ",\n    {\n");
  char16_t wide[kiv::kPathSize];
  stored_wide_name(e, wide);
  json_field(out, in, "name", true);
  append_json_name(out, wide);
  bool folder = kiv::is_directory_flags(e.flags);
  json_bool(out, in, "unicode_name", (e.flags & kiv::kFileUnicodeName) != 0);
  json_string(out, in, "type", folder ? "folder" : "file");
  json_number(out, in, "size", e.size);
  json_number(out, in, "packed_size", e.packed);
  // The method is written as a number 0..5, or null when the stored byte is no known method.
  json_field(out, in, "method", false);
  int method = method_number(e.method);
  char b[32];
  if (method >= 0)
    std::snprintf(b, sizeof b, "%d", method);
  else
    std::snprintf(b, sizeof b, "null");
  json_raw(out, b);
  json_number(out, in, "unpack_version", e.unpack_version);
  // The CRC is lowercase hex in a JSON string here, while the -v record prints it in uppercase.
  if (folder) {
    json_field(out, in, "crc32", false);
    json_raw(out, "null");
  } else {
    std::snprintf(b, sizeof b, "%08" PRIx32, e.crc);
    json_string(out, in, "crc32", b);
  }
  json_time(out, in, "modified", e.mtime);
  json_time(out, in, "created", e.ctime);
  json_time(out, in, "accessed", e.atime);
  json_time(out, in, "archived", e.arctime);
  json_number(out, in, "attributes", e.attributes);
  json_bool(out, in, "encrypted", (e.flags & kiv::kFileEncrypted) != 0);
  json_bool(out, in, "solid", (e.flags & kiv::kFileSolid) != 0);
  json_bool(out, in, "split_before", (e.flags & kiv::kFileSplitBefore) != 0);
  json_bool(out, in, "split_after", (e.flags & kiv::kFileSplitAfter) != 0);
  json_number(out, in, "parts", e.parts);
  json_number(out, in, "host_os", e.host_os);
  json_string(out, in, "host_system", host_name(e.host_os));
  json_bool(out, in, "comment", e.comment);
  json_raw(out, "\n    }");
}

// The packed total grows with every part of a kept entry, continuation parts included. The size
// and the file and folder counts are taken after the loop from the merged rows, so a split entry
// counts once.
struct Totals {
  uint64_t size = 0, packed = 0;
  unsigned files = 0, folders = 0;
};

struct ListSwitches {
  const char* archive = nullptr;
  const char* password = nullptr;
  Form form = Form::kLines;
  Selection selection;
};

void usage(int stream) {
  print_text(stream,
             "Usage: kivx l [-v | --json] [-p PASSWORD] [-x MASK]... ARCHIVE [MASK...]\n"
             "Lists the entries of an archive or of an installer with an archive inside.\n"
             "  -v           a record per entry: name, name form, type, size, packed size,\n"
             "               method, CRC-32, times, attributes, encrypted, solid, split over\n"
             "               volumes, host system, comment\n"
             "  --json       the same fields as one JSON document (see the README)\n"
             "  -p PASSWORD  password of encrypted headers\n"
             "  -x MASK      leave out the entries MASK matches (may be given more than once)\n"
             "  MASK         only the entries a mask matches (as for kivx x); a mask that\n"
             "               matches nothing is reported (exit code 1)\n"
             "  --           the arguments after it are no switches\n");
}

// Returns -1 after the help text, 2 on a usage error and 0 otherwise. The first argument that is
// not a switch names the archive and the rest are masks. After "--" even "-x" or "-v" is taken as
// a mask or archive name, and a lone "-" is never a switch.
int parse(int argc, char** argv, ListSwitches* s) {
  bool switches = true;
  for (int i = 0; i < argc; i++) {
    const char* a = argv[i];
    if (switches && std::strcmp(a, "--") == 0) {
      switches = false;
    } else if (switches && (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0)) {
      usage(kiv::kStdout);
      return -1;
    } else if (switches && std::strcmp(a, "--json") == 0) {
      s->form = Form::kJson;
    } else if (switches && std::strcmp(a, "-v") == 0) {
      s->form = Form::kTechnical;
    } else if (switches && (a[0] == '-' && (a[1] == 'p' || a[1] == 'x'))) {
      // The value may follow the letter directly (-pSECRET) or come as the next argument; a
      // missing or empty value is a usage error.
      const char* v = a[2] ? a + 2 : i + 1 < argc ? argv[++i] : nullptr;
      if (!v || !*v) {
        print_text(kiv::kStderr, "kivx: -%c needs a value\n", a[1]);
        return 2;
      }
      if (a[1] == 'p')
        s->password = v;
      else
        s->selection.add_exclusion(v);
    } else if (switches && a[0] == '-' && a[1]) {
      print_text(kiv::kStderr, "kivx: unknown switch for l: %s\n", a);
      usage(kiv::kStderr);
      return 2;
    } else if (!s->archive) {
      s->archive = a;
    } else if (!*a) {
      print_text(kiv::kStderr, "kivx: an empty mask\n");
      return 2;
    } else {
      s->selection.add_mask(a);
    }
  }
  if (!s->archive) {
    usage(kiv::kStderr);
    return 2;
  }
  return 0;
}

}  // namespace

int list_command(int argc, char** argv) {
  ListSwitches s;
  int status = parse(argc, argv, &s);
  if (status != 0) return status < 0 ? 0 : status;

  TerminalFrontend fe;
  fe.engine_lines = false;
  fe.interactive = kiv::stream_is_terminal(kiv::kStdin) && kiv::stream_is_terminal(kiv::kStderr);
  char password[kiv::kPasswordSize] = {};
  if (s.password) {
    arg_to_password(s.password, password);
    fe.password = password;
  }
  kiv::set_frontend(&fe);
  kiv::reset_error_state();

  char narrow[kiv::kPathSize];
  char16_t wide[kiv::kPathSize];
  arg_to_names(s.archive, narrow, wide);
  fe.set_archive(narrow, wide);
  kiv::ReaderOptions options;
  // The password goes into the reader options as well, so headers encrypted with it can be read.
  if (fe.password) kiv::copy_bounded(options.password, fe.password, sizeof options.password);
  kiv::ArchiveReader reader(&options);
  // An archive that cannot be opened ends with the open-error code 6 before anything is printed.
  if (!reader.open_or_report(narrow, wide)) {
    kiv::set_code(kiv::kExitOpen);
    kiv::set_frontend(nullptr);
    return kiv::error_state().result_code;
  }
  // As extraction does: a main header with a wrong CRC is reported and the listing goes on.
  if (!reader.identify(true)) {
    kiv::error_log(narrow, kiv::message_text(kiv::kMsgUnknownFormat));
    kiv::set_code(kiv::kExitFatal);
    kiv::set_frontend(nullptr);
    return kiv::error_state().result_code;
  }

  kiv::GrowArray<Listed> entries;
  Totals totals;
  bool last_kept = false;  // the entry the next continuation part belongs to is listed
  for (;;) {
    if (!reader.is_open()) break;
    int size = reader.read_header();
    // No further header was read. If the last one was a file part that goes on, the next volume is
    // opened and reading restarts at its block_pos rather than ending the listing.
    if (size == 0) {
      // A set whose last entry goes on in a volume that ends without an end block.
      if (reader.current_type == kiv::kBlockFile && (reader.file_header.flags & kiv::kFileSplitAfter) &&
          kiv::switch_to_next_volume(reader, nullptr, 'L')) {
        reader.seek(static_cast<int64_t>(reader.block_pos), kiv::kSeekBegin);
        continue;
      }
      break;
    }
    if (reader.current_type == kiv::kBlockFile) {
      const kiv::FileHeader& h = reader.file_header;
      // A continuation part is merged only when the row before it was kept. If the part begins the
      // scan, or the entry before it was left out, it goes through the selection like any other
      // header, so a set opened at a later volume lists such a part as its own row marked '<'.
      if ((h.flags & kiv::kFileSplitBefore) && last_kept && !entries.empty()) {
        // The entry is listed once; it ends where its last part ends, with that part's CRC.
        Listed& e = entries[entries.size() - 1];
        e.packed += h.packed_size;
        e.parts++;
        e.crc = h.data_crc;
        // The merged row keeps the first part's flags but takes split-after from this part. When
        // the last part lacks 0x02, the row no longer shows '>'.
        e.flags = static_cast<uint16_t>((e.flags & ~kiv::kFileSplitAfter) | (h.flags & kiv::kFileSplitAfter));
        totals.packed += h.packed_size;
      } else if (s.selection.selects_entry(h)) {
        Listed e;
        e.size = h.unpacked_size;
        e.packed = h.packed_size;
        e.mtime = h.mtime;
        e.ctime = h.ctime;
        e.atime = h.atime;
        e.arctime = h.arctime;
        e.attributes = h.attributes;
        e.crc = h.data_crc;
        e.method = h.method;
        e.unpack_version = h.unpack_version;
        e.host_os = h.host_os;
        e.flags = h.flags;
        e.parts = 1;
        // Set later only if a "CMT" sub-block follows this entry.
        e.comment = false;
        std::memcpy(e.name, h.name, sizeof e.name);
        std::memcpy(e.wide, h.wide_name, sizeof e.wide);
        entries.push(e);
        totals.packed += h.packed_size;
        last_kept = true;
      } else {
        last_kept = false;
      }
    } else if (reader.current_type == kiv::kBlockSub) {
      // A comment sub-block marks the newest row only when that row belongs to the entry just
      // read; a comment after a left-out entry is ignored.
      if (last_kept && !entries.empty() && std::strcmp(reader.subblock_header.name, "CMT") == 0)
        entries[entries.size() - 1].comment = true;
    } else if (reader.current_type == kiv::kBlockEnd) {
      // An end block without the next-volume flag ends the set. If the flag is set but the next
      // volume cannot be opened, the listing printed so far ends with warning code 1.
      if (!(reader.end_header.flags & kiv::kEndNextVolume)) break;
      if (!kiv::switch_to_next_volume(reader, nullptr, 'L')) {
        kiv::set_code(kiv::kExitWarning);
        break;
      }
      reader.seek(static_cast<int64_t>(reader.block_pos), kiv::kSeekBegin);
      continue;
    }
    // Every other block type is skipped.
    reader.seek_next_block();
  }
  for (const Listed& e : entries) {
    if (kiv::is_directory_flags(e.flags)) {
      totals.folders++;
    } else {
      totals.files++;
      totals.size += e.size;
    }
  }

  char archive_shown[kShownNameSize];
  name_text(wide, archive_shown, sizeof archive_shown);
  if (s.form == Form::kJson) {
    kiv::ByteArray out;
    json_raw(out, "{\n");
    json_field(out, "  ", "archive", true);
    append_json_name(out, wide);
    json_number(out, "  ", "sfx_offset", static_cast<uint64_t>(reader.sfx_offset));
    json_bool(out, "  ", "volume", reader.is_volume);
    json_bool(out, "  ", "solid", reader.is_solid);
    json_bool(out, "  ", "encrypted_headers", reader.headers_encrypted);
    json_bool(out, "  ", "comment", reader.has_comment);
    json_field(out, "  ", "entries", false);
    // An archive with no selected entries gets "[]" on one line; otherwise each object sits on its
    // own lines and the array closes with "\n  ]".
    json_raw(out, entries.empty() ? "[" : "[\n");
    bool first = true;
    for (const Listed& e : entries) {
      json_entry(out, e, first);
      first = false;
    }
    json_raw(out, entries.empty() ? "]" : "\n  ]");
    json_number(out, "  ", "files", totals.files);
    json_number(out, "  ", "folders", totals.folders);
    json_number(out, "  ", "size", totals.size);
    json_number(out, "  ", "packed_size", totals.packed);
    json_raw(out, "\n}\n");
    // The whole document is built in memory and written in one piece after the scan, so it holds
    // only entries that were read successfully.
    put_bytes(kiv::kStdout, reinterpret_cast<const char*>(out.data()), out.size());
  } else {
    print_text(kiv::kStdout, "Archive: %s\n", archive_shown);
    // Shown only when the archive does not start at byte 0 of the file.
    if (reader.sfx_offset) print_text(kiv::kStdout, "Archive offset: %" PRId64 "\n", reader.sfx_offset);
    print_text(kiv::kStdout, "Flags:%s%s%s%s\n", reader.is_volume ? " volume" : "", reader.is_solid ? " solid" : "",
               reader.headers_encrypted ? " encrypted-headers" : "", reader.has_comment ? " comment" : "");
    // Only the one-line form gets a column header; the -v records start after a blank line.
    if (s.form == Form::kLines)
      print_text(kiv::kStdout, "%12s %12s  %-19s  %-8s  %-2s  %-6s  %s\n", "Size", "Packed", "Modified", "Attrib",
                 "Me", "Flags", "Name");
    else
      print_text(kiv::kStdout, "\n");
    for (const Listed& e : entries) {
      if (s.form == Form::kLines)
        print_line(e);
      else
        print_technical(e);
    }
    // Both text forms end with the same totals line.
    print_text(kiv::kStdout, "%12" PRIu64 " %12" PRIu64 "  %u files, %u folders\n", totals.size, totals.packed,
               totals.files, totals.folders);
  }
  std::fflush(stdout);
  // Unmatched masks and reported errors raise the code to at least a warning after the listing has
  // been printed.
  if (s.selection.report_unmatched()) kiv::set_code(kiv::kExitWarning);
  // As kivx x: a reported error never ends in the code of a clean run.
  if (fe.message_count) kiv::set_code(kiv::kExitWarning);
  // The buffer holding the password is wiped before returning, on the normal path.
  kiv::secure_wipe(password, sizeof password);
  kiv::set_frontend(nullptr);
  return kiv::error_state().result_code;
}

}  // namespace kiv_tools
