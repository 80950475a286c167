// ExtractOptions: the defaults of a run and the wipe when it ends, so that no password or
// setting outlives the run in memory.
#include "extract/extract_options.h"

#include "platform/memory.h"

namespace kiv {

ExtractOptions::ExtractOptions() = default;

ExtractOptions::~ExtractOptions() {
  file_masks.clear();
  exclude_masks.clear();
  include_masks.clear();
  archive_names.clear();
  secure_wipe(password, sizeof password);
  secure_wipe(command, sizeof command);
  secure_wipe(dest_folder, sizeof dest_folder);
  secure_wipe(wide_dest_folder, sizeof wide_dest_folder);
  overwrite_mode = kOverwriteAsk;
  restore_security = false;
  wide_masks = false;
  mtime_mode = ctime_mode = atime_mode = 0;
}

void set_run_defaults(ExtractOptions& options) {
  options.command[0] = 'X';
  options.command[1] = 0;
  options.file_masks.add("*");
  options.restore_security = true;
}

}  // namespace kiv
