// The Win32 backend against the real system (run under Wine): files through DiskFile with
// A and W names, the delete-on-abort rule, attributes, folders, times through the system's
// conversions, code page conversions and CompareStringA-based comparisons.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/disk_file.h"
#include "platform/encoding.h"
#include "platform/error_state.h"
#include "platform/file_time.h"
#include "platform/paths.h"
#include "support/fake_frontend.h"
#include "support/temp_folder.h"

using kiv::DiskFile;
using kiv_test::FakeFrontendScope;
using kiv_test::TempFolder;
using testing::HasSubstr;

namespace {

// Copies each byte into one char16_t without decoding, which keeps only ASCII bytes as the same
// characters; the wide names below add their non-ASCII parts as UTF-16 literals.
std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// is_nt is compared as a number, so any value of 5 or more passes.
TEST(Win32System, IsOfTheNtFamily) { EXPECT_GE(kiv::is_nt(), 5); }

TEST(Win32DiskFile, CreateWriteReadSeekRemoveWithWideNames) {
  FakeFrontendScope scope;
  TempFolder dir;
  // The name holds é and 中, so create gets only the wide name and the narrow one is nullptr.
  std::u16string name = widen(dir.path()) + u"\\caf\u00e9 \u4e2d.bin";
  DiskFile f;
  ASSERT_TRUE(f.create(nullptr, name.c_str()));
  EXPECT_EQ(kiv::wcompare(f.wide_name, name.c_str()), 0);
  // 70000 bytes of 'q' plus "end" give 70003, and after writing, both the length and the position
  // sit at that end.
  std::string big(70000, 'q');
  f.write(big.data(), big.size());
  f.write("end", 3);
  EXPECT_EQ(f.file_length(), 70003);
  EXPECT_EQ(f.tell(), 70003);
  // Seeking -3 from the end lands on 70000, so a read of up to 8 bytes returns only the 3 left;
  // buf was zeroed, so those 3 form a C string, and a further read at the end gives 0.
  ASSERT_TRUE(f.seek(-3, kiv::kSeekEnd));
  char buf[8] = {};
  EXPECT_EQ(f.read(buf, 8), 3);
  EXPECT_STREQ(buf, "end");
  EXPECT_EQ(f.read(buf, 8), 0);
  EXPECT_FALSE(f.is_device());
  ASSERT_TRUE(f.close());

  // Checks with the system directly; the cast works because char16_t and wchar_t both hold 16-bit
  // UTF-16 units on Windows.
  DWORD attr = GetFileAttributesW(reinterpret_cast<LPCWSTR>(name.c_str()));
  EXPECT_NE(attr, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(kiv::file_exists(nullptr, name.c_str()));

  DiskFile g;
  // true opens for writing, so set_length can cut the file to 10 bytes; remove then deletes the
  // file.
  ASSERT_TRUE(g.open(nullptr, name.c_str(), true));
  g.set_length(10);
  EXPECT_EQ(g.file_length(), 10);
  EXPECT_TRUE(g.remove());
  EXPECT_FALSE(kiv::file_exists(nullptr, name.c_str()));
}

TEST(Win32DiskFile, SharingFollowsTheOpenModes) {
  TempFolder dir;
  std::string name = dir.join("shared.bin");
  DiskFile writer;
  ASSERT_TRUE(writer.create(name.c_str(), nullptr));
  // The creator writes and shares reading only: a reader must let others write to get in,
  // and a second writer never gets in.
  DiskFile reader;
  EXPECT_FALSE(reader.open(name.c_str(), nullptr, false, false));
  EXPECT_TRUE(reader.open(name.c_str(), nullptr, false, true));
  reader.close();
  reader.share_write = true;  // the field works like the argument
  EXPECT_TRUE(reader.open(name.c_str(), nullptr));
  reader.close();
  DiskFile second_writer;
  EXPECT_FALSE(second_writer.open(name.c_str(), nullptr, true));
  // Once the writer closes, its sharing no longer shuts out a second writer.
  writer.close();
  EXPECT_TRUE(second_writer.open(name.c_str(), nullptr, true));
}

TEST(Win32DiskFile, LargeOffsetsUseBothHalvesOfTheFilePointer) {
  TempFolder dir;
  DiskFile f;
  ASSERT_TRUE(f.create(dir.join("sparse.bin").c_str(), nullptr));
  const int64_t beyond = (int64_t{1} << 32) + 5;  // past 4 GiB; the file stays empty
  ASSERT_TRUE(f.seek(beyond, kiv::kSeekBegin));
  EXPECT_EQ(f.tell(), beyond);
  ASSERT_TRUE(f.seek(0xFFFFFFFFll, kiv::kSeekBegin));  // a low half of 0xFFFFFFFF is no error
  EXPECT_EQ(f.tell(), 0xFFFFFFFFll);
  // With reporting off, the failed seek to a negative position only returns false.
  f.report_errors = false;
  EXPECT_FALSE(f.seek(-1, kiv::kSeekBegin));
}

// The child process makes its DiskFiles on the heap and never deletes them, so no destructor runs;
// fatal_exit alone must delete the created file.
TEST(Win32DiskFileDeathTest, AbortDeletesCreatedFilesOnly) {
  TempFolder dir("kiv-win32-abort-test");
  dir.write_file("in.bin", "input");
  std::string out = dir.join("out.bin"), in = dir.join("in.bin");
  EXPECT_EXIT(
      {
        FakeFrontendScope scope;
        auto* o = new DiskFile;
        o->create(out.c_str(), nullptr);
        o->write("partial", 7);
        auto* i = new DiskFile;
        i->open(in.c_str(), nullptr);
        kiv::fatal_exit(9);
      },
      testing::ExitedWithCode(9), "");
  // Checked in the parent after the child exited: the created output is gone, the merely opened
  // input keeps its content.
  EXPECT_FALSE(dir.exists("out.bin"));
  EXPECT_EQ(dir.read_file("in.bin"), "input");
}

TEST(Win32DiskFile, DestroyedUnclosedOutputIsDeleted) {
  TempFolder dir;
  {
    // Destroyed at the end of this block without close, so the created file is removed.
    DiskFile f;
    ASSERT_TRUE(f.create(dir.join("tmp.bin").c_str(), nullptr));
  }
  EXPECT_FALSE(dir.exists("tmp.bin"));
}

TEST(Win32FileSystem, AttributesAndFolders) {
  TempFolder dir;
  dir.write_file("ro.txt", "r");
  std::string ro = dir.join("ro.txt");
  ASSERT_TRUE(kiv::set_attributes(ro.c_str(), nullptr, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  uint32_t attr = kiv::get_attributes(ro.c_str(), nullptr);
  EXPECT_TRUE(attr & FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(attr & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_FALSE(kiv::delete_file(ro.c_str(), nullptr));  // read-only files refuse deletion
  ASSERT_TRUE(kiv::clear_attributes(ro.c_str(), nullptr));
  EXPECT_TRUE(kiv::delete_file(ro.c_str(), nullptr));

  std::string deep = dir.path() + "\\a\\b\\c";
  // Results seen here: 2 while the parents a and b are missing, 1 for a folder that exists, 0 for
  // a folder just made.
  EXPECT_EQ(kiv::make_folder(deep.c_str(), nullptr, 0), 2);
  // With false, the last component c is made as a folder too.
  kiv::make_path(deep.c_str(), nullptr, false);
  EXPECT_TRUE(kiv::is_directory(kiv::get_attributes(deep.c_str(), nullptr)));
  EXPECT_EQ(kiv::make_folder(deep.c_str(), nullptr, 0), 1);

  std::u16string wdeep = widen(dir.path()) + u"\\\u00fcber\\\u4e2d\u6587\\f.txt";
  // With true, the last component f.txt is taken as a file name: only über and 中文 are made, and no
  // file.
  kiv::make_path(nullptr, wdeep.c_str(), true);
  std::u16string wfolder = widen(dir.path()) + u"\\\u00fcber\\\u4e2d\u6587";
  EXPECT_TRUE(kiv::is_directory(kiv::get_attributes(nullptr, wfolder.c_str())));
  EXPECT_FALSE(kiv::file_exists(nullptr, wdeep.c_str()));

  kiv::DirScanner scan;
  scan.set_mask((dir.path() + "\\*").c_str());
  kiv::FindData fd;
  int entries = 0;
  // next_entry passes over "." and "..", and ro.txt was deleted above, which leaves the two
  // entries counted.
  while (scan.next_entry(&fd)) {
    entries++;
    EXPECT_NE(std::string(kiv::point_to_name(fd.name)), ".");
    EXPECT_NE(std::string(kiv::point_to_name(fd.name)), "..");
  }
  EXPECT_EQ(entries, 2);  // a and the folder with the wide name

  kiv::DirScanner wscan;
  std::u16string wmask = widen(dir.path()) + u"\\\u00fcber\\*";
  // An empty narrow mask with a wide one; über holds only the 中文 folder, and point_to_name yields
  // the part after the last backslash.
  wscan.set_mask("", wmask.c_str());
  ASSERT_TRUE(wscan.next_entry(&fd));
  EXPECT_TRUE(fd.is_directory);
  EXPECT_EQ(std::u16string(kiv::point_to_name(fd.wide_name)), u"\u4e2d\u6587");
}

TEST(Win32FileSystem, ReadOnlyFolderGetsItsTimesAndKeepsTheAttribute) {
  TempFolder dir;
  std::string sub = dir.join("ro-folder");
  ASSERT_EQ(kiv::make_folder(sub.c_str(), nullptr, FILE_ATTRIBUTE_READONLY), 0);
  // The flag is recorded as it stuck, so the later check compares against this rather than against
  // true.
  bool read_only = (kiv::get_attributes(sub.c_str(), nullptr) & FILE_ATTRIBUTE_READONLY) != 0;
  kiv::FileTime t;
  t.from_dos((30u << 25) | (6u << 21) | (15u << 16) | (8u << 11) | (30u << 5));  // 2010-06-15 08:30
  kiv::set_dir_times(sub.c_str(), &t, &t, nullptr);
  kiv::FindData fd;
  // find_one reads back the single entry, so the times are checked as the system reports them.
  ASSERT_TRUE(kiv::DirScanner::find_one(sub.c_str(), nullptr, &fd));
  EXPECT_TRUE(kiv::same_time(fd.mtime, t));
  EXPECT_TRUE(kiv::same_time(fd.ctime, t));
  // Some systems (Wine among them) keep no read-only flag on folders at all.
  EXPECT_EQ((kiv::get_attributes(sub.c_str(), nullptr) & FILE_ATTRIBUTE_READONLY) != 0, read_only);
  kiv::clear_attributes(sub.c_str(), nullptr);
}

TEST(Win32FileTime, RoundTripsThroughTheSystemCalls) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // Joins the two 32-bit halves of the FILETIME into one 100-nanosecond count.
  uint64_t utc = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  kiv::FileTime t;
  t.from_system_time(utc);
  // Converting to the fields and back must give exactly the same count.
  EXPECT_EQ(t.to_system_time(), utc);
  EXPECT_EQ(t.to_u64(), utc);

  FILETIME local;
  FileTimeToLocalFileTime(&now, &local);
  SYSTEMTIME st;
  FileTimeToSystemTime(&local, &st);
  EXPECT_EQ(t.year, st.wYear);
  EXPECT_EQ(t.hour, st.wHour);
  EXPECT_EQ(t.weekday, st.wDayOfWeek);
  // fraction counts 100-nanosecond units, so dividing by 10000 gives milliseconds.
  EXPECT_EQ(t.fraction / 10000, st.wMilliseconds);

  kiv::FileTime dos;
  dos.from_dos(0x5A8E6C21);
  FILETIME ft_dos, ft_utc;
  // The high and low 16-bit words of the value passed to from_dos are the DOS date and time.
  DosDateTimeToFileTime(0x5A8E, 0x6C21, &ft_dos);  // local, like the archive's DOS time
  LocalFileTimeToFileTime(&ft_dos, &ft_utc);
  EXPECT_EQ(dos.to_system_time(),
            (static_cast<uint64_t>(ft_utc.dwHighDateTime) << 32) | ft_utc.dwLowDateTime);

  kiv::FileTime bad;
  bad.from_dos(0);  // month 0: no date
  EXPECT_EQ(bad.to_u64(), 0u);
}

TEST(Win32Encoding, ConversionsFollowTheSystemCodePages) {
  // The table must be built before lead_byte_table is read.
  kiv::init_lead_byte_table();
  // The expected bytes below hold only for these two code pages.
  if (GetACP() != 1252 || GetOEMCP() != 437) GTEST_SKIP() << "code pages " << GetACP();
  EXPECT_FALSE(kiv::lead_byte_table().multi_byte);
  char16_t w[8];
  EXPECT_TRUE(kiv::ansi_to_wide("\x80\xe9", w, 8));
  EXPECT_EQ(w[0], 0x20AC);
  EXPECT_EQ(w[1], 0x00E9);
  char n[8];
  EXPECT_TRUE(kiv::wide_to_ansi(u"\u20ac\u00e9", n, 8));
  EXPECT_STREQ(n, "\x80\xe9");
  // A 4-byte buffer holds 3 characters and the terminator, so the conversion reports false but
  // leaves "abc".
  EXPECT_FALSE(kiv::wide_to_ansi(u"abcdefgh", n, 4));
  EXPECT_STREQ(n, "abc");
  char a[8], o[8];
  kiv::oem_to_ansi("\x82\x9a", a);
  EXPECT_STREQ(a, "\xe9\xdc");
  kiv::ansi_to_oem(a, o);
  EXPECT_STREQ(o, "\x82\x9a");
  EXPECT_EQ(kiv::upper_ansi_char('\xe9'), '\xc9');
  EXPECT_EQ(kiv::upper_char('d'), 'D');
  // upper_char maps OEM bytes, so 0x82 becomes 0x90, unlike upper_ansi_char, which turns 0xE9 into
  // 0xC9.
  EXPECT_EQ(kiv::upper_char('\x82'), '\x90');
}

TEST(Win32Encoding, CompareStringBasedComparisons) {
  EXPECT_EQ(kiv::compare_nocase("exe", "EXE"), 0);
  EXPECT_EQ(kiv::compare_nocase("Setup.EXE", "setup.exe"), 0);
  EXPECT_LT(kiv::compare_nocase("abc", "abd"), 0);
  EXPECT_GT(kiv::compare_nocase("b", "A"), 0);
  // Only the first 6 characters are compared, "KivSFX" against "kivsfx", so the rest of the first
  // string is ignored.
  EXPECT_EQ(kiv::compare_nocase_n("KivSFX12", "kivsfx", 6), 0);
  // "Kiv" ends before 6 characters, so it differs from "kivsfx".
  EXPECT_NE(kiv::compare_nocase_n("Kiv", "kivsfx", 6), 0);
  EXPECT_TRUE(kiv::wildcard_match("*.TXT", "a.txt", false));
  EXPECT_TRUE(kiv::mask_matches_path("*", "dir\\file", false));
  // A name starting with __KIV_ is refused even by the mask "*".
  EXPECT_FALSE(kiv::mask_matches_path("*", "dir\\__KIV_x", false));
}

}  // namespace
