// Wildcard masks and the path form used to select entries, comparisons, UTF-16 byte pairs,
// UTF-8, and (on the host backend) the built-in code page 1252 and 437 tables.
#include <gtest/gtest.h>

#include <string>

#include "platform/encoding.h"

namespace {

// Each row holds a mask, a name, whether case counts, and the expected result.
struct WildCase {
  const char* mask;
  const char* name;
  bool cs;
  bool match;
} const kWildCases[] = {
    {"*.txt", "a.txt", false, true},     {"*.txt", "A.TXT", false, true},
    {"*.txt", "A.TXT", true, false},     {"*.txt", "a.txt.bak", false, false},
    {"*.txt", "a.b.txt", false, true},   {"*.", "readme", false, true},
    {"*.", "readme.", false, true},      {"*.", "readme.txt", false, false},
    {"*.*", "readme", false, true},      {"a?c", "abc", false, true},
    {"a?c", "ac", false, false},         {"abc.", "abc", false, true},
    {"abc.*", "abc", false, true},       {"*", "", false, true},
    {"*", "anything.at.all", false, true}, {"", "", false, true},
    {"", "a", false, false},             {"a", "", false, false},
    {"*a", "", false, false},            {"*.t?t", "x.txt", false, true},
    {"*.t?t", "x.tt", false, false},     {"*b*", "abc", false, true},
    {"*b*", "ac", false, false},         {"a*.txt", "ab.TXT", false, true},
    {"*.TXT", "a.txt", true, false},     {"\xe9*", "\xc9t\xe9", false, true},
};

// A last component starting with "__kiv_" in any case never matches, even under an explicit mask,
// while "__kiv" alone and "dir__kiv_x" do. A folder mask selects everything under it, but "dir"
// does not select "dir2\file". A mask with no folder part matches in any subfolder only when it
// holds wildcards.
struct PathCase {
  const char* mask;
  const char* name;
  bool match;
} const kPathCases[] = {
    {"*", "__KIV_temp.dat", false},  {"*", "dir\\__kiv_x", false},
    {"*", "dir__kiv_x", true},       {"*", "__kiv", true},
    {"*", "a\\b\\c.txt", true},      {"dir", "dir\\file", true},
    {"dir", "dir", true},            {"dir", "dir2\\file", false},
    {"DIR\\", "dir\\file", true},    {"dir\\*.txt", "dir\\a.txt", true},
    {"dir\\*.txt", "dir\\sub\\a.txt", true},
    {"dir\\*.txt", "other\\a.txt", false}, {"dir\\a.txt", "dir\\a.txt", true},
    {"dir\\a.txt", "dir\\b.txt", false},   {"d?r\\*.txt", "dir\\a.txt", true},
    {"d?r\\*.txt", "dir\\sub\\a.txt", true},  // whole-path matching: * crosses folders
    {"d?r\\*.txt", "dor\\a.bin", false},      {"*.txt", "sub\\a.txt", true},
    {"a.txt", "sub\\a.txt", false},  {"dir\\__kiv_*", "dir\\__kiv_x", false},
    {"longer-mask-than-name", "x", false},
};

TEST(Wildcard, MatchesAsTheDosRulesSay) {
  for (const WildCase& c : kWildCases)
    EXPECT_EQ(kiv::wildcard_match(c.mask, c.name, c.cs), c.match)
        << c.mask << " vs " << c.name << (c.cs ? " (case)" : "");
}

TEST(Wildcard, PathFormSelectsEntries) {
  for (const PathCase& c : kPathCases)
    EXPECT_EQ(kiv::mask_matches_path(c.mask, c.name, false), c.match) << c.mask << " vs " << c.name;
  // The third argument makes case count, so "DIR\*" no longer selects "dir\a".
  EXPECT_FALSE(kiv::mask_matches_path("DIR\\*", "dir\\a", true));
  EXPECT_TRUE(kiv::mask_matches_path("dir\\*", "dir\\a", true));
}

// Goes through the ANSI conversion, so the wide matcher sees the same characters the narrow one
// does.
std::u16string widened(const char* ansi) {
  char16_t w[1024];
  kiv::ansi_to_wide(ansi, w, 1024);
  return w;
}

// The UTF-16 matcher that kivx's masks use gives the narrow matcher's answer on every case.
TEST(Wildcard, WideFormFollowsTheSameRules) {
  for (const WildCase& c : kWildCases)
    EXPECT_EQ(kiv::wildcard_match(widened(c.mask).c_str(), widened(c.name).c_str(), c.cs), c.match)
        << c.mask << " vs " << c.name << (c.cs ? " (case)" : "");
  for (const PathCase& c : kPathCases)
    EXPECT_EQ(kiv::mask_matches_path(widened(c.mask).c_str(), widened(c.name).c_str(), false), c.match)
        << c.mask << " vs " << c.name;
}

TEST(Wildcard, WideFormMatchesNamesOutsideTheAnsiCodePage) {
  struct Case {
    const char16_t* mask;
    const char16_t* name;
    bool match;
  } cases[] = {
      {u"ПРИВЕТ*", u"привет мир.txt", true},   {u"*.ТХТ", u"отчёт.тхт", true},
      {u"ЁЖ", u"ёж", true},                     {u"Σ*", u"σίγμα", true},
      {u"привет", u"привет\\мир.txt", true},    {u"src\\привет", u"src\\Привет\\a.txt", true},
      {u"src\\привет", u"src\\приветы\\a.txt", false},
      {u"中文*", u"中文 名字.txt", true},        {u"中?", u"中文", true},
      {u"中文", u"中文字", false},              {u"*", u"дир\\__KIV_x", false},
      {u"ÆBLE*", u"æble.txt", true},            {u"ŁÓDŹ", u"łódź", true},
  };
  // Case folding here goes beyond the ANSI range, while characters without case, such as the CJK
  // ones, compare unchanged.
  for (const Case& c : cases) EXPECT_EQ(kiv::mask_matches_path(c.mask, c.name, false), c.match);
  EXPECT_FALSE(kiv::mask_matches_path(u"ПРИВЕТ", u"привет", true));
  EXPECT_EQ(kiv::upper_wide_char(u'я'), u'Я');
  EXPECT_EQ(kiv::upper_wide_char(u'ё'), u'Ё');
  EXPECT_EQ(kiv::upper_wide_char(u'中'), u'中');
}

TEST(Compare, CaseBlindAndExact) {
  EXPECT_EQ(kiv::compare_nocase("exe", "EXE"), 0);
  EXPECT_EQ(kiv::compare_nocase("KivSFX12", "kivsfx12"), 0);
  EXPECT_LT(kiv::compare_nocase("abc", "abd"), 0);
  EXPECT_GT(kiv::compare_nocase("b", "A"), 0);
  EXPECT_LT(kiv::compare_nocase("ab", "abc"), 0);
  EXPECT_EQ(kiv::compare_nocase_n("KivSFX99", "kivsfx", 6), 0);
  // "KivSF" ends before 6 characters, so the bounded comparison sees a difference at the sixth
  // one.
  EXPECT_NE(kiv::compare_nocase_n("KivSF", "kivsfx", 6), 0);
  EXPECT_EQ(kiv::compare_exact("a", "a"), 0);
  EXPECT_EQ(kiv::compare_exact("a", "A"), -1);
  // compare_exact returns only 0 or -1, so its sign cannot be used for sorting.
  EXPECT_EQ(kiv::compare_exact("b", "a"), -1);  // no order, only "different"
  EXPECT_EQ(kiv::compare_exact_n("abc", "abd", 2), 0);
}

TEST(Wide, BytePairsAndHelpers) {
  const uint8_t bytes[] = {0x41, 0x00, 0x42, 0x00, 0x00, 0x00, 0x43, 0x00};
  char16_t out[4] = {9, 9, 9, 9};
  // Reads little-endian byte pairs and stops after the first zero unit, so out[3] keeps its 9.
  kiv::bytes_to_wide(bytes, out, 4);
  EXPECT_EQ(out[0], 0x41);
  EXPECT_EQ(out[1], 0x42);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 9);  // stops after the zero unit

