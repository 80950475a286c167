// Entry selection against the run's masks. Names are matched in their safe relative form, the
// form under which they would be written, so a mask never sees a drive or a parent reference;
// narrow names as the module matches them, or UTF-16 names when the run asks for it (kivx).
#include "extract/mask_match.h"

#include <cstring>

#include "platform/encoding.h"
#include "platform/paths.h"

namespace kiv {

namespace {

constexpr int kMatchPath = 4;  // mask against a path: folder masks and the "__kiv_" rule

bool matches(const char* mask, const char* name, int mode) {
  if (mode == kMatchPath) return mask_matches_path(mask, name, false);
  return wildcard_match(mask, name, false);
}

bool matches_any(StringList& masks, const char* name, int mode) {
  masks.rewind();
  const char* mask;
  while (masks.next(&mask))
    if (matches(mask, name, mode)) return true;
  return false;
}

bool matches(const char16_t* mask, const char16_t* name, int mode) {
  if (mode == kMatchPath) return mask_matches_path(mask, name, false);
  return wildcard_match(mask, name, false);
}

// The mask's UTF-16 twin, or its narrow form widened into buffer.
const char16_t* wide_mask(const char* mask, const char16_t* twin, char16_t* buffer) {
  if (twin) return twin;
  ansi_to_wide(mask, buffer, kPathSize);
  return buffer;
}

bool matches_any(StringList& masks, const char16_t* name, int mode) {
  masks.rewind();
  const char* mask;
  const char16_t* twin;
  char16_t buffer[kPathSize];
  while (masks.next(&mask, &twin))
    if (matches(wide_mask(mask, twin, buffer), name, mode)) return true;
  return false;
}

// The UTF-16 form of the selection, in the same order: exclusions, inclusions, file masks.
int mask_match_wide(ExtractOptions& options, const FileHeader& entry, bool* exact, int mode) {
  char16_t name[kPathSize];
  if ((entry.flags & kFileUnicodeName) && entry.wide_name[0]) {
    safe_relative_name(entry.wide_name, name);
  } else {
    char narrow[kPathSize];
    safe_relative_name(entry.name, narrow);
    ansi_to_wide(narrow, name, kPathSize);
  }
  if (options.exclude_masks.count() > 0 && matches_any(options.exclude_masks, name, mode)) return 0;
  if (options.include_masks.count() > 0 && !matches_any(options.include_masks, name, mode)) return 0;

  options.file_masks.rewind();
  const char* mask;
  const char16_t* twin;
  char16_t buffer[kPathSize];
  for (int index = 1; options.file_masks.next(&mask, &twin); index++) {
    const char16_t* wide = wide_mask(mask, twin, buffer);
    if (!matches(wide, name, mode)) continue;
    if (exact) {
      const char16_t* a = wide;
      const char16_t* b = name;
      while (*a && upper_wide_char(*a) == upper_wide_char(*b)) a++, b++;
      *exact = *a == 0 && *b == 0;
    }
    return index;
  }
  return 0;
}

}  // namespace

int mask_match(ExtractOptions& options, const FileHeader& entry, bool* exact, int mode) {
  if (exact) *exact = false;
  if (std::strlen(entry.name) >= kPathSize || wlen(entry.wide_name) >= kPathSize) return 0;
  if (options.wide_masks) return mask_match_wide(options, entry, exact, mode);

  char name[kPathSize];
  safe_relative_name(entry.name, name);

  if (options.exclude_masks.count() > 0 && matches_any(options.exclude_masks, name, mode))
    return 0;
  if (options.include_masks.count() > 0 && !matches_any(options.include_masks, name, mode))
    return 0;

  options.file_masks.rewind();
  const char* mask;
  for (int index = 1; options.file_masks.next(&mask); index++) {
    if (!matches(mask, name, mode)) continue;
    if (exact) *exact = compare_nocase(mask, name) == 0;
    return index;
  }
  return 0;
}

}  // namespace kiv
