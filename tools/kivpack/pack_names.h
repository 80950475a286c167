// What the FILES arguments of kivpack name: each file or folder where it is on disk (under
// the folder of -C) and the name it gets in the archive. "app" packs the folder under its
// name, "app/" (or "app/.") packs its contents without it; "." and "./" never reach a name;
// "@LIST" reads one name per line from the file LIST.
#pragma once
#include "platform/containers.h"
#include "platform/paths.h"

namespace kiv_tools {

struct PackName {
  char path[kiv::kPathSize];        // where it is, in the form of an argument
  char16_t stored[kiv::kPathSize];  // its name in the archive (backslashes); empty for contents
  bool contents;                    // a folder's contents, without the folder's own entry
};

// Expands the arguments; false (reported) when a list file cannot be read or a name is too
// long. base_dir may be null.
bool expand_pack_names(const char* base_dir, char* const* args, int count, kiv::GrowArray<PackName>& out);

// Checks, before anything is written, that every name the arguments expand to can be read
// (a file) or listed (a folder); each that cannot is reported. False also when the expansion
// fails.
bool check_pack_inputs(const char* base_dir, char* const* args, int count);

// A name as the archive keeps it: separators made backslashes, "." parts dropped, ".." taking
// back the part before it (never leading outside), no root or drive, no empty parts.
void clean_stored_name(const char16_t* name, char16_t* out);

}  // namespace kiv_tools
