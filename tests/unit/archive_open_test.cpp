// Opening archives: the signature at the start or inside a module file, the bounds of the
// search, the main header check, the archive flags, the comment pre-scan, the comment itself
// and the checks of sub-block data.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "archive/archive_reader.h"
#include "archive/comment_reader.h"
#include "archive/subblock_data.h"
#include "pack/archive_writer.h"
#include "platform/error_state.h"
#include "crypt/crc32.h"
#include "support/archive_test_util.h"
#include "support/bit_writer.h"
#include "support/fake_frontend.h"

using namespace kiv_test;
using kiv::ArchiveReader;
using testing::ElementsAre;

namespace {

// Each test writes archives into its own temporary folder and reads messages through the fake
// front end; code() reads the shared error state and errors() the captured error lines, so tests
// reset both between cases.
class OpenTest : public testing::Test {
 protected:
  // Writes bytes as name inside the test folder and returns the path; tests that open several
  // archives pass distinct names.
  std::string file(const Bytes& bytes, const std::string& name = "a.kiv") {
    return write_file(dir, name, bytes);
  }
  // Signature, main header, one stored file "x.txt" holding "hi", then the end block: the smallest
  // archive the tests open.
  static Bytes simple_archive() {
    return cat({signature_bytes(), main_block(), stored_file("x.txt", {'h', 'i'}), end_block()});
  }
  // Builds the archive through ArchiveWriter with the comment first and one file after it; when
  // write_archive yields no volume, empty bytes are returned.
  static Bytes comment_archive(const std::string& text, bool utf16 = false) {
    auto v = write_archive([&](kiv::ArchiveWriter& w) {
      return w.add_comment(text.data(), text.size(), utf16) &&
             w.add_file(narrow_name("f"), *std::make_unique<kiv::MemoryDataSource>("x", 1), 1, {});
    });
    return v.empty() ? Bytes{} : v[0];
  }
  int code() const { return kiv::error_state().result_code; }
  std::vector<std::string> errors() const { return scope.fe.error_lines(); }

