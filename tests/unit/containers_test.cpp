// The growable array's growth rule and the string list with its optional UTF-16 twins.
#include <gtest/gtest.h>

#include "platform/containers.h"
#include "platform/encoding.h"

namespace {

// Traces the rule through each step: from empty, adding 1 gives 0 + 0 + 32 = 32. At 33 the rule
// gives 32 + 8 + 32 = 72, and at 73 it gives 72 + 18 + 32 = 122. Adding 500 to 73 needs 573, which
// beats 122 + 30 + 32 = 184, so the count wins. Adding 0 changes neither value.
TEST(GrowArray, CapacityFollowsTheGrowthRule) {
  // capacity + capacity / 4 + 32, or the count when that is larger.
  struct Step {
    size_t add, count, capacity;
  } steps[] = {
      {1, 1, 32}, {31, 32, 32}, {1, 33, 72}, {39, 72, 72}, {1, 73, 122}, {500, 573, 573},
      {0, 573, 573},
  };
  kiv::GrowArray<uint32_t> a;
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.capacity(), 0u);
  for (const Step& s : steps) {
    a.add(s.add);
    EXPECT_EQ(a.size(), s.count) << "after adding " << s.add;
    EXPECT_EQ(a.capacity(), s.capacity) << "after adding " << s.add;
  }
}

TEST(GrowArray, KeepsElementsAcrossGrowthAndClearFreesAll) {
  kiv::ByteArray a;
  // The cast wraps i * 7 modulo 256. A thousand pushes run through many reallocations, and every
  // element must survive each one.
  for (int i = 0; i < 1000; i++) a.push(static_cast<uint8_t>(i * 7));
  for (int i = 0; i < 1000; i++) ASSERT_EQ(a[i], static_cast<uint8_t>(i * 7));
  const uint8_t more[3] = {1, 2, 3};
  a.append(more, 3);
  EXPECT_EQ(a.size(), 1003u);
  EXPECT_EQ(a[1002], 3);
  a.resize(10);
  EXPECT_EQ(a.size(), 10u);
  EXPECT_GE(a.capacity(), 1003u);  // shrinking keeps the block
  a.clear();
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.capacity(), 0u);
  EXPECT_EQ(a.data(), nullptr);
}

TEST(StringList, StoresNarrowStringsWithTwinsOnlyWhenNonEmpty) {
  kiv::StringList list;
  // add returns each narrow string's byte offset in the shared storage. "*" plus its terminator
  // takes 2 bytes, so "b.txt" starts at 2 and "c" at 2 + 6 = 8. The twins do not move these
  // offsets.
  EXPECT_EQ(list.add("*"), 0u);
  EXPECT_EQ(list.add("b.txt", u"b\u00e9.txt"), 2u);
  // An empty twin is treated like no twin: next reports a null wide pointer for it.
  EXPECT_EQ(list.add("c", u""), 8u);
  // A null narrow string is stored as an empty one, so next returns "" for it rather than a null
  // pointer.
  EXPECT_EQ(list.add(nullptr), 10u);
  EXPECT_EQ(list.count(), 4u);

  const char* n;
  const char16_t* w;
  ASSERT_TRUE(list.next(&n, &w));
  EXPECT_STREQ(n, "*");
  EXPECT_EQ(w, nullptr);
  ASSERT_TRUE(list.next(&n, &w));
  EXPECT_STREQ(n, "b.txt");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(kiv::wcompare(w, u"b\u00e9.txt"), 0);
  ASSERT_TRUE(list.next(&n, &w));
  EXPECT_STREQ(n, "c");
  EXPECT_EQ(w, nullptr);
  ASSERT_TRUE(list.next(&n, &w));
  EXPECT_STREQ(n, "");
  EXPECT_FALSE(list.next(&n, &w));

  list.rewind();
  char narrow[kiv::StringList::kBufferSize];
  char16_t wide[kiv::StringList::kBufferSize];
  // With no twin, next_copy still writes an empty wide string, so wide[0] is 0.
  ASSERT_TRUE(list.next_copy(narrow, wide));
  EXPECT_STREQ(narrow, "*");
  EXPECT_EQ(wide[0], 0);
  ASSERT_TRUE(list.next_copy(narrow, wide));
  EXPECT_EQ(kiv::wcompare(wide, u"b\u00e9.txt"), 0);

  list.clear();
  EXPECT_EQ(list.count(), 0u);
  EXPECT_FALSE(list.next(&n, &w));
}

TEST(StringList, NextCopyCutsLongStringsToTheBuffer) {
  std::string longer(3000, 'x');
  std::u16string wider(3000, u'y');
  kiv::StringList list;
  list.add(longer.c_str(), wider.c_str());
  char narrow[kiv::StringList::kBufferSize];
  char16_t wide[kiv::StringList::kBufferSize];
  ASSERT_TRUE(list.next_copy(narrow, wide));
  // 3000 characters are cut to kBufferSize - 1 so that the terminator still fits, in both the
  // narrow and the wide copy.
  EXPECT_EQ(strlen(narrow), kiv::StringList::kBufferSize - 1);
  EXPECT_EQ(kiv::wlen(wide), kiv::StringList::kBufferSize - 1);
}

}  // namespace
