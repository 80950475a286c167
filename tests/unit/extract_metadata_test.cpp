// Metadata of extracted entries: attributes of foreign hosts, modification times of files and
// folders (also read-only ones), the bounds check of security descriptors, and the ACL and STM
// sub-blocks (applied on the NT family only; a stream name never leads out of the entry).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extract/metadata.h"
#include "extract/security_descriptor.h"
#include "extract_fixture.h"
#include "platform/paths.h"

namespace kiv_test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TEST(NormalizeAttributes, ForeignHostsGetAPlainFileOrFolder) {
  struct Case {
    uint8_t host;
    uint16_t flags;
    uint32_t stored, expected;
  } cases[] = {
      {0, 0, 0x27, 0x27},      {1, 0xE0, 0x11, 0x11},     {2, 0, 0x01, 0x01},
      {3, 0, 0100755, 0x20},   {3, 0xE0, 040755, 0x10},   {5, 0x60, 0x10, 0x20},
      {4, 0xE0, 0, 0x10},
  };
  for (const Case& c : cases) {
    kiv::FileHeader h;
    h.host_os = c.host;
    h.flags = c.flags;
    h.attributes = c.stored;
    kiv::normalize_attributes(h);
    EXPECT_EQ(h.attributes, c.expected) << int(c.host) << " " << c.flags;
  }
}

using ExtractMetadata = ExtractTest;

kiv::FileTime time_of(const std::string& path) {
  kiv::FindData fd;
  EXPECT_TRUE(kiv::DirScanner::find_one(path.c_str(), nullptr, &fd)) << path;
  return fd.mtime;
}

kiv::FileTime from_dos(uint32_t t) {
  kiv::FileTime f;
  f.from_dos(t);
  return f;
}

TEST_F(ExtractMetadata, ModificationTimesOfFilesAndFolders) {
  ArchiveBuilder b;
  b.file({.name = "a.txt", .data = "a", .mtime = kTime2});
  b.file({.name = "ro.txt", .data = "read only", .attributes = 0x21, .mtime = kTime1});
  b.file({.name = "unix.txt", .data = "u", .host_os = 3, .attributes = 0100444});
  b.file({.name = "folder", .mtime = kTime2, .directory = true});
  b.end();
  EXPECT_EQ(extract(b), 0);
  EXPECT_TRUE(kiv::same_time(time_of(out_path("a.txt")), from_dos(kTime2)));
  EXPECT_TRUE(kiv::same_time(time_of(out_path("ro.txt")), from_dos(kTime1)));
  EXPECT_TRUE(kiv::same_time(time_of(out_path("folder")), from_dos(kTime2)));
  uint32_t ro = kiv::get_attributes(out_path("ro.txt").c_str(), nullptr);
  EXPECT_TRUE(ro & kiv::kAttrReadOnly);
  // A Unix entry's mode is not taken as DOS attributes: a plain, writable file.
  uint32_t unix_attr = kiv::get_attributes(out_path("unix.txt").c_str(), nullptr);
  EXPECT_FALSE(unix_attr & kiv::kAttrReadOnly);
  EXPECT_TRUE(unix_attr & kiv::kAttrArchive);
  EXPECT_TRUE(kiv::is_directory(kiv::get_attributes(out_path("folder").c_str(), nullptr)));
}

// A self-relative descriptor: owner and group S-1-5-32-544, a DACL with one allow ACE for
// S-1-1-0 (everyone).
Bytes sample_descriptor() {
  Bytes sid_admins = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};  // 16 bytes
  Bytes sid_everyone = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};               // 12 bytes
  Bytes ace = {0, 0, 20, 0, 0xFF, 0x01, 0x1F, 0x00};  // ACCESS_ALLOWED, size 20, mask
  ace.insert(ace.end(), sid_everyone.begin(), sid_everyone.end());
  Bytes acl = {2, 0, 28, 0, 1, 0, 0, 0};  // revision 2, size 28, one ACE
  acl.insert(acl.end(), ace.begin(), ace.end());
  Bytes sd = {1, 0, 0x04, 0x80};  // revision 1, control: DACL present, self-relative
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; i++) sd.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(20);       // owner
  put32(36);       // group
  put32(0);        // no SACL
  put32(52);       // DACL
  sd.insert(sd.end(), sid_admins.begin(), sid_admins.end());
  sd.insert(sd.end(), sid_admins.begin(), sid_admins.end());
  sd.insert(sd.end(), acl.begin(), acl.end());
  return sd;  // 80 bytes
}

