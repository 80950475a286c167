// One file block: selection, a safe output name inside the destination, the password, the
// folder or the output file under the overwrite policy, the data through the pipe into the
// stored copy or the LZ decoder, the CRC, and the entry's time and attributes.
#include "extract/process_file.h"

#include <cstdint>

#include "archive/archive_reader.h"
#include "archive/subblock_data.h"
#include "extract/create_output.h"
#include "extract/group_prefetch.h"
#include "extract/mask_match.h"
#include "extract/metadata.h"
#include "platform/encoding.h"
#include "platform/error_state.h"
#include "platform/frontend.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "unpack/stored_copy.h"

namespace kiv {

namespace {

constexpr int kMatchPath = 4;
constexpr uint32_t kVolumeLabel = 0x08;
constexpr uint64_t kPreallocRatio = 2048;
constexpr uint64_t kPreallocPlainLimit = 100000000;

bool is_known_method(const FileHeader& h) {
  return h.unpack_version == 29 || h.unpack_version == 36 || h.method == '0';
}

// dest_folder followed by the local name, narrow and (for Unicode entries, or when the
// destination itself needs UTF-16) wide.
void build_dest_names(Extractor& ex, const ExtractOptions& options, const char* local,
                      const char16_t* local_wide, bool use_wide) {
  copy_bounded(ex.dest_name, options.dest_folder, kPathSize);
  append_bounded(ex.dest_name, local, kPathSize);
  ex.wide_dest_name[0] = 0;
  if (!use_wide && !options.wide_dest_folder[0]) return;
  char16_t wide_local[kPathSize];
  if (use_wide)
    wcopy_bounded(wide_local, local_wide, kPathSize);
  else
    ansi_to_wide(local, wide_local, kPathSize);
  if (options.wide_dest_folder[0])
    wcopy_bounded(ex.wide_dest_name, options.wide_dest_folder, kPathSize);
  else
    ansi_to_wide(options.dest_folder, ex.wide_dest_name, kPathSize);
  size_t used = wlen(ex.wide_dest_name);
  wcopy_bounded(ex.wide_dest_name + used, wide_local, kPathSize - used);
}

const char16_t* wide_or_null(const char16_t* w) { return w[0] ? w : nullptr; }

// Folder entries: made with their parents; a file in the way goes to the overwrite policy.
void extract_folder(Extractor& ex, ExtractOptions& options, FileHeader& h) {
  char* dest = ex.dest_name;
  int r = make_folder(dest, wide_or_null(ex.wide_dest_name), h.attributes);
  bool existed = false;
  if (r != 0) {
    existed = file_exists(dest, wide_or_null(ex.wide_dest_name));
    if (existed && !is_directory(get_attributes(dest, wide_or_null(ex.wide_dest_name)))) {
      bool skipped = false;
      create_output(options, nullptr, dest, h.dos_mtime, h.unpacked_size, &skipped,
                    options.overwrite_mode, ex.wide_dest_name);
      existed = false;
    }
    make_path(dest, wide_or_null(ex.wide_dest_name), true);
    r = make_folder(dest, wide_or_null(ex.wide_dest_name), h.attributes);
  }
  if (r == 0 || existed) {
    ex.last_entry_written = true;
    restore_folder_metadata(dest, wide_or_null(ex.wide_dest_name), h, options, r != 0);
  } else {
    error_log(nullptr, message_text(kMsgCannotCreateFolder), dest);
    set_code(kExitCreate);
  }
}

// Creates the output file; a name the system refuses is made usable and tried once more.
bool open_output(Extractor& ex, ExtractOptions& options, FileHeader& h, DiskFile& out) {
  bool skipped = false;
  if (create_output(options, &out, ex.dest_name, h.dos_mtime, h.unpacked_size, &skipped,
                    options.overwrite_mode, ex.wide_dest_name))
    return true;
  if (skipped) return false;
  create_error(ex.dest_name);
  set_code(kExitCreate);
  if (is_valid_name(ex.dest_name)) return false;
  error_log(nullptr, message_text(kMsgNameMadeUsable));
  make_name_usable(ex.dest_name, true);
  // From here on only the narrow name names the entry (also for its sub-blocks).
  ex.wide_dest_name[0] = 0;
  make_path(ex.dest_name, nullptr, true);
  if (create_output(options, &out, ex.dest_name, h.dos_mtime, h.unpacked_size, &skipped,
                    options.overwrite_mode, nullptr))
    return true;
  create_error(ex.dest_name);
  return false;
}

// A name changed by the Windows name rules: reported as a name that could not be created,
// as the system would have refused it, followed by a line with the name the entry gets.
void report_renamed(const ExtractOptions& options, const char* wanted, const char* dest) {
  char original[kPathSize];
  copy_bounded(original, options.dest_folder, kPathSize);
  append_bounded(original, wanted, kPathSize);
  create_error(original);
  // The new name is news, not a second error.
  log_line(message_text(kMsgExtractedAs), original, dest);
  set_code(kExitCreate);
}

bool worth_preallocating(ArchiveReader& archive, const FileHeader& h) {
  if (archive.broken_header) return false;
  bool plausible = h.packed_size > UINT64_MAX / kPreallocRatio ||
                   h.unpacked_size < h.packed_size * kPreallocRatio;
  if (!plausible) return false;
  return h.unpacked_size < kPreallocPlainLimit ||
         archive.file_length() > static_cast<int64_t>(h.packed_size);
}

// The end of every call: what the loop does next.
bool finish_entry(Extractor& ex, ArchiveReader& archive, bool write_file) {
  if (ex.volume_failed || !archive.is_open()) return false;
  if (!write_file && !archive.is_solid) archive.seek_next_block();
  return true;
}

}  // namespace

bool process_file(Extractor& ex, ExtractOptions& options, ArchiveReader& archive) {
  ex.last_entry_written = false;
  if (ex.data_area_ended) return false;
  FileHeader& h = archive.file_header;

  oem_to_ansi(h.name, h.name);
  char local[kPathSize];
  copy_bounded(local, h.name, kPathSize);

  bool exact = false;
  bool matched = mask_match(options, h, &exact, kMatchPath) != 0;

  const bool use_wide = (h.flags & kFileUnicodeName) != 0;
  char16_t local_wide[kPathSize];
  local_wide[0] = 0;
  if (use_wide) {
    safe_relative_name(h.wide_name, local_wide);
    char converted[kPathSize];
    if (wide_to_ansi(local_wide, converted, kPathSize) && is_valid_name(converted))
      copy_bounded(local, converted, kPathSize);
  }
  {
    char safe[kPathSize];
    safe_relative_name(local, safe);
    copy_bounded(local, safe, kPathSize);
  }
  // A name the file system would read as a device, a stream or another name is changed
  // before any system call sees it; the change is reported when the entry is written.
  char wanted[kPathSize];
  copy_bounded(wanted, local, kPathSize);
  bool renamed = false;
  if (uses_windows_names()) {
    // A Unicode entry reaches the system by its UTF-16 name; the narrow one is only shown
    // (its "?" stand for characters the code page lacks).
    renamed = use_wide ? make_windows_safe(local_wide) : make_windows_safe(local);
  }
  const bool is_destination = use_wide ? names_destination(local_wide) : names_destination(local);
  frontend().begin_entry(local, use_wide ? local_wide : nullptr);

  if (h.host_os <= 2 && (h.attributes & kVolumeLabel)) {
    // A label has no data as a rule; should one carry some, it is not read as headers.
    archive.seek_next_block();
    return true;
  }
  if ((h.flags & kFileVersion) && !exact) matched = false;
  if (h.name_cut && matched && !options.test_only()) {
    // Cut to the buffer, the name would put the data under another name, perhaps that of
    // another entry: the entry is refused.
    create_error(local);
    set_code(kExitCreate);
    matched = false;
  }
  normalize_attributes(h);

  ex.continue_next_volume = (h.flags & kFileSplitAfter) != 0;
  ex.volume_failed = false;
  archive.seek(static_cast<int64_t>(archive.next_block_pos - h.packed_size), kSeekBegin);

  const bool solid = archive.is_solid;
  const bool test = options.test_only();
  bool decode_only = false;
  if (!matched) {
    if (!solid) return finish_entry(ex, archive, false);
    decode_only = true;
  }

  if (!frontend().announce_file(local, decode_only)) return false;

  if ((h.flags & kFileEncrypted) && ex.file_password[0] == 0) {
    if (!frontend().ask_password(PasswordFor::kFileData, local, ex.file_password,
                                 static_cast<int>(kPasswordSize))) {
      error_line(nullptr);
      error_line(message_text(kMsgWrongPassword), local);
      ex.password_refused = true;
      return false;
    }
  }

  build_dest_names(ex, options, local, local_wide, use_wide);

  bool write_file = !decode_only && !(h.flags & kFileSplitBefore);
  if (!is_known_method(h)) {
    error_log(nullptr, message_text(kMsgUnknownMethod), local);
    write_file = false;
    set_code(kExitWarning);
  }

  if (h.is_directory()) {
    if (write_file && !decode_only) {
      ex.extracted_count++;
      // The destination exists; its attributes and times are the user's, not the archive's.
      if (!test && !is_destination) {
        if (renamed) report_renamed(options, wanted, ex.dest_name);
        extract_folder(ex, options, h);
      }
    }
    archive.seek_next_block();
    return true;
  }

  DiskFile out;
  if (write_file && !test && is_destination) {
    // A file cannot take the place of the folder it is extracted into.
    create_error(ex.dest_name);
    set_code(kExitCreate);
    write_file = false;
  } else if (write_file && !test) {
    if (renamed) report_renamed(options, wanted, ex.dest_name);
    if (!open_output(ex, options, h, out)) write_file = false;
  }
  if (!write_file && solid) {
    // A later entry depends on this one's data.
    decode_only = true;
    write_file = true;
  }
  if (!write_file) return finish_entry(ex, archive, false);
  const bool writing = !decode_only && !test;

  if (writing && out.is_device()) {
    error_log(nullptr, message_text(kMsgOutputIsDevice));
    write_error(ex.dest_name);
  }
  if (!decode_only) ex.extracted_count++;

  ex.start_entry();
  const bool encrypted = (h.flags & kFileEncrypted) != 0;
  // An entry without encryption needs no key, and a key setup is not cheap.
  ex.set_decryption(encrypted ? h.unpack_version : 0, encrypted ? ex.file_password : "",
                    h.unpack_version >= kNewKeySchemeVersion,
                    (h.flags & kFileSalt) ? h.salt : nullptr);
  ex.packed_left = static_cast<int64_t>(h.packed_size);
  ex.set_endpoints(&archive, &out);
  ex.test_mode = !writing;
  ex.skip_crc = decode_only;

  const uint64_t unpacked_size = h.unpacked_size;
  bool preallocated = false;
  if (writing && worth_preallocating(archive, h)) {
    out.set_length(static_cast<int64_t>(unpacked_size));
    preallocated = true;
  }

  // Data that asked for more work or memory than any sound archive does is damaged, whatever
  // its CRC says.
  bool over_limit = false;
  ex.begin_output(unpacked_size);
  if (!(h.flags & kFileSplitBefore)) {
    if (h.method == '0') {
      copy_stored_data(ex, unpacked_size);
    } else if (!options.group_prefetch ||
               !options.group_prefetch->deliver(archive.block_pos, ex, &over_limit)) {
      ex.decoder.output.dest_size = static_cast<int64_t>(unpacked_size);
      ex.decoder.decode_entry(h.unpack_version, (h.flags & kFileSolid) != 0);
      over_limit = ex.decoder.output.over_limit;
    }
  }
  ex.end_output();

  // Data read to its end leaves the file at the next block already (also after a volume
  // switch, which positions at the data of the part it opened); only a short read needs
  // the seek.
  if (archive.is_open() && ex.packed_left != 0) archive.seek_next_block();

  // From here on h is the header of the entry's last part when the data went on into
  // further volumes.
  bool good = true;
  if (ex.volume_failed) {
    // The data is incomplete, not damaged: the partial file goes, the run reports the
    // missing volume.
    good = false;
    set_code(kExitWarning);
  } else if (!decode_only && (h.data_crc != ~ex.unpacked_crc || over_limit)) {
    error_log(nullptr,
              message_text((h.flags & kFileEncrypted) ? kMsgEncryptedCrcFailed : kMsgCrcFailed),
              local);
    good = false;
    set_code(kExitCorrupt);
  }

  if (writing && good) {
    // A size in the header larger than the data that arrived must not leave a zero tail.
    if (preallocated && ex.unpacked_written < unpacked_size)
      out.set_length(static_cast<int64_t>(ex.unpacked_written));
    restore_file_metadata(out, h, options);
    ex.last_entry_written = true;
  }
  // A file that failed is still open here and is deleted with its DiskFile.
  return finish_entry(ex, archive, true);
}

}  // namespace kiv
