// Entry selection by mask_match: the narrow form the module uses, and the UTF-16 form kivx
// turns on, which must choose entries by names the ANSI code page cannot carry and keep the
// order of exclusions, inclusions and file masks.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/block_format.h"
#include "extract/extract_options.h"
#include "extract/mask_match.h"
#include "platform/encoding.h"

namespace {

constexpr int kMatchPath = 4;

kiv::FileHeader entry(const char* ansi, const char16_t* wide = nullptr) {
  kiv::FileHeader h;
  std::strcpy(h.name, ansi);
  if (wide) {
    kiv::wcopy(h.wide_name, wide);
    h.flags |= kiv::kFileUnicodeName;
  }
  return h;
}

TEST(MaskMatch, NarrowRunSelectsEverythingButKivNames) {
  kiv::ExtractOptions o;
  kiv::set_run_defaults(o);
  bool exact = true;
  EXPECT_EQ(kiv::mask_match(o, entry("dir\\a.txt"), &exact, kMatchPath), 1);
  EXPECT_FALSE(exact);
  EXPECT_EQ(kiv::mask_match(o, entry("dir\\__KIV_x"), nullptr, kMatchPath), 0);
  // The narrow name of an entry with Russian letters holds question marks only.
  EXPECT_EQ(kiv::mask_match(o, entry("??????.txt", u"привет.txt"), nullptr, kMatchPath), 1);
}

TEST(MaskMatch, WideMasksChooseByTheUtf16Name) {
  kiv::ExtractOptions o;
  o.wide_masks = true;
  o.file_masks.add("?????? ???", u"ПРИВЕТ МИР");  // a folder: its contents too
  o.file_masks.add("*.txt", u"*.txt");
  o.exclude_masks.add("old", u"old");
  struct Case {
    const char* ansi;
    const char16_t* wide;
    int index;
  } cases[] = {
      {"?????? ???\\a.bin", u"привет мир\\a.bin", 1},
      {"?????? ???", u"Привет мир", 1},
      {"?????? ???2\\a.bin", u"привет мир2\\a.bin", 0},
      {"?????? ???.txt", u"другой.txt", 2},   // the same narrow name as a folder entry above
      {"x\\b.TXT", nullptr, 2},                // no UTF-16 name: the narrow one, widened
      {"old\\b.txt", nullptr, 0},              // excluded
      {"..\\..\\escape.txt", nullptr, 2},      // matched as it would be written
  };
  for (const Case& c : cases) EXPECT_EQ(kiv::mask_match(o, entry(c.ansi, c.wide), nullptr, kMatchPath), c.index) << c.ansi;
  bool exact = false;
  EXPECT_EQ(kiv::mask_match(o, entry("?????? ???", u"привет МИР"), &exact, kMatchPath), 1);
  EXPECT_TRUE(exact);  // equal but for case: as the narrow form's exact flag
}

TEST(MaskMatch, WideIncludeListNarrowsTheSelection) {
  kiv::ExtractOptions o;
  kiv::set_run_defaults(o);
  o.wide_masks = true;
  o.include_masks.add("??", u"中文");
  EXPECT_EQ(kiv::mask_match(o, entry("??\\a", u"中文\\a"), nullptr, kMatchPath), 1);
  EXPECT_EQ(kiv::mask_match(o, entry("??\\a", u"日本\\a"), nullptr, kMatchPath), 0);
}

}  // namespace
