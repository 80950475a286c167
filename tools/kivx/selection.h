// The entries a kivx command works on: the masks after the archive name (none: every entry)
// and the -x exclusions, matched by the engine's own mask rules in UTF-16 and ignoring case,
// as on Windows. A mask is a name, a folder (which selects its contents) or a wildcard
// pattern; / and \ both separate. Each mask counts the entries it matches, so that a mask
// that matches nothing can be reported.
#pragma once
#include <cstddef>

#include "archive/block_format.h"
#include "extract/extract_options.h"
#include "platform/containers.h"
#include "platform/paths.h"

namespace kiv_tools {

class Selection {
 public:
  // Arguments as the tool received them (see arg_to_names).
  void add_mask(const char* arg);
  void add_exclusion(const char* arg);
  bool empty() const { return masks_.empty(); }

  // The engine's file masks ("*" without masks) and exclusions, matched in UTF-16.
  void fill(kiv::ExtractOptions& options) const;

  // Whether an entry (its safe relative name, backslashes between the parts) is selected:
  // without masks every entry that no exclusion matches (a listing shows what extraction
  // would still pass over, such as "__kiv_" names). Every mask that matches it counts,
  // excluded or not.
  // count false: a look ahead that leaves the counts as they are.
  bool selects(const char16_t* name, bool count = true);
  bool selects_narrow(const char* ansi_name);
  // The entry of a file header, by its safe relative name as extraction matches it.
  bool selects_entry(const kiv::FileHeader& h, bool count = true);

  // Writes "kivx: no entry matches MASK" for every mask that matched nothing; their count.
  int report_unmatched();

 private:
  struct Mask {
    char narrow[kiv::kPathSize];
    char16_t wide[kiv::kPathSize];
    size_t hits;
  };
  static void make(const char* arg, Mask& m);

  kiv::GrowArray<Mask> masks_;
  kiv::GrowArray<Mask> exclusions_;
};

}  // namespace kiv_tools
