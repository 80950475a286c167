// Installer assembly and the translation block.
#include "pack/sfx_assembly.h"

#include <cstring>

#include "platform/memory.h"

namespace kiv {

namespace {

const char kMarker[] = "***messages***";  // two asterisks, then "*messages***"
constexpr uint8_t kSignatureBytes[7] = {'K', 'i', 'v', '!', 0x1A, 0x07, 0x00};

// Scans every start position, checks the first byte before calling memcmp, and stops at the first
// match.
bool contains(const uint8_t* data, size_t size, const void* what, size_t what_size) {
  if (size < what_size) return false;
  for (size_t i = 0; i + what_size <= size; i++)
    if (data[i] == *static_cast<const uint8_t*>(what) && std::memcmp(data + i, what, what_size) == 0)
      return true;
  return false;
}

}  // namespace

// A zero byte is refused because the block ends at its first zero byte. The limit is checked
// before the closing zero is added, so the finished block is at most 65536 bytes including that
// zero.
bool make_translation_block(const uint8_t* text, size_t size, ByteArray& out) {
  out.resize(0);
  if (std::memchr(text, 0, size)) return false;
  const size_t marker_size = sizeof kMarker - 1;
  if (size < marker_size || std::memcmp(text, kMarker, marker_size) != 0) {
    out.append(reinterpret_cast<const uint8_t*>(kMarker), marker_size);
    out.append(reinterpret_cast<const uint8_t*>("\r\n"), 2);
  }
  out.append(text, size);
  if (out.size() >= kTranslationBlockLimit) return false;
  // The block ends at the first zero byte: the archive that follows is not part of it.
  out.push(0);
  return true;
}

bool check_sfx_layout(const uint8_t* module, size_t module_size, const ByteArray& block, const char** error) {
  const char* why = nullptr;
  // The module's own search would stop at a signature, or take a marker, inside the image
  // (an icon's bytes, say) instead of what follows it.
  if (contains(module, module_size, kSignatureBytes, 7))
    why = "the module image holds the archive signature itself";
  else if (contains(module, module_size, kMarker, 13))
    why = "the module image holds the translation marker itself";
  else if (module_size + block.size() > kLastArchiveOffset)
    why = "the module is too large for the archive to be found (the archive must start in the first 524,272 bytes)";
  else if (!block.empty() && module_size + 16 > kTranslationSearchLimit)
    why = "the module is too large for the translation block to be found";
  if (error) *error = why ? why : "";
  return why == nullptr;
}

bool assemble_sfx(ArchiveSink& out, const uint8_t* module, size_t module_size, const ByteArray& block,
                  DataSource& archive, const char** error) {
  const char* why = nullptr;
  // The first chunk is read before anything is written, so a source that lacks the signature
  // writes nothing. That same chunk is later the first one copied.
  uint8_t* chunk = static_cast<uint8_t*>(mem_alloc(65536));
  if (!chunk) memory_error();
  int64_t n = archive.read(chunk, 65536);
  if (n < 7 || std::memcmp(chunk, kSignatureBytes, 7) != 0)
    why = "the archive does not start with the signature";
  else
    check_sfx_layout(module, module_size, block, &why);
  // check_sfx_layout reports success as an empty reason, which is turned back into null here.
  if (why && !*why) why = nullptr;
  if (!why) {
    if (!out.write(module, module_size) || (!block.empty() && !out.write(block.data(), block.size())))
      why = "write failed";
    // n comes from the previous read: zero ends the copy, and a negative value is reported as a
    // read error after the loop.
    while (!why && n > 0) {
      if (!out.write(chunk, static_cast<size_t>(n))) why = "write failed";
      n = archive.read(chunk, 65536);
    }
    if (!why && n < 0) why = "the archive could not be read";
  }
  // The chunk is freed on every path once it has been allocated.
  mem_free(chunk);
  if (error) *error = why ? why : "";
  return why == nullptr;
}

}  // namespace kiv
