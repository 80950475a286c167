// Path rules (name part, extension, folder part, roots, version suffixes), the cleaning of
// archive names so that nothing leaves the destination, folder creation with parents and
// folder scanning.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "platform/paths.h"
#include "support/temp_folder.h"

using kiv_test::TempFolder;

namespace {

// The name part starts after the last '\\', '/' or drive colon; "1:x" still gives "x", though
// is_drive_path("1:") below is false. Each case is also widened byte by byte to check the char16_t
// overload.
TEST(PathRules, PointToName) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"C:name", "name"}, {"dir/sub\\name", "name"}, {"name", "name"}, {"", ""},
      {"C:\\dir\\", ""},  {"\\\\srv\\share", "share"}, {"1:x", "x"},
  };
  // Widening each byte is exact here because every case is ASCII, so both overloads must give the
  // same name part.
  for (const Case& c : cases) {
    EXPECT_STREQ(kiv::point_to_name(c.path), c.name) << c.path;
    std::u16string w(c.path, c.path + strlen(c.path));
    EXPECT_EQ(std::u16string(kiv::point_to_name(w.c_str())),
              std::u16string(c.name, c.name + strlen(c.name)));
  }
}

TEST(PathRules, ExtensionsAndLastChar) {
  // A dot in a folder part is no extension, so "dir.x\\file" gives null rather than ".x\\file".
  EXPECT_EQ(kiv::get_extension("dir.x\\file"), nullptr);
  EXPECT_STREQ(kiv::get_extension("file.tar.gz"), ".gz");
  EXPECT_STREQ(kiv::get_extension("a/b.c/d.txt"), ".txt");
  EXPECT_EQ(kiv::get_extension(u"dir.x\\file"), nullptr);
  EXPECT_TRUE(kiv::has_extension("SETUP.EXE", "exe"));
  EXPECT_FALSE(kiv::has_extension("setup", "exe"));
  // Only the last extension counts, compared without regard to case, so "setup.exe.bak" is not
  // "exe".
  EXPECT_FALSE(kiv::has_extension("setup.exe.bak", "exe"));
  // On an empty string last_char returns the terminator, which compares equal to "".
  EXPECT_STREQ(kiv::last_char("abc"), "c");
  EXPECT_STREQ(kiv::last_char(""), "");
}

// copy_folder_part keeps the trailing separator, while remove_name_part drops it except where the
// rest is a root such as "C:\\" or "\\".
TEST(PathRules, FolderPartAndRemoveNamePart) {
  char out[kiv::kPathSize];
  kiv::copy_folder_part("a\\b\\c.txt", out);
  EXPECT_STREQ(out, "a\\b\\");
  kiv::copy_folder_part("c.txt", out);
  EXPECT_STREQ(out, "");
  struct Case {
    const char* path;
    const char* rest;
  } cases[] = {{"C:\\x", "C:\\"}, {"a\\b", "a"}, {"ab", ""}, {"\\x", "\\"}, {"C:x", "C:"},
               {"a/b/c", "a/b"}};
  for (const Case& c : cases) {
    char buf[64];
    strcpy(buf, c.path);
    kiv::remove_name_part(buf);
    EXPECT_STREQ(buf, c.rest) << c.path;
    std::u16string w(c.path, c.path + strlen(c.path));
    kiv::remove_name_part(w.data());
    EXPECT_EQ(std::u16string(w.c_str()), std::u16string(c.rest, c.rest + strlen(c.rest)));
  }
}

