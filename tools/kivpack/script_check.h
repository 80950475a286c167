// The script checked while the installer is built, with the module's own script reader, so
// that a mistake shows on the author's machine rather than on a user's: an unknown command
// (with the nearest known one), a Setup, Presetup or Shortcut target that neither the
// archive nor the system's folders hold, a Path that cannot be a folder, a Delete that would
// reach outside the destination.
#pragma once
#include <cstddef>

#include "platform/containers.h"

namespace kiv_tools {

// The names an archive holds, for the lookups of the check (case ignored, / and \ alike).
class EntryIndex {
 public:
  void add(const char16_t* stored, bool folder);
  // Whether the archive holds a file (folder false) or anything (folder true) of that name.
  bool has(const char16_t* name, bool any) const;
  // A file whose own name equals the name part of name, for a hint; null when none.
  const char16_t* same_file_name(const char16_t* name) const;

 private:
  struct Entry {
    size_t at;
    bool folder;
  };
  kiv::GrowArray<char16_t> names_;  // upper-cased, backslashes, each terminated
  kiv::GrowArray<char16_t> shown_;  // as stored
  kiv::GrowArray<Entry> entries_;
};

// Checks a script (UTF-8, zero-terminated); entries may be null when the archive's names are
// unknown. Each finding is written as "kivpack: NAME:LINE: warning: ..." ("error:" when
// strict); returns their number.
int check_script(const char* text, const char* name, const EntryIndex* entries, bool strict);

}  // namespace kiv_tools