  FakeFrontendScope scope;
  TempFolder dir;
};

TEST_F(OpenTest, SignatureAtTheStart) {
  ArchiveReader r;
  ASSERT_TRUE(r.open_archive(file(simple_archive()).c_str(), nullptr));
  EXPECT_EQ(r.sfx_offset, 0);
  // 7 signature bytes plus 13 main-header bytes: open_archive leaves the reader at the first
  // block.
  EXPECT_EQ(r.tell(), 7 + 13);  // at the first block after the main header
  ASSERT_GT(r.read_header(), 0);
  EXPECT_STREQ(r.file_header.name, "x.txt");
}

// 524272 is found and 524273 is not, so the pair pins the last offset the signature search
// accepts; 100864 and 600000 lie well inside and outside it.
TEST_F(OpenTest, SignatureSearchWindow) {
  struct Case {
    int64_t offset;
    bool found;
  } cases[] = {{100864, true}, {524272, true}, {524273, false}, {600000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    // The prefix is all 'M' bytes, so nothing in it can be taken for a signature.
    Bytes module(static_cast<size_t>(c.offset), 'M');
    ArchiveReader r;
    ASSERT_TRUE(r.open(file(cat({module, simple_archive()})).c_str(), nullptr));
    // open then identify(false), not open_archive, so a miss returns false without the format
    // message, as the check of errors() at the end needs.
    EXPECT_EQ(r.identify(false), c.found);
    if (c.found) {
      EXPECT_EQ(r.sfx_offset, c.offset);
      ASSERT_GT(r.read_header(), 0);
      EXPECT_STREQ(r.file_header.name, "x.txt");
    }
  }
  EXPECT_TRUE(errors().empty());
}

TEST_F(OpenTest, SeventhByteMustBeZero) {
  // The look-alike differs from a real signature in its seventh byte, which is 0x01 instead of 0.
  Bytes fake = {'K', 'i', 'v', '!', 0x1A, 0x07, 0x01};
  // Only the look-alike: no archive. With a real signature later, that one is taken.
  ArchiveReader r1;
  ASSERT_TRUE(r1.open(file(cat({Bytes(50, 'M'), fake, Bytes(40, 0)})).c_str(), nullptr));
  EXPECT_FALSE(r1.identify(false));
  ArchiveReader r2;
  ASSERT_TRUE(r2.open(file(cat({Bytes(50, 'M'), fake, simple_archive()}), "b.kiv").c_str(), nullptr));
  EXPECT_TRUE(r2.identify(false));
  // 57 is the 50 module bytes plus the 7 look-alike bytes: the real signature right after it.
  EXPECT_EQ(r2.sfx_offset, 57);
  // At offset 0 the same look-alike starts the search instead of matching.
  ArchiveReader r3;
  ASSERT_TRUE(r3.open(file(cat({fake, simple_archive()}), "c.kiv").c_str(), nullptr));
  EXPECT_TRUE(r3.identify(false));
  // The real signature follows the 7-byte look-alike, so it is found at offset 7.
  EXPECT_EQ(r3.sfx_offset, 7);
}

TEST_F(OpenTest, NotAnArchive) {
  ArchiveReader shortfile;
  // Three bytes cannot hold a signature; identify returns false and reports nothing.
  ASSERT_TRUE(shortfile.open(file({'K', 'i', 'v'}).c_str(), nullptr));
  EXPECT_FALSE(shortfile.identify(false));
  EXPECT_TRUE(errors().empty());

  ArchiveReader r;
  // open_archive reports the format message, leaves the reader closed and the result code at 0.
  EXPECT_FALSE(r.open_archive(file(Bytes(1000, 'x'), "n.kiv").c_str(), nullptr));
  EXPECT_FALSE(r.is_open());
  EXPECT_THAT(errors(), ElementsAre("The archive is either in unknown format or damaged"));
  EXPECT_EQ(code(), 0);

  scope.fe.lines.clear();
  ArchiveReader missing;
  // The text after "Cannot open " depends on the path, so only the prefix and the single line are
  // checked.
  EXPECT_FALSE(missing.open_archive(dir.join("missing.kiv").c_str(), nullptr));
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_THAT(errors()[0], testing::StartsWith("Cannot open "));
}

TEST_F(OpenTest, DamagedMainHeader) {
  Bytes a = simple_archive();
  // The main header starts right after the 7-byte signature, so a[7] is its first byte.
  a[7] ^= 0x55;  // the main header's stored CRC
  ArchiveReader strict;
  // open_archive reports the corrupt header and then the format message, and fails.
  EXPECT_FALSE(strict.open_archive(file(a).c_str(), nullptr));
  EXPECT_THAT(errors(), ElementsAre("The archive header is corrupt",
                                    "The archive is either in unknown format or damaged"));
  scope.fe.lines.clear();
  ArchiveReader tolerant;
  ASSERT_TRUE(tolerant.open(file(a).c_str(), nullptr));
  // identify(true) reports the corrupt header only and keeps going, so the file block after it can
  // still be read.
  EXPECT_TRUE(tolerant.identify(true));
  EXPECT_THAT(errors(), ElementsAre("The archive header is corrupt"));
  ASSERT_GT(tolerant.read_header(), 0);
  EXPECT_STREQ(tolerant.file_header.name, "x.txt");
}

TEST_F(OpenTest, MainHeaderThatCannotBeRead) {
  // A signature with nothing after it, or with a main header of size 6.
  ArchiveReader r1;
  ASSERT_TRUE(r1.open(file(signature_bytes()).c_str(), nullptr));
  EXPECT_FALSE(r1.identify(true));
  ArchiveReader r2;
  // A main header claiming 6 bytes, below the 7-byte base header, cannot be read and sets result
  // code 3.
  ASSERT_TRUE(r2.open(file(cat({signature_bytes(), raw_header(0x73, 0, {}, 6)}), "b.kiv").c_str(), nullptr));
  EXPECT_FALSE(r2.identify(true));
  EXPECT_EQ(code(), 3);
}

TEST_F(OpenTest, ArchiveFlagsAndEncryptionVersion) {
  // The main header body is two bytes, four bytes and the encryption version byte; the three flag
  // bits make the archive a volume and solid with no comment flag.
  auto with_version = [](uint8_t v) {
    Bytes body;
    put16(body, 0);
    put32(body, 0);
    put8(body, v);
    return cat({signature_bytes(), raw_header(0x73, 0x200 | 0x01 | 0x08, body), end_block()});
  };
  ArchiveReader r36;
  ASSERT_TRUE(r36.open_archive(file(with_version(36)).c_str(), nullptr));
  EXPECT_EQ(r36.main_header.encrypt_version, 36);
  EXPECT_TRUE(r36.is_volume);
  EXPECT_TRUE(r36.is_solid);
  EXPECT_FALSE(r36.has_comment);
  EXPECT_EQ(code(), 0);
  ArchiveReader r37;
  // Version 37, one above the accepted 36, is refused with result code 1 and the format message.
  EXPECT_FALSE(r37.open_archive(file(with_version(37), "b.kiv").c_str(), nullptr));
  EXPECT_EQ(code(), 1);
  EXPECT_THAT(errors(), ElementsAre("The archive is either in unknown format or damaged"));
}

// EXPECT_EXIT runs the block in a child process: on 100 bytes of 'j' identify_or_fail must exit
// with code 2 and put the format message on stderr, where echo sends the front end's lines.
TEST(OpenDeathTest, IdentifyOrFailEndsTheProcess) {
  TempFolder dir("kiv-open-death");
  std::string path = write_file(dir, "junk.kiv", Bytes(100, 'j'));
  EXPECT_EXIT(
      {
        FakeFrontendScope scope;
        scope.fe.echo = true;
        ArchiveReader r;
        r.open(path.c_str(), nullptr);
        r.identify_or_fail(true);
      },
      testing::ExitedWithCode(2), "The archive is either in unknown format or damaged");
}

TEST_F(OpenTest, CommentPreScan) {
  ArchiveReader r;
  ASSERT_TRUE(r.open_archive(file(comment_archive("hello")).c_str(), nullptr));
  EXPECT_TRUE(r.has_comment);
  // has_comment comes from the pre-scan finding the comment block, not from the main header's
  // comment flag, which stays clear.
  EXPECT_FALSE(r.main_header.flags & 0x02);
  // The pre-scan puts the position back, so the first read still returns the comment sub-block,
  // type 0x7A.
  ASSERT_GT(r.read_header(), 0);  // still the first block after the main header
  EXPECT_EQ(r.current_type, 0x7A);

  // A comment after the first file is not seen.
  auto late = write_archive([](kiv::ArchiveWriter& w) {
    kiv::MemoryDataSource d("x", 1);
    return w.add_file(narrow_name("f"), d, 1, {}) && w.add_comment("late", 4, false);
  });
  ArchiveReader r2;
  ASSERT_TRUE(r2.open_archive(file(late[0], "late.kiv").c_str(), nullptr));
  EXPECT_FALSE(r2.has_comment);
  kiv::ByteArray text;
  EXPECT_FALSE(kiv::read_comment(r2, text));
}

TEST_F(OpenTest, ReadComment) {
  struct Case {
    const char* what;
    std::string stored;
    bool utf16;
    std::string expected;  // empty: no comment
  } cases[] = {
      {"narrow", "Setup=setup.exe\r\nSilent=1", false, "Setup=setup.exe\r\nSilent=1"},
      {"UTF-16 of six ASCII characters", std::string("a\0b\0c\0d\0e\0f\0", 12), true, "abcdef"},
      {"UTF-16 of odd length", std::string("a\0b\0c", 5), true, "ab"},
      {"UTF-16 stops at a zero unit", std::string("a\0\0\0b\0", 6), true, "a"},
      {"UTF-16 outside ASCII", std::string("\xe9\0", 2), true, "\xe9"},
      {"empty", "", false, ""},
  };
  // UTF-16 comments are read as low-byte-first units: 5 bytes give two units and a dropped odd
  // byte, a zero unit ends the text, and unit 0x00E9 becomes the single byte 0xE9.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveReader r;
    ASSERT_TRUE(r.open_archive(file(comment_archive(c.stored, c.utf16)).c_str(), nullptr));
    int64_t at = r.tell();
    kiv::ByteArray text;
    // read_comment returns true only when some text results; an empty stored comment counts as
    // none.
    EXPECT_EQ(kiv::read_comment(r, text), !c.expected.empty());
    EXPECT_EQ(std::string(text.begin(), text.end()), c.expected);
    // Reading the comment must leave the reader at the position it had before, ready for the next
    // header.
    EXPECT_EQ(r.tell(), at);
  }
  EXPECT_TRUE(errors().empty());
}

TEST_F(OpenTest, OldStyleCommentGivesNoText) {
  const char note[] = "old comment";
  kiv::ArchiveOptions o;
  // The old-style comment goes in through ArchiveOptions rather than add_comment; it sets
  // has_comment but read_comment gives no text for it.
  o.old_comment = reinterpret_cast<const uint8_t*>(note);
  o.old_comment_size = sizeof note - 1;
  auto v = write_archive([](kiv::ArchiveWriter& w) {
    kiv::MemoryDataSource d("abc", 3);
    return w.add_file(narrow_name("f"), d, 3, {});
  }, o);
  ArchiveReader r;
  ASSERT_TRUE(r.open_archive(file(v[0]).c_str(), nullptr));
  EXPECT_TRUE(r.has_comment);
  kiv::ByteArray text;
  EXPECT_FALSE(kiv::read_comment(r, text));
  EXPECT_TRUE(text.empty());
  ASSERT_GT(r.read_header(), 0);  // the main header's size passes over the comment block
  EXPECT_STREQ(r.file_header.name, "f");
  EXPECT_TRUE(errors().empty());
}

// Sub-block data checks: header CRC, method and version, password, data CRC.
TEST_F(OpenTest, SubBlockDataChecks) {
  // Builds a CMT sub-block with two data bytes "ok" and the given method, version and data CRC;
  // flag 0x400 appends 8 salt bytes. The method is an ASCII digit.
  auto cmt = [](uint8_t method, uint8_t version, uint32_t crc, uint16_t flags = 0) {
    Bytes body = entry_fields(2, 2, 2, crc, 0, version, method, 3, 0);
    put_text(body, "CMT");
    if (flags & 0x400) body.insert(body.end(), 8, 0x11);
    return cat({signature_bytes(), main_block(), raw_header(0x7A, flags, body), {'o', 'k'},
                stored_file("f", {1}), end_block()});
  };
  const uint32_t good = 0x79DCDD47;  // CRC-32 of "ok" (outside value, zlib)
  struct Case {
    const char* what;
    Bytes archive;
    int code;
  } cases[] = {
      {"method outside 0 to 5", cmt('6', 29, good), 0},
      {"version above 36", cmt('0', 37, good), 0},
      {"encrypted without password", cmt('0', 29, good, 0x04 | 0x400), 0},
      {"data CRC wrong", cmt('0', 29, good ^ 1), 3},
      {"packed method without decoder output", cmt('3', 20, good), 3},
  };
  // The first three cases are refused quietly with code 0; a wrong data CRC and packed data that
  // does not decode to "ok" both raise code 3.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kiv::reset_error_state();
    ArchiveReader r;
    ASSERT_TRUE(r.open_archive(file(c.archive).c_str(), nullptr));
    EXPECT_TRUE(r.has_comment);
    kiv::ByteArray text;
    EXPECT_FALSE(kiv::read_comment(r, text));
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(code(), c.code);
  }
  EXPECT_TRUE(errors().empty());  // identifiers 1135 to 1137 have no text
  // No password is asked for, even for the block with the encrypted flag.
  EXPECT_TRUE(scope.fe.password_prompts.empty());

