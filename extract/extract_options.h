// The settings of one extraction run: what to extract (masks), from which archives, where to,
// how to treat existing files and which times to restore. The header password of the archive
// reader lives in the base record, so one object serves the reader and the run.
#pragma once
#include <cstdint>

#include "archive/reader_options.h"
#include "platform/containers.h"
#include "platform/paths.h"

namespace kiv {

class GroupPrefetch;
class OutputStage;

enum OverwriteMode : int {
  kOverwriteAsk = 0,   // every conflict goes to the replace prompt (the module's only mode)
  kOverwriteAll = 1,   // replace without asking (kivx -y)
  kOverwriteNone = 2,  // keep existing files without asking (kivx -n)
};

struct ExtractOptions : ReaderOptions {
  ExtractOptions();
  ~ExtractOptions();
  ExtractOptions(const ExtractOptions&) = delete;
  ExtractOptions& operator=(const ExtractOptions&) = delete;

  // Writes and checksums entry data on a second thread (kivx); null: on the extracting one.
  OutputStage* output_stage = nullptr;
  // Decodes the groups of solid archives ahead on threads of its own (kivx); null: every
  // entry is decoded on the extracting thread.
  GroupPrefetch* group_prefetch = nullptr;
  // "X" extracts with the stored paths; "T" decodes and checks without writing.
  char command[16] = {};
  StringList file_masks;
  StringList exclude_masks;
  StringList include_masks;
  StringList archive_names;
  // Masks are matched in UTF-16 against the entry's wide name (or its narrow name widened),
  // so that names outside the ANSI code page can be chosen; the module matches narrow names.
  bool wide_masks = false;
  // Prefix of every output name; empty means relative to the current folder. When given it
  // ends with a separator.
  char dest_folder[kPathSize] = {};
  char16_t wide_dest_folder[kPathSize] = {};
  OverwriteMode overwrite_mode = kOverwriteAsk;
  bool restore_security = false;
  int mtime_mode = 4;
  int ctime_mode = 0;
  int atime_mode = 0;

  bool test_only() const { return command[0] == 'T'; }
};

// The run's own settings on top of the defaults: command "X", mask "*", security restored.
void set_run_defaults(ExtractOptions& options);

}  // namespace kiv
