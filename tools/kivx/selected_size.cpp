// The look ahead over the headers: the file entries the selection takes, each counted once
// (a part that goes on from an earlier volume carries the size of the whole file already in
// its first part), over the volumes that exist. A missing or damaged volume ends the look
// ahead quietly; the run itself reports it.
#include "tools/kivx/selected_size.h"

#include "archive/archive_reader.h"
#include "archive/volume_names.h"
#include "platform/encoding.h"
#include "platform/error_state.h"
#include "platform/frontend.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "tools/common/silent_frontend.h"
#include "tools/kivx/selection.h"

namespace kiv_tools {

namespace {

// The volume after the open one, by the set's naming scheme and then the older one, as the
// run looks for it, but without asking for one that is missing.
bool open_next_volume(kiv::ArchiveReader& reader) {
  char name[kiv::kPathSize];
  char16_t wide[kiv::kPathSize];
  kiv::copy_bounded(name, reader.name, kiv::kPathSize);
  kiv::wcopy_bounded(wide, reader.wide_name, kiv::kPathSize);
  const bool old_style_first = (reader.main_header.flags & kiv::kMainNewNaming) == 0;
  reader.close();
  const bool styles[] = {old_style_first, true};
  for (bool old_style : styles) {
    char next[kiv::kPathSize];
    char16_t next_wide[kiv::kPathSize];
    kiv::copy_bounded(next, name, kiv::kPathSize);
    kiv::next_volume_name(next, old_style);
    kiv::carry_wide_name(name, wide, next, next_wide, kiv::kPathSize);
    if (reader.open(next, next_wide[0] ? next_wide : nullptr)) return reader.identify(true);
  }
  return false;
}

uint64_t scan(kiv::ArchiveReader& reader, const char* password, Selection& selection) {
  if (!reader.identify(true)) return 0;
  // Encrypted headers without a password would be asked for, and a refusal ends the process.
  if (reader.headers_encrypted && !(password && *password)) return 0;
  uint64_t total = 0;
  for (;;) {
    if (!reader.is_open() || reader.read_header() == 0) return total;
    if (reader.current_type == kiv::kBlockFile) {
      const kiv::FileHeader& h = reader.file_header;
      if (!h.is_directory() && !(h.flags & kiv::kFileSplitBefore) && selection.selects_entry(h, false))
        total += h.unpacked_size;
    } else if (reader.current_type == kiv::kBlockEnd) {
      if (!(reader.end_header.flags & kiv::kEndNextVolume) || !open_next_volume(reader)) return total;
      continue;
    }
    reader.seek_next_block();
  }
}

}  // namespace

uint64_t selected_unpacked_size(const char* narrow, const char16_t* wide, const char* password,
                                Selection& selection) {
  kiv::Frontend& previous = kiv::frontend();
  const kiv::ErrorState saved = kiv::error_state();
  SilentFrontend quiet;
  kiv::set_frontend(&quiet);
  uint64_t total = 0;
  {
    kiv::ReaderOptions options;
    if (password) kiv::copy_bounded(options.password, password, sizeof options.password);
    kiv::ArchiveReader reader(&options);
    if (reader.open(narrow, wide)) total = scan(reader, password, selection);
    kiv::secure_wipe(options.password, sizeof options.password);
  }
  kiv::set_frontend(&previous);
  kiv::error_state() = saved;
  return total;
}

}  // namespace kiv_tools
