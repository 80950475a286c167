// The module's two calls into the engine: reading the script from the archive comment, and
// the extraction run. The start dialog reaches them through replaceable pointers
// (start_dialog.h), so that dialog tests can run without an archive.
#pragma once

#include "platform/containers.h"

namespace kiv {

// Opens the archive as its own reader and reads the comment as narrow text. False when there
// is no comment. When the file is no archive, the opening reports it in the information
// window.
bool read_archive_comment(const char* archive_path, ByteArray* comment);

// Extracts the whole archive to the current folder; returns when the run has ended.
bool run_extraction_for_module(const char* archive_path);

}  // namespace kiv
