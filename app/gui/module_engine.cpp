// The module's calls into the engine: the archive comment and the extraction run.
#include "app/gui/module_engine.h"

#include "archive/archive_reader.h"
#include "archive/comment_reader.h"
#include "extract/extractor.h"

namespace kiv {

bool read_archive_comment(const char* archive_path, ByteArray* comment) {
  // A reader of its own with its own default options; a file that is no archive is
  // reported by the opening itself.
  ArchiveReader reader;
  if (!reader.open_archive(archive_path, nullptr)) return false;
  return read_comment(reader, *comment);
}

bool run_extraction_for_module(const char* archive_path) {
  run_extraction(archive_path);
  return true;
}

}  // namespace kiv
