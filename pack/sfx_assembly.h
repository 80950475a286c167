// Making an installer: the module's executable image, then an optional translation block
// (its marker, the entries, a closing zero byte), then the archive. The module finds the
// archive by searching its own file, so the layout keeps both inside the searched range.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pack/archive_sink.h"
#include "pack/data_source.h"
#include "platform/containers.h"

namespace kiv {

// The module reads translations only from the first 523,280 bytes, and finds the archive
// only when its signature starts at offset 524,272 or earlier.
constexpr uint64_t kTranslationSearchLimit = 523280;
constexpr uint64_t kLastArchiveOffset = 524272;
constexpr size_t kTranslationBlockLimit = 65536;

// The translation block for text: the marker line first (unless the text starts with it),
// then the text. False when the text holds a zero byte or the block would be too long.
bool make_translation_block(const uint8_t* text, size_t size, ByteArray& out);

// Writes module, block (may be empty) and archive into out. error receives a short reason.
bool assemble_sfx(ArchiveSink& out, const uint8_t* module, size_t module_size, const ByteArray& block,
                  DataSource& archive, const char** error);

}  // namespace kiv
