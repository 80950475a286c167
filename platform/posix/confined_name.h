// Names inside the output root, reached without following symbolic links. While a root is
// set (set_output_root), a name that lies inside it is walked from the root's descriptor one
// component at a time with O_NOFOLLOW | O_DIRECTORY, so that a link already in the
// destination never leads a created, changed or removed entry out of it; the last
// component is then handled with the *at calls and their no-follow flags. Names outside the
// root are left to the system as they are. Internal to the POSIX backend.
#pragma once
#include <fcntl.h>

#include "platform/posix/native_name.h"

namespace kiv {

struct ResolvedName {
  int dir_fd;        // AT_FDCWD for a name outside the root
  const char* leaf;  // relative to dir_fd; "." for the root itself
  bool confined;     // inside the root: links on the way and in the leaf are not followed
  bool owns_fd;
  char path[kNativePathSize];

  ResolvedName() : dir_fd(AT_FDCWD), leaf(path), confined(false), owns_fd(false) { path[0] = 0; }
  ~ResolvedName();
  ResolvedName(const ResolvedName&) = delete;
  ResolvedName& operator=(const ResolvedName&) = delete;
};

// False, with errno set, when a folder on the way inside the root is missing, is a link or
// is no folder; the name then does not exist for the engine.
// The folder descriptor of a result lasts until the next call (rename_file needs two at once
// and keeps its own).
bool resolve_name(const char* narrow, const char16_t* wide, ResolvedName* out);
// Folders were removed or renamed: the next walk starts from the root.
void forget_kept_walk();
// A descriptor of the result's own, for a result that must outlive the next resolve_name.
bool own_folder(ResolvedName* r);

}  // namespace kiv
