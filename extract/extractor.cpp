// The extraction run: the loop over the archive names, the loop over the blocks of each
// archive, and what the run does with the blocks that are not files (end of a volume, end of
// the data area, the ACL and STM sub-blocks of the entry just written).
#include "extract/extractor.h"

#include "archive/archive_reader.h"
#include "crypt/crc32.h"
#include "extract/group_prefetch.h"
#include "extract/metadata.h"
#include "extract/process_file.h"
#include "platform/encoding.h"
#include "platform/error_state.h"
#include "platform/memory.h"
#include "platform/messages.h"
#include "platform/paths.h"

namespace kiv {

namespace {

bool is_exactly(const char* a, const char* b) { return compare_exact(a, b) == 0; }

bool dispatch_block(Extractor& extractor, ExtractOptions& options, ArchiveReader& archive);

// A volume ended while the last entry goes on in the next one, or the end block says that
// another volume follows. On success the new volume's first header has been read.
bool switch_volume(Extractor& extractor, ArchiveReader& archive) {
  if (!switch_to_next_volume(archive, nullptr, extractor.volume_command)) {
    set_code(kExitWarning);
    return false;
  }
  extractor.data_area_ended = false;
  return true;
}

bool dispatch_block(Extractor& extractor, ExtractOptions& options, ArchiveReader& archive) {
  switch (archive.current_type) {
    case kBlockFile:
      return process_file(extractor, options, archive);
    case kBlockAreaEnd76:
    case kBlockAreaEnd79:
      extractor.data_area_ended = true;
      break;
    case kBlockSub:
      if (is_exactly(archive.subblock_header.name, "AV")) extractor.data_area_ended = true;
      if (extractor.last_entry_written) {
        apply_sub_block(options, archive, extractor.dest_name,
                        extractor.wide_dest_name[0] ? extractor.wide_dest_name : nullptr);
      }
      break;
    case kBlockEnd:
      if (!(archive.end_header.flags & kEndNextVolume)) return false;
      if (!switch_volume(extractor, archive)) return false;
      // The loop reads the new volume's first header again.
      archive.seek(static_cast<int64_t>(archive.block_pos), kSeekBegin);
      return true;
    default:
      break;
  }
  archive.seek_next_block();
  return true;
}

}  // namespace

Extractor::Extractor() : decoder(*this) {}

Extractor::~Extractor() { secure_wipe(file_password, sizeof file_password); }

bool process_block(Extractor& extractor, ExtractOptions& options, ArchiveReader& archive,
                   int header_size) {
  if (header_size < 1) {
    if (!extractor.continue_next_volume) return false;
    if (!switch_volume(extractor, archive)) return false;
    return dispatch_block(extractor, options, archive);
  }
  return dispatch_block(extractor, options, archive);
}

void process_archive(Extractor& extractor, ExtractOptions& options) {
  ArchiveReader archive(&options);
  const char16_t* wide = extractor.wide_archive_name[0] ? extractor.wide_archive_name : nullptr;
  if (!archive.open_or_report(extractor.archive_name, wide)) {
    set_code(kExitOpen);
    return;
  }
  if (!archive.identify(true)) {
    if (has_extension(extractor.archive_name, "kiv")) set_code(kExitWarning);
    return;
  }
  if (!archive.is_open()) return;

  extractor.progress_total = archive.file_length();
  if (options.password[0]) copy_bounded(extractor.file_password, options.password, kPasswordSize);
  extractor.continue_next_volume = false;
  extractor.last_entry_written = false;
  extractor.data_area_ended = false;

  GroupPrefetch* prefetch = options.group_prefetch;
  if (prefetch) prefetch->begin_archive(archive, extractor.file_password);
  for (;;) {
    int n = archive.read_header();
    if (!process_block(extractor, options, archive, n)) break;
  }
  if (prefetch) prefetch->end_archive();
}

void run_extraction(ExtractOptions& options) {
  crc32_init_table();
  reset_error_state();

  Extractor extractor;
  extractor.decoder.set_window(nullptr);
  extractor.output_stage = options.output_stage;

  // Output names are dest_folder (the current folder when empty) and a name made safe; the
  // root keeps links that were in the destination before the run from leading out of it.
  set_output_root(options.dest_folder,
                  options.wide_dest_folder[0] ? options.wide_dest_folder : nullptr);

  extractor.password_refused = false;
  extractor.volume_command = options.command[0];
  options.archive_names.rewind();
  while (options.archive_names.next_copy(extractor.archive_name, extractor.wide_archive_name)) {
    char kept_password[kPasswordSize];
    copy_bounded(kept_password, options.password, kPasswordSize);
    process_archive(extractor, options);
    copy_bounded(options.password, kept_password, kPasswordSize);
    secure_wipe(kept_password, sizeof kept_password);
  }

  if (extractor.extracted_count == 0) {
    if (!extractor.password_refused) error_log(nullptr, message_text(kMsgNothingExtracted));
    set_code(kExitWarning);
  }
  clear_output_root();
}

void run_extraction(const char* archive_path) {
  ExtractOptions options;
  set_run_defaults(options);
  options.archive_names.add(archive_path);
  run_extraction(options);
}

}  // namespace kiv