// With a wide name given, only it is searched for wildcards; a null narrow name with no wide name
// gives false.
TEST(PathRules, WildcardsValidityAndUsableNames) {
  EXPECT_TRUE(kiv::has_wildcards("*.txt", nullptr));
  EXPECT_FALSE(kiv::has_wildcards("a.txt", u""));
  EXPECT_FALSE(kiv::has_wildcards("*.txt", u"a.txt"));  // the wide name decides
  EXPECT_TRUE(kiv::has_wildcards("a.txt", u"a?.txt"));
  EXPECT_FALSE(kiv::has_wildcards(nullptr, nullptr));

  // Empty names, wildcards, the characters <>|" and tab are refused, as is a colon anywhere but
  // right after a leading drive letter.
  struct Valid {
    const char* name;
    bool ok;
  } valid[] = {{"", false},     {"a.txt", true},  {"C:\\x", true}, {"a\\b:c", false},
               {"a?", false},   {"a*", false},    {"a<b", false},  {"a>b", false},
               {"a|b", false},  {"a\"b", false},  {"a\tb", false}, {"ab:", false},
               {"\xe9t\xe9", true}};
  for (const Valid& v : valid) EXPECT_EQ(kiv::is_valid_name(v.name), v.ok) << v.name;

  // Strict mode also replaces ':', '<', '>', '|', '"' and control bytes; non-strict mode, as the
  // cases show, still replaces '?', '*' and ':' but keeps <>|".
  struct Usable {
    const char* name;
    bool strict;
    const char* out;
  } usable[] = {{"a:b?c|", true, "a:b_c_"}, {"ab:c", true, "ab_c"}, {"a<b>|\"\x01*", true, "a_b_____"},
                {"a<b>|\"*", false, "a<b>|\"_"}, {"x?y:z", false, "x_y_z"}};
  for (const Usable& u : usable) {
    char buf[64];
    strcpy(buf, u.name);
    kiv::make_name_usable(buf, u.strict);
    EXPECT_STREQ(buf, u.out) << u.name;
    std::u16string w(u.name, u.name + strlen(u.name));
    kiv::make_name_usable(w.data(), u.strict);
    EXPECT_EQ(std::u16string(w.c_str()), std::u16string(u.out, u.out + strlen(u.out)));
  }
}

// A share root needs both server and share; "\\\\server" alone has none, and a bare drive "D:"
// gains a backslash.
TEST(PathRules, RootsBackslashesAndDrives) {
  struct Root {
    const char* path;
    const char* root;
  } roots[] = {{"c:\\dir\\f", "c:\\"}, {"D:", "D:\\"},
               {"\\\\server\\share\\a\\b", "\\\\server\\share\\"},
               {"\\\\server\\share", "\\\\server\\share"}, {"\\\\server", ""},
               {"dir\\f", ""}, {"\\dir", ""}};
  for (const Root& r : roots) {
    char out[kiv::kPathSize];
    kiv::get_path_root(r.path, out);
    EXPECT_STREQ(out, r.root) << r.path;
  }
  EXPECT_TRUE(kiv::is_drive_path("z:"));
  EXPECT_FALSE(kiv::is_drive_path("1:"));

  // dst holds 8 bytes, so "abcdefgh" (8 characters plus terminator, 9) does not fit and the result
  // is empty rather than cut.
  char dst[8];
  kiv::to_backslashes("a/b/c", dst, sizeof dst);
  EXPECT_STREQ(dst, "a\\b\\c");
  kiv::to_backslashes("abcdefgh", dst, sizeof dst);  // does not fit: empty
  EXPECT_STREQ(dst, "");
  char in_place[] = "x/y";
  // A null destination converts the source buffer in place.
  kiv::to_backslashes(in_place, nullptr, 0);
  EXPECT_STREQ(in_place, "x\\y");
}

TEST(PathRules, VersionSuffix) {
  char n[64] = "file.txt;12";
  char16_t w[64] = u"file.txt;34";
  // Without the strip flag the number is only read and the name is left whole.
  EXPECT_EQ(kiv::split_version_suffix(n, w, false), 12);
  EXPECT_STREQ(n, "file.txt;12");
  EXPECT_EQ(kiv::split_version_suffix(n, w, true), 12);
  EXPECT_STREQ(n, "file.txt");
  EXPECT_EQ(std::u16string(w), u"file.txt");

  char n2[64] = "a;b";
  char16_t w2[64] = u"a;7";
  EXPECT_EQ(kiv::split_version_suffix(n2, w2, true), 7);  // the wide number when narrow gives 0
  EXPECT_STREQ(n2, "a");
  char n3[64] = "plain";
  EXPECT_EQ(kiv::split_version_suffix(n3, nullptr, true), 0);
  EXPECT_STREQ(n3, "plain");
  char n4[64] = "x;99999999999999999999";
  // A suffix too large for an int is capped at the largest int, 2147483647, not wrapped.
  EXPECT_EQ(kiv::split_version_suffix(n4, nullptr, false), 2147483647);
}