  ArchiveReader ok;
  // The same block with method '0', version 29 and the right CRC yields "ok", so the cases above
  // fail only on what they change.
  ASSERT_TRUE(ok.open_archive(file(cmt('0', 29, good), "ok.kiv").c_str(), nullptr));
  kiv::ByteArray text;
  EXPECT_TRUE(kiv::read_comment(ok, text));
  EXPECT_EQ(std::string(text.begin(), text.end()), "ok");
}

TEST_F(OpenTest, SubBlockHeaderCrcWrong) {
  Bytes body = entry_fields(2, 2, 2, 0x79DCDD47, 0, 29, '0', 3, 0);
  put_text(body, "ACL");
  Bytes sub = raw_header(0x7A, 0, body);
  sub[0] ^= 1;
  ArchiveReader r;
  ASSERT_TRUE(r.open(file(cat({signature_bytes(), main_block(), sub, {'o', 'k'}, end_block()})).c_str(),
                     nullptr));
  ASSERT_TRUE(r.identify(false));
  kiv::reset_error_state();
  scope.fe.lines.clear();
  ASSERT_GT(r.read_header(), 0);
  EXPECT_EQ(code(), 1);  // the header is reported and still used
  kiv::ByteArray data;
  EXPECT_FALSE(kiv::read_subblock_data(r, &data, nullptr));
  EXPECT_EQ(code(), 3);
  EXPECT_THAT(errors(), ElementsAre("The file \"ACL- ???\" header is corrupt"));
}

}  // namespace

