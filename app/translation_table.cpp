// Finding, decoding and looking up the translation block. The block is plain ANSI text; after
// decoding, every CR or LF is one internal separator byte, so a line never holds a line break
// of the file while an escaped \n inside a text survives as a real line feed.
#include "app/translation_table.h"

#include <cstring>

#include "crypt/crc32.h"
#include "platform/memory.h"

namespace kiv {

namespace {

constexpr char kSeparator = 0x0C;
// The module searches its own file for the marker and stops at the archive signature, so
// neither may stand in its image as plain bytes: both are kept masked, and the mask is read
// through a volatile so that the compiler cannot fold the plain bytes back in.
constexpr uint8_t kMask = 0x5C;
// Two asterisks and the first 11 characters of "*messages***".
constexpr uint8_t kMaskedMarker[] = {'*' ^ kMask, '*' ^ kMask, '*' ^ kMask, 'm' ^ kMask, 'e' ^ kMask,
                                     's' ^ kMask, 's' ^ kMask, 'a' ^ kMask, 'g' ^ kMask, 'e' ^ kMask,
                                     's' ^ kMask, '*' ^ kMask, '*' ^ kMask};
constexpr size_t kMarkerSize = sizeof kMaskedMarker;
constexpr uint8_t kMaskedSignature[] = {'K' ^ kMask, 'i' ^ kMask, 'v' ^ kMask,
                                        '!' ^ kMask, 0x1A ^ kMask, 0x07 ^ kMask};
constexpr size_t kSignatureSize = sizeof kMaskedSignature;
volatile uint8_t mask_byte = kMask;

// Every offset of a chunk is checked for the marker and the signature against the bytes
// that follow it; the last 16 bytes are checked again at the start of the next chunk.
constexpr size_t kChunkOverlap = 16;
// The text of the block's last line is read at most this far.
constexpr size_t kLastLineLimit = 255;
constexpr int kFactorLimit = 100000;

void copy_text(char* out, const char* text, size_t capacity) {
  if (capacity == 0 || out == text) return;
  size_t n = std::strlen(text);
  if (n > capacity - 1) n = capacity - 1;
  std::memmove(out, text, n);
  out[n] = 0;
}

int read_factor(const char* p) {
  int value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (*p - '0');
    if (value > kFactorLimit) value = kFactorLimit;
    ++p;
  }
  return value;
}

}  // namespace

uint32_t translation_key(char kind, const char* dialog, const char* text) {
  uint32_t crc = crc32_update(0xFFFFFFFFu, &kind, 1);
  if (dialog) crc = crc32_update(crc, dialog, std::strlen(dialog));
  if (text) crc = crc32_update(crc, text, std::strlen(text));
  return ~crc;
}

void format_translation_key(uint32_t key, char out[9]) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; i++) out[i] = kHex[(key >> (28 - 4 * i)) & 0xF];
  out[8] = 0;
}

ChunkFind scan_translation_chunk(const uint8_t* data, size_t size, size_t* offset) {
  if (size < kChunkOverlap) return ChunkFind::kNothing;
  uint8_t marker[kMarkerSize], signature[kSignatureSize];
  const uint8_t m = mask_byte;
  for (size_t i = 0; i < kMarkerSize; i++) marker[i] = kMaskedMarker[i] ^ m;
  for (size_t i = 0; i < kSignatureSize; i++) signature[i] = kMaskedSignature[i] ^ m;
  for (size_t i = 0; i + kChunkOverlap <= size; i++) {
    if (data[i] == marker[0] && std::memcmp(data + i, marker, kMarkerSize) == 0) {
      *offset = i;
      return ChunkFind::kMarker;
    }
    if (data[i] == signature[0] && std::memcmp(data + i, signature, kSignatureSize) == 0) {
      *offset = i;
      return ChunkFind::kArchive;
    }
  }
  return ChunkFind::kNothing;
}

int64_t find_translation_block(TranslationReader read, void* context) {
  static uint8_t chunk[kTranslationChunkSize];
  int64_t pos = 0;
  for (int n = 0; n < kTranslationMaxChunks; n++) {
    int got = read(context, pos, chunk, static_cast<int>(sizeof chunk));
    if (got < static_cast<int>(kChunkOverlap)) return -1;
    if (got > static_cast<int>(sizeof chunk)) got = static_cast<int>(sizeof chunk);
    size_t offset = 0;
    switch (scan_translation_chunk(chunk, static_cast<size_t>(got), &offset)) {
      case ChunkFind::kMarker:
        return pos + static_cast<int64_t>(offset);
      case ChunkFind::kArchive:
        return -1;
      case ChunkFind::kNothing:
        break;
    }
    pos += got - static_cast<int>(kChunkOverlap);
  }
  return -1;
}

bool TranslationTable::load_block(const uint8_t* raw, size_t size) {
  clear();
  if (size > kTranslationBlockLimit) size = kTranslationBlockLimit;
  const void* zero = std::memchr(raw, 0, size);
  if (zero) size = static_cast<size_t>(static_cast<const uint8_t*>(zero) - raw);
  // Decoding never makes the text longer.
  char* out = static_cast<char*>(mem_alloc(size + 1));
  if (!out) return false;
  size_t n = 0;
  for (size_t i = 0; i < size; i++) {
    char c = static_cast<char>(raw[i]);
    if (c == '\\' && i + 1 < size) {
      char e = static_cast<char>(raw[i + 1]);
      char decoded = 0;
      switch (e) {
        case 'n': decoded = '\n'; break;
        case 'r': decoded = '\r'; break;
        case 't': decoded = '\t'; break;
        case '"': decoded = '"'; break;
        case '\\': decoded = '\\'; break;
        default: break;
      }
      if (decoded) {
        out[n++] = decoded;
        i++;
        continue;
      }
    }
    out[n++] = (c == '\r' || c == '\n') ? kSeparator : c;
  }
  out[n] = 0;
  text_ = out;
  length_ = n;
  return true;
}

void TranslationTable::clear() {
  mem_free(text_);
  text_ = nullptr;
  length_ = 0;
}

bool TranslationTable::translate(const char* text, char* out, size_t capacity, const char* dialog,
                                 char kind) const {
  if (capacity == 0) return false;
  if (!text) text = "";
  if (!text_) {
    copy_text(out, text, capacity);
    return false;
  }
  char key[9];
  format_translation_key(translation_key(kind, dialog, text), key);

  const char* p = text_;
  const char* end = text_ + length_;
  while (p < end) {
    while (p < end && *p == kSeparator) ++p;
    const char* line = p;
    while (p < end && *p != kSeparator) ++p;
    const char* eol = p;
    if (eol - line < 10 || std::memcmp(line, key, 8) != 0 || line[8] != '=' || line[9] != '"')
      continue;
    const char* from = line + 10;
    size_t n = static_cast<size_t>(eol - from);
    if (eol == end && n > kLastLineLimit) n = kLastLineLimit;
    if (n > capacity - 1) n = capacity - 1;
    for (size_t i = n; i > 0; i--) {
      if (from[i - 1] == '"') {
        n = i - 1;
        break;
      }
    }
    std::memmove(out, from, n);
    out[n] = 0;
    return true;
  }
  copy_text(out, text, capacity);
  return false;
}

bool parse_dialog_scale(const char* text, int* factor_x, int* factor_y) {
  *factor_x = 100;
  *factor_y = 100;
  const char* star = text ? std::strchr(text, '*') : nullptr;
  if (!star) return false;
  *factor_x = read_factor(text);
  *factor_y = read_factor(star + 1);
  return *factor_x != 100 || *factor_y != 100;
}

}  // namespace kiv
