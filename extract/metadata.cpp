// Attributes, times, security descriptors and alternate streams of extracted entries. Times go
// through the handle that wrote the data (a read-only file could not be opened again for
// them); descriptors and streams exist only on the NT family and are passed over elsewhere.
#include "extract/metadata.h"

#include "archive/archive_reader.h"
#include "archive/subblock_data.h"
#include "extract/security_descriptor.h"
#include "platform/encoding.h"
#include "platform/error_state.h"
#include "platform/messages.h"
#include "platform/metadata.h"
#include "platform/paths.h"

namespace kiv {

namespace {

bool privileges_done = false;
bool sacl_is_allowed = false;

const FileTime* chosen(const FileTime& t, int mode) { return mode != 0 ? &t : nullptr; }

bool is_exactly(const char* a, const char* b) { return compare_exact(a, b) == 0; }

}  // namespace

void normalize_attributes(FileHeader& header) {
  if (header.host_os <= 2) return;
  header.attributes = header.is_directory() ? kAttrDirectory : kAttrArchive;
}

bool restore_file_metadata(DiskFile& file, const FileHeader& header,
                           const ExtractOptions& options) {
  file.set_times(chosen(header.mtime, options.mtime_mode), chosen(header.ctime, options.ctime_mode),
                 chosen(header.atime, options.atime_mode));
  bool closed = file.close();
  file.set_attributes(header.attributes);
  return closed;
}

void restore_folder_metadata(const char* name, const char16_t* wide, const FileHeader& header,
                             const ExtractOptions& options, bool existed) {
  if (existed) set_attributes(name, wide, header.attributes);
  set_dir_times(name, chosen(header.mtime, options.mtime_mode),
                chosen(header.ctime, options.ctime_mode), chosen(header.atime, options.atime_mode));
}

void enable_privileges() {
  if (privileges_done) return;
  // Set first: a failure is not retried for every later descriptor.
  privileges_done = true;
  sacl_is_allowed = enable_security_privileges();
}

bool sacl_allowed() { return sacl_is_allowed; }

void apply_sub_block(const ExtractOptions& options, ArchiveReader& archive, const char* name,
                     const char16_t* wide) {
  const char* sub_name = archive.subblock_header.name;
  if (options.restore_security && is_exactly(sub_name, "ACL")) apply_security(archive, name, wide);
  if (is_exactly(sub_name, "STM")) apply_stream(archive, name, wide);
}

void apply_security(ArchiveReader& archive, const char* name, const char16_t* wide) {
  if (!is_nt()) return;
  ByteArray descriptor;
  if (!read_subblock_data(archive, &descriptor, nullptr)) return;
  enable_privileges();
  uint32_t information = kSecurityOwner | kSecurityGroup | kSecurityDacl;
  if (sacl_is_allowed) information |= kSecuritySacl;
  // The system follows the offsets inside the descriptor without knowing its length, so a
  // damaged one must not reach it.
  bool ok = descriptor_fits(descriptor.data(), descriptor.size()) &&
            set_file_security(name, wide, information, descriptor.data(), descriptor.size());
  if (!ok) {
    error_log(nullptr, message_text(kMsgSecurityNotSet), name);
    set_code(kExitWarning);
  }
}

void apply_stream(ArchiveReader& archive, const char* name, const char16_t* wide) {
  if (!is_nt()) return;

  char16_t path[kPathSize];
  if (wide && *wide)
    wcopy_bounded(path, wide, kPathSize);
  else
    ansi_to_wide(name, path, kPathSize);
  if (wlen(path) == 1) {
    // "a:stream" would read as a drive letter.
    char16_t letter = path[0];
    path[0] = u'.';
    path[1] = u'\\';
    path[2] = letter;
    path[3] = 0;
  }

  const ByteArray& extra = archive.subblock_header.extra_data;
  size_t stream_length = extra.size() / 2;
  size_t target_length = wlen(path);
  // The stream path must fit the name buffers whole: a cut one would name another stream.
  if (target_length + stream_length >= kPathSize) {
    set_code(kExitCorrupt);
    return;
  }
  char16_t stream_name[kPathSize];
  bytes_to_wide(extra.data(), stream_name, stream_length);
  stream_name[stream_length] = 0;
  // A stream name is ":name[:type]". Anything with a separator in it would turn the stream
  // path into a path elsewhere on the disk.
  if (stream_name[0] != u':' || wfind(stream_name, u'\\') || wfind(stream_name, u'/')) {
    set_code(kExitCorrupt);
    return;
  }
  wappend(path, stream_name);
  char narrow_path[kPathSize];
  wide_to_ansi(path, narrow_path, kPathSize);

  EntryState state;
  bool found = read_entry_state(name, wide, &state);
  bool read_only_cleared = false;
  if (found && (state.attributes & kAttrReadOnly)) {
    read_only_cleared = set_attributes(name, wide, state.attributes & ~kAttrReadOnly);
  }

  {
    DiskFile stream;
    if (stream.create_or_report(narrow_path, path)) {
      if (read_subblock_data(archive, nullptr, &stream)) stream.close();
    }
    // A stream that failed is deleted here, before the entry's times are put back.
  }

  if (found) restore_entry_times(name, wide, state);
  if (read_only_cleared) set_attributes(name, wide, state.attributes);
}

}  // namespace kiv
