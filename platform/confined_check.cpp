// The rule for links inside the output root (file_backend.h), apart from the system calls
// that probe each component, so that it holds the same wherever it is tested.
#include <cstring>

#include "platform/file_backend.h"
#include "platform/paths.h"

namespace kiv {

namespace {

constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeReparsePoint = 0x400;

inline char16_t fold(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - (u'a' - u'A')) : c;
}
inline bool separator(char16_t c) { return c == u'\\' || c == u'/'; }

}  // namespace

EntryKind entry_kind_of(uint32_t attributes, uint32_t reparse_tag) {
  if ((attributes & kAttributeReparsePoint) &&
      (reparse_tag == kReparseTagMountPoint || reparse_tag == kReparseTagSymlink))
    return EntryKind::kLink;
  return (attributes & kAttributeDirectory) ? EntryKind::kFolder : EntryKind::kFile;
}

ConfinedVerdict check_confined(const char16_t* root, const char16_t* path, ConfinedUse use,
                               EntryProbe& probe) {
  size_t root_length = 0;
  while (root[root_length]) root_length++;
  while (root_length > 0 && separator(root[root_length - 1])) root_length--;
  for (size_t i = 0; i < root_length; i++) {
    // Case is ignored the way the file system ignores it for the letters that matter here;
    // a root that differs in any other way from the path's start is not this one.
    if (fold(path[i]) != fold(root[i]) && !(separator(path[i]) && separator(root[i])))
      return ConfinedVerdict::kProceed;
  }
  if (path[root_length] == 0) return ConfinedVerdict::kProceed;
  if (!separator(path[root_length])) return ConfinedVerdict::kProceed;

  char16_t prefix[kPathSize];
  size_t end = 0;
  for (size_t i = 0; path[i]; i++) {
    if (i + 1 >= kPathSize) return ConfinedVerdict::kRefuse;
    prefix[i] = path[i];
    end = i + 1;
  }
  // Each component below the root, from the root down: the folders on the way, then the name.
  size_t at = root_length + 1;
  while (at < end) {
    while (at < end && separator(path[at])) at++;
    size_t stop = at;
    while (stop < end && !separator(path[stop])) stop++;
    if (stop == at) break;
    const bool last = stop >= end || [&] {
      size_t k = stop;
      while (k < end && separator(path[k])) k++;
      return k >= end;
    }();
    prefix[stop] = 0;
    EntryKind kind = probe.entry_kind(prefix);
    if (stop < end) prefix[stop] = path[stop];
    if (last) {
      if (kind != EntryKind::kLink) return ConfinedVerdict::kProceed;
      return use == ConfinedUse::kCreate ? ConfinedVerdict::kReplaceLink : ConfinedVerdict::kRefuse;
    }
    // A folder that does not exist yet has nothing below it that could lead elsewhere.
    if (kind == EntryKind::kMissing) return ConfinedVerdict::kProceed;
    if (kind == EntryKind::kLink) return ConfinedVerdict::kRefuse;
    at = stop;
  }
  return ConfinedVerdict::kProceed;
}

}  // namespace kiv