TEST(PathRules, PlainAsciiAndJoining) {
  EXPECT_TRUE(kiv::is_plain_ascii("abc~"));
  EXPECT_FALSE(kiv::is_plain_ascii("ab\x80"));
  EXPECT_FALSE(kiv::is_plain_ascii("a\tb"));
  EXPECT_FALSE(kiv::is_plain_ascii(u"caf\u00e9"));
  char out[16];
  // A separator is added only when the folder does not already end in one, and an empty folder
  // adds none.
  kiv::join_path(out, sizeof out, "dir", "f");
  EXPECT_STREQ(out, "dir\\f");
  kiv::join_path(out, sizeof out, "dir/", "f");
  EXPECT_STREQ(out, "dir/f");
  kiv::join_path(out, sizeof out, "", "f");
  EXPECT_STREQ(out, "f");
  // "a-long-folder" + "\\" + "name" is 18 characters, so in a 16-byte buffer it is cut to 15 plus
  // the terminator.
  kiv::join_path(out, sizeof out, "a-long-folder", "name");
  EXPECT_EQ(strlen(out), sizeof out - 1);
}

// A change of a name's ASCII tail carried over to its wide form; refused where the change
// reaches a character that the narrow form holds as '?'.
TEST(PathRules, CarryWideName) {
  struct Case {
    const char* old_narrow;
    std::u16string old_wide;
    const char* new_narrow;
    std::u16string expected;  // empty: refused
  };
  const Case cases[] = {
      {"??.part9.kiv", u"\u0430\u0431.part9.kiv", "??.part10.kiv", u"\u0430\u0431.part10.kiv"},
      {"d\\??\\x.kiv", u"d\\\u4e2d\u6587\\x.kiv", "d\\??\\x.k00", u"d\\\u4e2d\u6587\\x.k00"},
      {"??", u"\u0430\u0431", "??.kiv", u"\u0430\u0431.kiv"},
      {"a?", u"a\u0431", "a!", u""},             // the changed character is not in the wide name
      {"x.kiv", u"", "x.k00", u""},                 // no wide name to carry
      {"?.kiv", u"\u0431.kiv", "?.k\xe9", u""},   // the new tail is not ASCII
  };
  for (const Case& c : cases) {
    char16_t out[kiv::kPathSize];
    // The refused cases also expect out to be empty, so out is cleared on failure, not left unset.
    bool ok = kiv::carry_wide_name(c.old_narrow, c.old_wide.c_str(), c.new_narrow, out, kiv::kPathSize);
    EXPECT_EQ(ok, !c.expected.empty()) << c.new_narrow;
    EXPECT_EQ(std::u16string(out), c.expected) << c.new_narrow;
  }
  char16_t small[6];
  EXPECT_FALSE(kiv::carry_wide_name("??", u"\u0430\u0431", "??.kiv", small, 6));
  EXPECT_EQ(small[0], 0);
}

// --- safe_relative_name ---

std::string safe(const std::string& s) {
  // safe returns the narrow result and, as side checks, needs the returned start pointer to lie
  // inside the input and the wide overload to give the same text.
  char out[kiv::kPathSize];
  const char* start = kiv::safe_relative_name(s.c_str(), out);
  EXPECT_GE(start, s.c_str());
  EXPECT_LE(start, s.c_str() + s.size());
  std::u16string w(s.begin(), s.end());
  char16_t wout[kiv::kPathSize];
  kiv::safe_relative_name(w.c_str(), wout);
  EXPECT_EQ(std::u16string(wout), std::u16string(out, out + strlen(out))) << s;
  return out;
}

// True when the name, joined to a destination, cannot reach above it: not rooted, no drive
// or share, and ".." never climbs above the start.
bool stays_inside(const std::string& name) {
  // An empty result joined to a destination names the destination itself, so it counts as inside.
  if (name.empty()) return true;
  if (name[0] == '\\' || name[0] == '/') return false;
  // Any second character ':' is treated as a drive, whatever the first one is.
  if (name.size() >= 2 && name[1] == ':') return false;
  int depth = 0;
  size_t i = 0;
  // Going to i == size lets the last part be read even when the name ends in a separator, which
  // then yields an empty part. For "a/../.." depth runs 1, 0, -1 and false is returned; "a/.."
  // ends at 0 and stays inside.
  while (i <= name.size()) {
    size_t j = name.find_first_of("\\/", i);
    if (j == std::string::npos) j = name.size();
    std::string part = name.substr(i, j - i);
    if (part == "..")
      depth--;
    else if (!part.empty() && part != ".")
      depth++;
    if (depth < 0) return false;
    i = j + 1;
  }
  return true;
}