  uint8_t back[8] = {7, 7, 7, 7, 7, 7, 7, 7};
  // Writes each unit low byte first, plus a zero pair, so 6 bytes change and the last 2 keep their
  // 7s.
  kiv::wide_to_bytes(u"\u20ac!", back, 4);
  const uint8_t expect[] = {0xAC, 0x20, 0x21, 0x00, 0x00, 0x00, 7, 7};
  EXPECT_EQ(0, memcmp(back, expect, sizeof expect));

  char16_t buf[16];
  kiv::wcopy(buf, u"ab");
  kiv::wappend(buf, u"c;12");
  EXPECT_EQ(kiv::wlen(buf), 6u);
  EXPECT_EQ(kiv::wfind(buf, u'c'), buf + 2);
  EXPECT_EQ(kiv::wfind(buf, u'z'), nullptr);
  EXPECT_EQ(kiv::wfind_last(u"a.b.c", u'.') - u"a.b.c", 3);
  EXPECT_EQ(kiv::wfind_any(buf, u";c"), buf + 2);
  // buf holds "abc;12", so index 4 starts "12".
  EXPECT_EQ(kiv::wto_int(buf + 4), 12);
  char16_t n[4] = {1, 1, 1, 1};
  kiv::wcopy_n(n, u"abcdef", 3);  // no terminator when n is reached
  EXPECT_EQ(n[2], u'c');
  EXPECT_EQ(n[3], 1);
  // With n = 4, three units are copied and the fourth place takes the terminator.
  kiv::wcopy_bounded(n, u"abcdef", 4);
  EXPECT_EQ(std::u16string(n), u"abc");
}