TEST(DescriptorFits, EveryPartMustLieInsideTheBuffer) {
  Bytes good = sample_descriptor();
  ASSERT_EQ(good.size(), 80u);
  EXPECT_TRUE(kiv::descriptor_fits(good.data(), good.size()));
  EXPECT_FALSE(kiv::descriptor_fits(good.data(), 79));  // the ACL runs past the end
  EXPECT_FALSE(kiv::descriptor_fits(good.data(), 19));
  EXPECT_FALSE(kiv::descriptor_fits(nullptr, 0));

  struct Mutation {
    size_t at;
    uint8_t value;
  } bad[] = {
      {0, 2},      // revision
      {3, 0x00},   // not self-relative
      {4, 200},    // owner offset beyond the end
      {4, 10},     // owner offset inside the header
      {9, 1},      // group offset far beyond the end
      {21, 40},    // owner SID with 40 sub-authorities
      {37, 15},    // group SID with 15 sub-authorities: runs into the end
      {54, 60},    // ACL size beyond the end
      {54, 4},     // ACL size below its header
      {56, 2},     // two ACEs, only one fits
      {62, 200},   // ACE size beyond the ACL
      {62, 2},     // ACE size below its header
  };
  for (const Mutation& m : bad) {
    Bytes sd = good;
    sd[m.at] = m.value;
    EXPECT_FALSE(kiv::descriptor_fits(sd.data(), sd.size())) << m.at << "=" << int(m.value);
  }
  // Owner and group pointing to the same SID would make the system's own length sum larger
  // than the buffer.
  Bytes shared = good;
  shared.resize(64);
  shared[8] = 20;     // group at the owner's SID
  shared[16] = 36;    // DACL right after it
  for (size_t i = 0; i < 28; i++) shared[36 + i] = good[52 + i];
  EXPECT_FALSE(kiv::descriptor_fits(shared.data(), shared.size()));
}

TEST_F(ExtractMetadata, SecurityAndStreamSubBlocksAreIgnoredOffTheNtFamily) {
  if (kiv::is_nt()) GTEST_SKIP() << "applied on this system";
  ArchiveBuilder b;
  b.file({.name = "a.txt", .data = "a"});
  b.sub_block("ACL", Bytes(5, 0));  // not even a descriptor
  b.sub_block("STM", to_bytes("stream data"), to_bytes(std::string(":s\0:$DATA\0", 10)));
  b.end();
  EXPECT_EQ(extract(b), 0);
  EXPECT_THAT(tree(), ElementsAre("out/", "out/a.txt", "test.kiv"));
  EXPECT_THAT(fe.error_lines(), IsEmpty());
}

Bytes utf16(const std::u16string& s) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  return b;
}

TEST_F(ExtractMetadata, AStreamNameWithAPathIsRefused) {
  if (!kiv::is_nt()) GTEST_SKIP() << "streams exist on the NT family only";
  ArchiveBuilder b;
  b.file({.name = "a.txt", .data = "a"});
  b.sub_block("STM", to_bytes("evil"), utf16(u":x\\..\\..\\..\\evil.txt"));
  b.sub_block("STM", to_bytes("evil"), utf16(u"\\..\\evil2.txt"));
  b.end();
  EXPECT_EQ(extract(b), 3);
  EXPECT_THAT(tree(), ElementsAre("out/", "out/a.txt", "test.kiv"));
}

TEST_F(ExtractMetadata, ADamagedDescriptorIsNotApplied) {
  if (!kiv::is_nt()) GTEST_SKIP() << "descriptors exist on the NT family only";
  Bytes sd = sample_descriptor();
  sd[54] = 200;  // the DACL claims more bytes than there are
  ArchiveBuilder b;
  b.file({.name = "a.txt", .data = "a"});
  b.sub_block("ACL", sd);
  b.end();
  EXPECT_EQ(extract(b), 1);
  EXPECT_EQ(read_out("a.txt"), "a");
  EXPECT_THAT(fe.error_lines(), IsEmpty());  // message 996 has no text
}

}  // namespace
}  // namespace kiv_test
