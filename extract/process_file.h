// Per-file extraction: one file block of the archive loop, from the choice whether it is
// extracted to the output file with its data checked and its time and attributes restored.
#pragma once
#include <cstdint>

#include "extract/extract_options.h"
#include "extract/extractor.h"

namespace kiv {

class ArchiveReader;

// True to read the next block, false to end this archive.
bool process_file(Extractor& extractor, ExtractOptions& options, ArchiveReader& archive);

}  // namespace kiv