// As the cases show, drive and share prefixes are dropped, and a "..", "..." or "." part followed
// by a separator drops everything before it: "a\\b\\..\\c" gives "c". A bare share
// "\\\\server\\share" keeps its two names as plain folders.
TEST(SafeRelativeName, ExamplesAndDangerousNames) {
  struct Case {
    const char* path;
    const char* out;
  } cases[] = {
      {"C:\\dir\\file", "dir\\file"},
      {"\\\\server\\share\\a\\b", "a\\b"},
      {"\\\\server\\share", "server\\share"},
      {"..\\..\\x", "x"},
      {"a\\..\\..\\b", "b"},
      {".\\.\\x", "x"},
      {".hidden", ".hidden"},
      {"dir\\name.", "dir\\name."},
      {"..\\..\\evil.txt", "evil.txt"},
      {"C:\\x\\y", "x\\y"},
      {"\\x", "x"},
      {"..", ""},
      {"../../etc/passwd", "etc/passwd"},
      {"\\C:\\..\\x", "x"},
      {"C:..\\x", "x"},
      {"a\\b\\..\\c", "c"},
      {"//server/share/x", "server/share/x"},
      {"a/..", "a/.."},
      {"...\\x", "x"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string r = safe(c.path);
    EXPECT_EQ(r, c.out) << c.path;
    // Beyond the exact output, each result is checked with the independent depth counter above.
    EXPECT_TRUE(stays_inside(r)) << c.path << " -> " << r;
  }
}

TEST(SafeRelativeName, LongNamesAreCutNeverOverflowed) {
  // The leading "..\\" goes first and the 3000 a's are then cut to 1023, with no write past out.
  std::string longname = "..\\" + std::string(3000, 'a');
  std::string r = safe(longname);
  EXPECT_EQ(r, std::string(1023, 'a'));
  std::string deep;
  for (int i = 0; i < 600; i++) deep += "..\\";
  deep += "x";
  EXPECT_EQ(safe(deep), "x");
}

TEST(SafeRelativeName, NoCombinationLeavesTheDestination) {
  const char* tokens[] = {"..", ".", "\\", "/", "a", "C:", "\\\\", "b.", "...", ":"};
  std::mt19937 rng(7);
  // A fixed seed 7 makes the 20000 random names, each of one to eight tokens, the same on every
  // run, so a failure can be reproduced from the printed input.
  for (int n = 0; n < 20000; n++) {
    std::string s;
    int len = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < len; i++) s += tokens[rng() % (sizeof tokens / sizeof *tokens)];
    std::string r = safe(s);
    ASSERT_TRUE(stays_inside(r)) << "'" << s << "' -> '" << r << "'";
  }
}

// --- Double-byte names ---

class DoubleByteTest : public testing::Test {
 protected:
  // lead_byte_table() returns a reference to shared state, so the whole table is copied here and
  // restored in TearDown; otherwise later tests would see these lead bytes.
  void SetUp() override {
    saved_ = kiv::lead_byte_table();
    kiv::LeadByteTable& t = kiv::lead_byte_table();
    // Bytes 0x81 through 0x9F become lead bytes, each taking the following byte as its trail.
    for (int c = 0x81; c <= 0x9F; c++) t.lead[c] = true;
    t.multi_byte = true;
  }
  void TearDown() override { kiv::lead_byte_table() = saved_; }
  kiv::LeadByteTable saved_;
};

TEST_F(DoubleByteTest, TrailByteEqualToBackslashIsNoSeparator) {
  // In the name, offset 4 holds 0x83 and offset 5 the backslash, so char_next jumps to 6,
  // find_last_char stops at the real separator at 3, and remove_name_part leaves "dir".
  const char name[] = "dir\\\x83\\file";  // 0x83 0x5C is one character
  EXPECT_EQ(kiv::char_next(name + 4), name + 6);
  EXPECT_STREQ(kiv::point_to_name(name), "\x83\\file");
  EXPECT_EQ(kiv::find_char(name + 4, '\\'), nullptr);
  EXPECT_EQ(kiv::find_last_char(name, '\\'), name + 3);
  char copy[32];
  strcpy(copy, name);
  kiv::remove_name_part(copy);
  EXPECT_STREQ(copy, "dir");
  const char lone[] = "a\x83";  // a lead byte before the terminator is a single byte
  EXPECT_EQ(kiv::char_next(lone + 1), lone + 2);
  // char_next never moves past the terminator, even after a lone lead byte.
  EXPECT_EQ(kiv::char_next(lone + 2), lone + 2);
  strcpy(copy, "\x83|x?");  // the trail byte '|' is part of a character, '?' is not
  // The strict mode leaves the '|' untouched because it is a trail byte, but replaces the free
  // '?'.
  kiv::make_name_usable(copy, true);
  EXPECT_STREQ(copy, "\x83|x_");
  EXPECT_TRUE(kiv::is_valid_name("\x83|"));
}