// The size a sub-block claims for its data is measured against the bytes that hold it
// before memory is taken: a 60-byte archive cannot ask for gigabytes.
TEST_F(OpenTest, ClaimedSubBlockSizeBeyondWhatTheArchiveHoldsIsACorruptHeader) {
  // sub places the given bytes after the header, so the packed size matches the data present; cmt
  // claims any packed and unpacked sizes over only two data bytes.
  auto sub = [](const Bytes& data, uint32_t unpacked, uint8_t method, const char* name) {
    Bytes body = entry_fields(static_cast<uint32_t>(data.size()), unpacked, 2, 0x79DCDD47, 0, 29,
                              method, 3, 0);
    put_text(body, name);
    return cat({signature_bytes(), main_block(), raw_header(0x7A, 0, body), data, end_block()});
  };
  auto cmt = [](uint32_t packed, uint32_t unpacked, uint8_t method, const char* name) {
    Bytes body = entry_fields(packed, unpacked, 2, 0x79DCDD47, 0, 29, method, 3, 0);
    put_text(body, name);
    return cat({signature_bytes(), main_block(), raw_header(0x7A, 0, body), {'o', 'k'},
                end_block()});
  };
  struct Case {
    const char* what;
    Bytes archive;
    const char* name;
  } cases[] = {
      {"stored, larger than its data", cmt(2, 0xFFFFFFF0, '0', "CMT"), "CMT"},
      {"packed, beyond any expansion", cmt(2, 0xFFFFFFF0, '3', "CMT"), "CMT"},
      {"packed data longer than the file", cmt(0x7FFFFFFF, 16, '3', "CMT"), "CMT"},
      {"security descriptor", cmt(2, 0xFFFFFFF0, '0', "ACL"), "ACL"},
      // 4 KB of packed data could unfold to 64 MB, but no security descriptor exceeds 64 KB
      // and no comment 16 MB.
      {"security descriptor beyond 64 KB", sub(Bytes(4096, 'x'), 0x10001, '3', "ACL"), "ACL"},
      {"comment beyond 16 MB", sub(Bytes(4096, 'x'), (16u << 20) + 1, '3', "CMT"), "CMT"},
  };
  // Every case must fail in read_subblock_data with code 3 before memory is reserved; only a CMT
  // block produces a message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kiv::reset_error_state();
    scope.fe.lines.clear();
    ArchiveReader r;
    ASSERT_TRUE(r.open(file(c.archive).c_str(), nullptr));
    ASSERT_TRUE(r.identify(false));
    ASSERT_GT(r.find_sub_block(c.name), 0);
    kiv::ByteArray data;
    EXPECT_FALSE(kiv::read_subblock_data(r, &data, nullptr));
    // Capacity 0 shows nothing was reserved for the claimed size.
    EXPECT_EQ(data.capacity(), 0u);
    EXPECT_EQ(code(), 3);
    if (std::string(c.name) == "CMT")
      EXPECT_THAT(errors(), testing::Contains("The archive comment header is corrupt"));
    else
      EXPECT_TRUE(errors().empty());  // identifier 1135 has no text
  }
}

