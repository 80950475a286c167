// Moving on to the next volume: check the finished part's packed data, close this volume,
// find and open the next one (asking the user when it is missing), identify it and position
// the reader, and the data pipe when one is given, at the continuation.
#include <cstring>

#include "archive/archive_reader.h"
#include "archive/volume_names.h"
#include "platform/encoding.h"
#include "platform/error_state.h"
#include "platform/frontend.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace kiv {

namespace {

// Attributes of entries made on systems without DOS attributes.
void normalise_host_attributes(FileHeader& h) {
  if (h.host_os > 2) h.attributes = h.is_directory() ? kAttrDirectory : kAttrArchive;
}

}  // namespace

bool switch_to_next_volume(ArchiveReader& archive, DataPipe* pipe, char /*command*/) {
  const int entry_type = archive.current_type;
  FileHeader& entry = archive.entry_header();
  const bool continues =
      (entry_type == kBlockFile || entry_type == kBlockSub) && (entry.flags & kFileSplitAfter);

  if (pipe && continues && entry.unpack_version >= 20 && entry.data_crc != 0xFFFFFFFFu &&
      ~pipe->packed_crc != entry.data_crc)
    error_log(archive.name, message_text(kMsgPackedCrcFailed), entry.name);

  int64_t position = archive.tell();
  char old_name[kPathSize];
  char16_t old_wide[kPathSize];
  copy_bounded(old_name, archive.name, kPathSize);
  wcopy_bounded(old_wide, archive.wide_name, kPathSize);
  archive.close();

  // The next name in both forms: a set whose name the ANSI code page cannot hold is found by
  // its wide name.
  char next_name[kPathSize];
  char16_t next_wide[kPathSize];
  copy_bounded(next_name, old_name, kPathSize);
  next_volume_name(next_name, (archive.main_header.flags & kMainNewNaming) == 0);
  carry_wide_name(old_name, old_wide, next_name, next_wide, kPathSize);
  bool opened = archive.open(next_name, next_wide[0] ? next_wide : nullptr);
  bool tried_old_style = false;
  while (!opened) {
    if (!tried_old_style) {
      tried_old_style = true;
      char alt_name[kPathSize];
      char16_t alt_wide[kPathSize];
      copy_bounded(alt_name, old_name, kPathSize);
      next_volume_name(alt_name, true);
      carry_wide_name(old_name, old_wide, alt_name, alt_wide, kPathSize);
      if (archive.open(alt_name, alt_wide[0] ? alt_wide : nullptr)) {
        copy_bounded(next_name, alt_name, kPathSize);
        opened = true;
        break;
      }
    }
    char asked[kPathSize];
    copy_bounded(asked, next_name, kPathSize);
    if (!frontend().ask_next_volume(next_name)) {
      error_log(old_name, message_text(kMsgVolumeAbsent));
      if (archive.open(old_name, old_wide[0] ? old_wide : nullptr)) archive.seek(position, kSeekBegin);
      return false;
    }
    // A name typed in its place has no wide form of its own.
    if (std::strcmp(asked, next_name) != 0) next_wide[0] = 0;
    opened = archive.open(next_name, next_wide[0] ? next_wide : nullptr);
  }

  archive.identify_or_fail(true);
  char line[kPathSize + 256];
  format_text(line, sizeof line, message_text(kMsgExtractingFrom), point_to_name(next_name));
  log_text(line);

  int size = continues ? archive.find_block(entry_type) : archive.read_header();
  if (size == 0) return false;

  if (archive.current_type == kBlockFile) {
    normalise_host_attributes(archive.file_header);
    archive.seek(static_cast<int64_t>(archive.next_block_pos - archive.file_header.packed_size),
                 kSeekBegin);
  }
  if (pipe) {
    if (archive.current_type == kBlockEnd) {
      pipe->continue_next_volume = false;
    } else {
      FileHeader& part = archive.entry_header();
      pipe->continue_next_volume = (part.flags & kFileSplitAfter) != 0;
      pipe->packed_left = static_cast<int64_t>(part.packed_size);
    }
    pipe->progress_total = archive.file_length();
    pipe->packed_read = 0;
    pipe->packed_crc = 0xFFFFFFFFu;
  }
  return true;
}

bool ArchiveReader::switch_to_next_volume(DataPipe& data_pipe, char command) {
  return kiv::switch_to_next_volume(*this, &data_pipe, command);
}

}  // namespace kiv
