// Entry selection: which file mask of a run an archive entry matches, after the exclusion and
// inclusion lists have had their say.
#pragma once

#include "archive/block_format.h"
#include "extract/extract_options.h"

namespace kiv {

// Index from 1 of the first file mask the entry matches, 0 when none. exact (may be null)
// tells whether that mask equals the name, i.e. matched without wildcards.
int mask_match(ExtractOptions& options, const FileHeader& entry, bool* exact, int mode);

}  // namespace kiv
