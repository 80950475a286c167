// One extraction run: the Extractor is the run's data pipe together with its state (the LZ
// decoder kept across entries for solid archives, the names of the current archive and entry,
// the file password), and run_extraction drives it over the archives and their blocks.
#pragma once
#include <cstdint>

#include "extract/extract_options.h"
#include "platform/paths.h"
#include "unpack/data_pipe.h"
#include "unpack/lz_decoder.h"

namespace kiv {

class ArchiveReader;

class Extractor : public DataPipe {
 public:
  Extractor();
  ~Extractor();
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  LzDecoder decoder;
  char archive_name[kPathSize] = {};
  char16_t wide_archive_name[kPathSize] = {};
  char file_password[kPasswordSize] = {};
  int extracted_count = 0;
  char dest_name[kPathSize] = {};
  char16_t wide_dest_name[kPathSize] = {};
  // The last file or folder entry was written: ACL and STM sub-blocks apply to dest_name.
  bool last_entry_written = false;
  // A 0x76/0x79 block or an "AV" sub-block was seen: the next file block ends the archive.
  bool data_area_ended = false;
  // The run stopped at an encrypted file for want of a password.
  bool password_refused = false;
};

// The module's run: extracts everything of one archive into the current folder.
void run_extraction(const char* archive_path);
// A run with prepared options (archive names, masks, destination, command).
void run_extraction(ExtractOptions& options);

void process_archive(Extractor& extractor, ExtractOptions& options);
// True to read the next block, false to end this archive.
bool process_block(Extractor& extractor, ExtractOptions& options, ArchiveReader& archive,
                   int header_size);

}  // namespace kiv