TEST_F(DoubleByteTest, WithoutMultiByteEveryByteIsACharacter) {
  // With multi_byte off the lead flags are ignored, so the backslash after 0x83 separates and the
  // name part is "b".
  kiv::lead_byte_table().multi_byte = false;
  const char name[] = "a\x83\\b";
  EXPECT_STREQ(kiv::point_to_name(name), "b");
}

// --- File system ---

TEST(FileSystem, MakeFolderResults) {
  TempFolder dir;
  std::string a = dir.join("a");
  EXPECT_EQ(kiv::make_folder(a.c_str(), nullptr, 0), 0);
  EXPECT_TRUE(kiv::is_directory(kiv::get_attributes(a.c_str(), nullptr)));
  // make_folder returns 0 on creation, 1 when the folder exists and 2 when its parent is missing.
  EXPECT_EQ(kiv::make_folder(a.c_str(), nullptr, 0), 1);  // exists
  std::string deep = dir.join("missing\\child");
  EXPECT_EQ(kiv::make_folder(deep.c_str(), nullptr, 0), 2);  // parent missing
  EXPECT_TRUE(kiv::remove_directory(a.c_str(), nullptr));
  EXPECT_FALSE(kiv::file_exists(a.c_str(), nullptr));
}

TEST(FileSystem, MakePathCreatesParents) {
  TempFolder dir;
  // With true the last component is a file name, so only a\\b is made; the second call with false
  // makes "file" as a folder too.
  std::string p = dir.path() + "\\a\\b\\file";
  kiv::make_path(p.c_str(), nullptr, true);
  EXPECT_TRUE(kiv::is_directory(kiv::get_attributes((dir.path() + "\\a\\b").c_str(), nullptr)));
  EXPECT_FALSE(kiv::file_exists(p.c_str(), nullptr));
  kiv::make_path(p.c_str(), nullptr, false);
  EXPECT_TRUE(kiv::is_directory(kiv::get_attributes(p.c_str(), nullptr)));

  std::string q = dir.path() + "\\x\\y\\";  // ends in a separator: nothing after it
  kiv::make_path(q.c_str(), nullptr, false);
  EXPECT_TRUE(kiv::is_directory(kiv::get_attributes(q.c_str(), nullptr)));

  std::u16string w;
  // The wide path is made by widening each byte of the folder path, then adds a non-ASCII
  // component.
  for (char c : dir.path()) w += static_cast<char16_t>(c);
  w += u"\\w\u00e9\\v";
  kiv::make_path(nullptr, w.c_str(), false);
  EXPECT_TRUE(kiv::is_directory(kiv::get_attributes(nullptr, w.c_str())));
}

