// The one place where an output name is claimed on disk: whatever exists under the name is
// moved aside (a mere 8.3 alias), replaced, skipped or renamed after asking, and a failed
// creation is retried once after clearing attributes and making the missing folders.
#pragma once
#include <cstdint>

#include "extract/extract_options.h"
#include "platform/disk_file.h"

namespace kiv {

// file null: the folder case (the way is cleared for a folder by deleting the file in it).
// name is a kPathSize buffer that a rename rewrites; wide may be null or empty and is emptied
// by a rename. True when the file was created (or the way is clear for the folder).
bool create_output(ExtractOptions& options, DiskFile* file, char* name, uint32_t dos_time,
                   uint64_t unpacked_size, bool* user_skipped, OverwriteMode mode,
                   char16_t* wide);

// True when a file that owned name only as its 8.3 short name was moved aside.
bool free_short_name(const char* name, const char16_t* wide);

}  // namespace kiv
