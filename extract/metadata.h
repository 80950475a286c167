// What an extracted entry gets after its data: the attributes and times of its header, and the
// "ACL" (security descriptor) and "STM" (alternate stream) sub-blocks that follow it.
#pragma once
#include <cstdint>

#include "archive/block_format.h"
#include "extract/extract_options.h"
#include "platform/disk_file.h"

namespace kiv {

class ArchiveReader;

// Entries of hosts without DOS attributes become a plain directory or archive file.
void normalize_attributes(FileHeader& header);

// Times through the handle that wrote the data, then close, then attributes by name.
// False when the file could not be closed.
bool restore_file_metadata(DiskFile& file, const FileHeader& header,
                           const ExtractOptions& options);

// existed: the folder was there already and did not get its attributes when it was made.
void restore_folder_metadata(const char* name, const char16_t* wide, const FileHeader& header,
                             const ExtractOptions& options, bool existed);

// Applies the sub-block just read to the last entry written (wide may be null).
void apply_sub_block(const ExtractOptions& options, ArchiveReader& archive, const char* name,
                     const char16_t* wide);
void apply_security(ArchiveReader& archive, const char* name, const char16_t* wide);
void apply_stream(ArchiveReader& archive, const char* name, const char16_t* wide);

// Once per process; later calls do nothing.
void enable_privileges();
// True once enable_privileges has found that a SACL may be set.
bool sacl_allowed();

}  // namespace kiv