// Memory for sub-block data follows the data as it decodes, not the size the header claims.
TEST_F(OpenTest, SubBlockBufferGrowsWithItsData) {
  // The packed stream is written bit by bit: table header, code lengths, the two literals, the end
  // symbol and two closing bits.
  kiv::test::BitWriter w;
  w.put(0, 2);  // LZ tables: every main symbol in 9 bits as its number
  for (int i = 0; i < 20; i++) w.put(5, 4);
  // 404 lengths of 5 bits each: 299 of 9, 60 of 6 and the last 45 of 5, since 299 + 60 + 45 = 404.
  for (int i = 0; i < 404; i++) w.put(i < 299 ? 9 : i < 359 ? 6 : 5, 5);
  // 'o' and 'k' go out as 9-bit symbols equal to their byte values, followed by symbol 256.
  for (char c : std::string("ok")) w.put(static_cast<uint8_t>(c), 9);
  w.put(256, 9);
  w.put(0, 2);
  Bytes packed = w.finish(8);
  // 100000 claimed bytes against the 2 that actually decode, while still small enough to pass the
  // size check shown in the test above.
  const uint32_t claimed = 100000;  // within what the packed bytes could unfold to
  Bytes body = entry_fields(static_cast<uint32_t>(packed.size()), claimed, 2, kiv::crc32("ok", 2),
                            0, 29, '3', 3, 0);
  put_text(body, "CMT");
  Bytes archive =
      cat({signature_bytes(), main_block(), raw_header(0x7A, 0, body), packed, end_block()});
  ArchiveReader r;
  ASSERT_TRUE(r.open(file(archive).c_str(), nullptr));
  ASSERT_TRUE(r.identify(false));
  ASSERT_GT(r.find_sub_block("CMT"), 0);
  kiv::ByteArray data;
  ASSERT_TRUE(kiv::read_subblock_data(r, &data, nullptr));
  EXPECT_EQ(std::string(data.begin(), data.end()), "ok");
  // Capacity below 1024 although 100000 bytes were claimed: the buffer grew with the two decoded
  // bytes, not the header's size.
  EXPECT_LT(data.capacity(), 1024u);
}