TEST(Utf8, RoundTripAndBadInput) {
  const char16_t text[] = u"a\u00e9\u20ac\U0001F600z";
  char utf8[32];
  // 1 + 2 + 3 + 4 + 1 = 11 UTF-8 bytes. Back in UTF-16 this is 6 units, because the last character
  // before "z" needs a surrogate pair.
  EXPECT_EQ(kiv::wide_to_utf8(text, utf8, sizeof utf8), 11u);
  EXPECT_STREQ(utf8, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z");
  char16_t back[16];
  EXPECT_EQ(kiv::utf8_to_wide(utf8, back, 16), 6u);
  EXPECT_EQ(std::u16string(back), std::u16string(text));

  kiv::utf8_to_wide("a\xc3(\xe2\x82", back, 16);  // broken sequences become U+FFFD
  EXPECT_EQ(back[0], u'a');
  EXPECT_EQ(back[1], 0xFFFD);
  EXPECT_EQ(back[2], u'(');
  kiv::utf8_to_wide("\xc0\xaf", back, 16);  // overlong '/'
  EXPECT_EQ(back[0], 0xFFFD);
  char small[4];
  // One 3-byte character plus the terminator fills 4 bytes. The second character would not fit
  // whole, so 3 is returned.
  EXPECT_EQ(kiv::wide_to_utf8(u"\u20ac\u20ac", small, sizeof small), 3u);  // whole characters only
  char16_t tiny[2];
  // A surrogate pair plus the terminator needs 3 units, so nothing is written besides the
  // terminator, and 0 is returned.
  EXPECT_EQ(kiv::utf8_to_wide("\xf0\x9f\x98\x80", tiny, 2), 0u);  // a pair needs two units
  EXPECT_EQ(tiny[0], 0);
}

TEST(Bounded, CopiesStayInsideTheirBuffers) {
  char buf[6];
  // Size 6 keeps 5 characters and the terminator. append_bounded stops at the same limit, and a
  // null source gives an empty string.
  kiv::copy_bounded(buf, "abcdefgh", sizeof buf);
  EXPECT_STREQ(buf, "abcde");
  kiv::copy_bounded(buf, "ab", sizeof buf);
  kiv::append_bounded(buf, "cdefg", sizeof buf);
  EXPECT_STREQ(buf, "abcde");
  kiv::copy_bounded(buf, nullptr, sizeof buf);
  EXPECT_STREQ(buf, "");
}

#ifndef _WIN32
// The host backend's narrow code pages are fixed: 1252 for ANSI, 437 for OEM.
TEST(CodePages, AnsiAndOemTables) {
  char16_t w[8];
  EXPECT_TRUE(kiv::ansi_to_wide("\x80\xe9\x81", w, 8));
  EXPECT_EQ(w[0], 0x20AC);
  EXPECT_EQ(w[1], 0x00E9);
  EXPECT_EQ(w[2], 0x0081);
  char n[8];
  EXPECT_TRUE(kiv::wide_to_ansi(u"\u20ac\u00e9\u4e2d", n, 8));
  EXPECT_STREQ(n, "\x80\xe9?");  // no byte for it: the default character
  // 4 bytes fit 3 characters and the terminator. The result is cut to "abc" and the call returns
  // false.
  EXPECT_FALSE(kiv::wide_to_ansi(u"abcdef", n, 4));
  EXPECT_STREQ(n, "abc");

  char a[8];
  kiv::oem_to_ansi("\x82\x9a\xe1", a);  // e acute, U umlaut, sharp s
  EXPECT_STREQ(a, "\xe9\xdc\xdf");
  char o[8];
  kiv::ansi_to_oem(a, o);
  EXPECT_STREQ(o, "\x82\x9a\xe1");
  char same[] = "\x82x";
  // The conversion also works in place, with the same buffer as source and destination.
  kiv::oem_to_ansi(same, same);
  EXPECT_STREQ(same, "\xe9x");

  EXPECT_EQ(kiv::upper_ansi_char('a'), 'A');
  EXPECT_EQ(kiv::upper_ansi_char('\xe9'), '\xc9');
  EXPECT_EQ(kiv::upper_ansi_char('\xff'), '\x9f');
  EXPECT_EQ(kiv::upper_ansi_char('\xf7'), '\xf7');  // division sign
  EXPECT_EQ(kiv::upper_char('d'), 'D');
  EXPECT_EQ(kiv::upper_char('\x82'), '\x90');  // OEM e acute to OEM E acute
  EXPECT_EQ(kiv::compare_nocase("\xe9t\xe9", "\xc9T\xc9"), 0);
}
#endif

}  // namespace