TEST(FileSystem, ScannerSkipsDotEntriesAndMatchesMasks) {
  TempFolder dir;
  dir.write_file("one.txt", "1");
  dir.write_file("two.TXT", "22");
  dir.write_file("three.bin", "333");
  std::string sub = dir.join("sub");
  kiv::make_folder(sub.c_str(), nullptr, 0);

  auto scan = [&](const std::string& mask) {
    std::set<std::string> names;
    kiv::DirScanner s;
    s.set_mask(dir.join(mask).c_str());
    kiv::FindData fd;
    while (s.next_entry(&fd)) {
      // Each entry name is the full path, beginning with the scanned folder, so only its name part
      // is collected.
      EXPECT_EQ(std::string(fd.name).rfind(dir.path(), 0), 0u) << fd.name;
      names.insert(kiv::point_to_name(fd.name));
      if (std::string(kiv::point_to_name(fd.name)) == "three.bin") {
        EXPECT_EQ(fd.size, 3u);
        EXPECT_FALSE(fd.is_directory);
        EXPECT_TRUE(fd.mtime.is_set());
      }
      if (std::string(kiv::point_to_name(fd.name)) == "sub") {
        EXPECT_TRUE(fd.is_directory);
      }
      EXPECT_EQ(fd.wide_name[0], 0);  // plain ASCII names carry no wide twin
    }
    return names;
  };
  EXPECT_EQ(scan("*"), (std::set<std::string>{"one.txt", "two.TXT", "three.bin", "sub"}));
  // Masks match without regard to case, since "*.txt" finds two.TXT.
  EXPECT_EQ(scan("*.txt"), (std::set<std::string>{"one.txt", "two.TXT"}));
  EXPECT_EQ(scan("t*"), (std::set<std::string>{"two.TXT", "three.bin"}));

  kiv::DirScanner empty;
  kiv::FindData fd;
  EXPECT_FALSE(empty.next_entry(&fd));
  // find_one gives false for a mask with wildcards as well as for a missing name.
  EXPECT_FALSE(kiv::DirScanner::find_one(dir.join("*.txt").c_str(), nullptr, &fd));
  EXPECT_FALSE(kiv::DirScanner::find_one(dir.join("none").c_str(), nullptr, &fd));
  ASSERT_TRUE(kiv::DirScanner::find_one(dir.join("three.bin").c_str(), nullptr, &fd));
  EXPECT_EQ(fd.size, 3u);
  EXPECT_STREQ(fd.name, dir.join("three.bin").c_str());

  // A folder that cannot be read is told apart from one without a match.
  kiv::DirScanner s;
  // sub exists but is empty, so no entry and no failure; "gone" does not exist, so failed() turns
  // true; a mask with no match in a readable folder does not fail.
  s.set_mask(dir.join("sub/*").c_str());
  EXPECT_FALSE(s.next_entry(&fd));
  EXPECT_FALSE(s.failed());
  s.set_mask(dir.join("gone/*").c_str());
  EXPECT_FALSE(s.next_entry(&fd));
  EXPECT_TRUE(s.failed());
  s.set_mask(dir.join("*.none").c_str());
  EXPECT_FALSE(s.next_entry(&fd));
  EXPECT_FALSE(s.failed());
}

TEST(FileSystem, DeleteAndAttributes) {
  TempFolder dir;
  dir.write_file("f", "x");
  std::string f = dir.join("f");
  EXPECT_TRUE(kiv::file_exists(f.c_str(), nullptr));
  // A missing name gives kInvalidAttributes, which is_directory must not read as a folder.
  EXPECT_EQ(kiv::get_attributes(dir.join("nope").c_str(), nullptr), kiv::kInvalidAttributes);
  EXPECT_FALSE(kiv::is_directory(kiv::kInvalidAttributes));
  EXPECT_TRUE(kiv::delete_file(f.c_str(), nullptr));
  // Deleting a name that is already gone reports failure.
  EXPECT_FALSE(kiv::delete_file(f.c_str(), nullptr));
}

TEST(FileSystem, FolderTimes) {
  TempFolder dir;
  std::string sub = dir.join("timed");
  ASSERT_EQ(kiv::make_folder(sub.c_str(), nullptr, 0), 0);
  kiv::FileTime t;
  t.from_dos(0x4A210000 | (10 << 11));  // 2017-01-01 10:00:00
  kiv::set_dir_times(sub.c_str(), &t, nullptr, nullptr);
  kiv::FindData fd;
  ASSERT_TRUE(kiv::DirScanner::find_one(sub.c_str(), nullptr, &fd));
  EXPECT_TRUE(fd.is_directory);
  // The year, month, day and hour are printed on failure to show which field moved.
  EXPECT_TRUE(kiv::same_time(fd.mtime, t)) << fd.mtime.year << "-" << fd.mtime.month << "-"
                                           << fd.mtime.day << " " << fd.mtime.hour;
}

TEST(FileSystem, FullPathOfARelativeName) {
  char cwd[kiv::kPathSize];
  ASSERT_TRUE(kiv::get_current_folder(cwd, sizeof cwd));
  char full[kiv::kPathSize];
  // A relative name is prefixed with the current folder, which the test checks through
  // get_current_folder.
  kiv::full_path("some-name.txt", full);
  EXPECT_EQ(std::string(full).rfind(cwd, 0), 0u) << full;
  EXPECT_STREQ(kiv::point_to_name(full), "some-name.txt");
}

}  // namespace
