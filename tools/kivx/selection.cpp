// Masks of kivx: kept as name pairs with backslashes, handed to the engine's selection, and
// matched here once more per mask to learn which of them matched nothing.
#include "tools/kivx/selection.h"

#include <cstring>

#include "platform/encoding.h"
#include "platform/terminal.h"
#include "tools/common/console_text.h"
#include "tools/common/tool_names.h"

namespace kiv_tools {

void Selection::make(const char* arg, Mask& m) {
  arg_to_names(arg, m.narrow, m.wide);
  kiv::to_backslashes(m.narrow);
  for (char16_t* p = m.wide; *p; p++)
    if (*p == u'/') *p = u'\\';
  // "dir/" names the folder as "dir" does (the engine would take it for its direct
  // contents only).
  for (size_t n = std::strlen(m.narrow); n > 1 && m.narrow[n - 1] == '\\'; n--) m.narrow[n - 1] = 0;
  // Trailing backslashes go from the wide form as well; n > 1 keeps a mask that is only a
  // backslash, so "\" is not left empty.
  for (size_t n = kiv::wlen(m.wide); n > 1 && m.wide[n - 1] == u'\\'; n--) m.wide[n - 1] = 0;
  m.hits = 0;
}

void Selection::add_mask(const char* arg) {
  // The array grows by one, then the new last element is filled in place.
  masks_.add(1);
  make(arg, masks_[masks_.size() - 1]);
}

void Selection::add_exclusion(const char* arg) {
  exclusions_.add(1);
  make(arg, exclusions_[exclusions_.size() - 1]);
}

void Selection::fill(kiv::ExtractOptions& options) const {
  options.wide_masks = true;
  options.file_masks.clear();
  // Without masks the engine gets "*", so it takes every entry that no exclusion matches.
  if (masks_.empty()) options.file_masks.add("*");
  for (const Mask& m : masks_) options.file_masks.add(m.narrow, m.wide);
  for (const Mask& m : exclusions_) options.exclude_masks.add(m.narrow, m.wide);
}

bool Selection::selects(const char16_t* name, bool count) {
  // With no masks an entry starts as selected. The loop does not stop at the first match, so every
  // mask that matches counts this entry.
  bool selected = masks_.empty();
  for (Mask& m : masks_)
    if (kiv::mask_matches_path(m.wide, name, false)) {
      if (count) m.hits++;
      selected = true;
    }
  // Exclusions are checked after the counting, so a mask still counts as matched when its entry is
  // excluded.
  for (const Mask& m : exclusions_)
    if (kiv::mask_matches_path(m.wide, name, false)) return false;
  return selected;
}

bool Selection::selects_narrow(const char* ansi_name) {
  char16_t wide[kiv::kPathSize];
  // Matched with counting on, as selects defaults to.
  kiv::ansi_to_wide(ansi_name, wide, kiv::kPathSize);
  return selects(wide);
}

bool Selection::selects_entry(const kiv::FileHeader& h, bool count) {
  char16_t name[kiv::kPathSize];
  // The wide name is used only when the header flags it and it is not empty. Otherwise the OEM
  // name goes to ANSI, through the same safe relative name step, then to UTF-16.
  if ((h.flags & kiv::kFileUnicodeName) && h.wide_name[0]) {
    kiv::safe_relative_name(h.wide_name, name);
  } else {
    char ansi[kiv::kPathSize], safe[kiv::kPathSize];
    kiv::oem_to_ansi(h.name, ansi);
    kiv::safe_relative_name(ansi, safe);
    kiv::ansi_to_wide(safe, name, kiv::kPathSize);
  }
  return selects(name, count);
}

// Only masks are reported, never exclusions. A mask is reported when its hits are still 0, which
// happens only if no counting call matched it. Returns the number of lines written.
int Selection::report_unmatched() {
  int count = 0;
  for (const Mask& m : masks_) {
    if (m.hits) continue;
    char shown[kShownNameSize];
    name_text(m.wide, shown, sizeof shown);
    print_text(kiv::kStderr, "kivx: no entry matches %s\n", shown);
    count++;
  }
  return count;
}

}  // namespace kiv_tools
