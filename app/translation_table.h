// The module's translation table: a text block stored in the module file in front of the
// archive, whose entries replace message and dialog texts by the CRC-32 of the English text.
// Pure text logic (finding, decoding, lookup); the module reads the file and owns the table.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

// Kind characters that start every translation key.
constexpr char kKindMessage = 's';
constexpr char kKindDialog = '$';

// CRC-32 of kind + dialog name (may be null) + text, as the table writes it in "%08x".
uint32_t translation_key(char kind, const char* dialog, const char* text);
void format_translation_key(uint32_t key, char out[9]);

// Searching the module file for the block. The search reads chunks of 8192 bytes that
// overlap by 16, at most 64 of them, and stops at the archive signature: a block is only
// taken when it lies in front of the archive.
constexpr size_t kTranslationChunkSize = 8192;
constexpr int kTranslationMaxChunks = 64;
constexpr size_t kTranslationBlockLimit = 65536;

enum class ChunkFind { kNothing, kMarker, kArchive };
// Looks for the marker or the archive signature at each offset 0 .. size - 16 of one chunk.
ChunkFind scan_translation_chunk(const uint8_t* data, size_t size, size_t* offset);

// Reads up to size bytes at pos into buf; returns the count read (0 or less: nothing).
using TranslationReader = int (*)(void* context, int64_t pos, uint8_t* buf, int size);
// The file position of the marker's first byte, or -1 when there is no usable block.
int64_t find_translation_block(TranslationReader read, void* context);

class TranslationTable {
 public:
  TranslationTable() = default;
  ~TranslationTable() { clear(); }
  TranslationTable(const TranslationTable&) = delete;
  TranslationTable& operator=(const TranslationTable&) = delete;

  // Decodes a raw block (from its marker on; a zero byte or 65536 bytes end it): the
  // escapes \n \r \t \" \\ become their characters and every CR or LF a line separator.
  // False, and no table, when the memory cannot be had.
  bool load_block(const uint8_t* raw, size_t size);
  void clear();
  bool loaded() const { return text_ != nullptr; }

  // Writes the translation of text, or the text itself when there is none, into out
  // (capacity bytes, always terminated). out may be text. True when an entry was found.
  bool translate(const char* text, char* out, size_t capacity, const char* dialog, char kind) const;

  // The decoded block, for tests.
  const char* text() const { return text_; }
  size_t length() const { return length_; }

  bool right_to_left = false;

 private:
  char* text_ = nullptr;
  size_t length_ = 0;
};

// Scale entry of a dialog ("150*100"): width and height factors in percent. Without "*"
// both are 100. Returns whether the dialog counts as scaled (a factor other than 100).
bool parse_dialog_scale(const char* text, int* factor_x, int* factor_y);

}  // namespace kiv
