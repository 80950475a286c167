// The header reader over blocks laid out byte by byte from the block tables: names in both
// Unicode forms, sizes, times, the CRC rules, the other block types, and damaged headers,
// which are rejected with their message and code without reading past the header's bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "archive/archive_reader.h"
#include "archive/position_saver.h"
#include "crypt/crc32.h"
#include "platform/error_state.h"
#include "support/archive_test_util.h"
#include "support/fake_frontend.h"

using namespace kiv_test;
using kiv::ArchiveReader;
using testing::ElementsAre;

namespace {

constexpr uint32_t kDos = 0x5A8E6C21;  // 2025-04-14 13:33:02

class HeaderTest : public testing::Test {
 protected:
  // Opens signature + main header + blocks; the reader stands at the first block.
  std::unique_ptr<ArchiveReader> open(const Bytes& blocks, uint16_t main_flags = 0) {
    // A name of its own each time: an archive still open elsewhere cannot be rewritten on Windows.
    std::string name = "a";
    name += std::to_string(files_++);
    name += ".kiv";
    path = write_file(dir, name, cat({signature_bytes(), main_block(main_flags), blocks}));
    auto r = std::make_unique<ArchiveReader>();
    EXPECT_TRUE(r->open(path.c_str(), nullptr));
    EXPECT_TRUE(r->identify(false));
    // The comment pre-scan of identify reads the first block already; what it reported is
    // not what the tests look at.
    kiv::reset_error_state();
    scope.fe.lines.clear();
    return r;
  }
  // A file block with the given flags, name field and trailing header bytes.
  static Bytes file_block(uint16_t flags, const Bytes& name_field, const Bytes& after_name = {},
                          uint32_t unpacked = 0, Bytes data = {}) {
    Bytes body = entry_fields(static_cast<uint32_t>(data.size()), unpacked, 2, 0, kDos, 20, '0',
                              static_cast<uint16_t>(name_field.size()), 0x20);
    body.insert(body.end(), name_field.begin(), name_field.end());
    body.insert(body.end(), after_name.begin(), after_name.end());
    return cat({raw_header(0x74, flags, body), data});
  }
  int code() const { return kiv::error_state().result_code; }
  std::vector<std::string> errors() const { return scope.fe.error_lines(); }

  FakeFrontendScope scope;
  TempFolder dir;
  std::string path;
  int files_ = 0;
};

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST_F(HeaderTest, CompactUnicodeExample) {
  // abc, a zero byte, then high byte 0, flag byte 0 (code 0), 0x41: the wide name is "A".
  auto r = open(file_block(0x200, {'a', 'b', 'c', 0, 0x00, 0x00, 0x41}));
  ASSERT_GT(r->read_header(), 0);
  EXPECT_STREQ(r->file_header.name, "abc");
  EXPECT_EQ(std::u16string(r->file_header.wide_name), u"A");
  EXPECT_TRUE(r->file_header.flags & 0x200);
}

TEST_F(HeaderTest, CompactUnicodeAllFourCodes) {
  // High byte 0x04; flags 00 01 10 11: a literal, a unit on the high byte, a full unit, and
  // a corrected run of two units over the OEM bytes at positions 3 and 4 ('d', 'e').
  Bytes field = cat({text("abcdef"), {0}, {0x04, 0x1B, 0x61, 0x10, 0x34, 0x12, 0x80, 0x01}});
  auto r = open(file_block(0x200, field));
  ASSERT_GT(r->read_header(), 0);
  EXPECT_EQ(std::u16string(r->file_header.wide_name),
            (std::u16string{0x61, 0x0410, 0x1234, 0x0465, 0x0466}));
  EXPECT_STREQ(r->file_header.name, "abcdef");
}

TEST_F(HeaderTest, CompactPlainRunAndEmptyResultClearsFlag) {
  // Code 3 with length byte 1: three units copied from the OEM name.
  auto r = open(cat({file_block(0x200, cat({text("xyz"), {0}, {0x00, 0xC0, 0x01}})),
                     file_block(0x200, cat({text("q"), {0}, {0x00}}))}));
  ASSERT_GT(r->read_header(), 0);
  EXPECT_EQ(std::u16string(r->file_header.wide_name), u"xyz");
  r->seek_next_block();
  ASSERT_GT(r->read_header(), 0);  // nothing after the high byte: no wide name, no flag
  EXPECT_EQ(r->file_header.wide_name[0], 0);
  EXPECT_FALSE(r->file_header.flags & 0x200);
}

TEST_F(HeaderTest, Utf8NameWithoutZeroByte) {
  // "abc" and "é/x" (0xC3 0xA9): the narrow name is derived through ANSI into OEM (0x82).
  auto r = open(cat({file_block(0x200, text("abc")), file_block(0x200, {0xC3, 0xA9, '/', 'x'})}));
  ASSERT_GT(r->read_header(), 0);
  EXPECT_STREQ(r->file_header.name, "abc");
  EXPECT_EQ(std::u16string(r->file_header.wide_name), u"abc");
  r->seek_next_block();
  ASSERT_GT(r->read_header(), 0);
  EXPECT_EQ(std::u16string(r->file_header.wide_name), u"\u00e9\\x");
  EXPECT_STREQ(r->file_header.name, "\x82\\x");
}

TEST_F(HeaderTest, Utf8StopsAtMalformedSequence) {
  auto r = open(file_block(0x200, {'a', 0xE2, 0x28, 'b'}));
  ASSERT_GT(r->read_header(), 0);
  EXPECT_EQ(std::u16string(r->file_header.wide_name), u"a");
}

TEST_F(HeaderTest, Utf8FourByteSequenceBecomesSurrogatePair) {
  auto r = open(file_block(0x200, {0xF0, 0x9F, 0x98, 0x80}));
  ASSERT_GT(r->read_header(), 0);
  EXPECT_EQ(std::u16string(r->file_header.wide_name), (std::u16string{0xD83D, 0xDE00}));
}

TEST_F(HeaderTest, SlashesBecomeBackslashes) {
  auto r = open(file_block(0, text("dir/sub\\name")));
  ASSERT_GT(r->read_header(), 0);
  EXPECT_STREQ(r->file_header.name, "dir\\sub\\name");
}

TEST_F(HeaderTest, SizesLargeAndUnknown) {
  Bytes highs;
  put32(highs, 1);  // packed high
  put32(highs, 0);  // unpacked high
  Bytes big = entry_fields(0x10, 0xFFFFFFFF, 2, 0, kDos, 20, '0', 1, 0x20);
  big.insert(big.end(), highs.begin(), highs.end());
  big.push_back('b');
  Bytes unknown = entry_fields(0, 0xFFFFFFFF, 2, 0, kDos, 20, '0', 1, 0x20);
  unknown.push_back('u');
  auto r = open(cat({raw_header(0x74, 0, unknown), raw_header(0x74, 0x100, big)}));
  ASSERT_GT(r->read_header(), 0);
  EXPECT_EQ(r->file_header.unpacked_size, 0x7FFFFFFF00000000ull);
  EXPECT_EQ(r->file_header.unpacked_size_low, 0u);
  r->seek_next_block();
  ASSERT_GT(r->read_header(), 0);
  EXPECT_EQ(r->file_header.packed_size, 0x100000010ull);
  EXPECT_EQ(r->file_header.unpacked_size, 0xFFFFFFFFull);  // with high halves it is a size
  EXPECT_EQ(r->next_block_pos, r->block_pos + r->file_header.header_size + 0x100000010ull);
}

TEST_F(HeaderTest, ExtendedTimeGroups) {
  // 0xC000: modification time present, one second added, no fraction bytes.
  Bytes e1;
  put16(e1, 0xC000);
  // mtime 0xF: one second and 3 fraction bytes; ctime absent; atime 0xA: 2 bytes; arctime
  // 0x9: 1 byte. Fraction bytes are the high-order bytes of a 24-bit value.
  Bytes e2;
  put16(e2, 0xF0A9);
  put8(e2, 0x56);
  put8(e2, 0x34);
  put8(e2, 0x12);  // mtime fraction 0x123456
  put32(e2, 0x5A8E0000);
  put8(e2, 0xCD);
  put8(e2, 0xAB);  // atime fraction 0xABCD00
  put32(e2, 0x4A210000);
  put8(e2, 0x7F);  // arctime fraction 0x7F0000
  auto r = open(cat({file_block(0x1000, text("one"), e1), file_block(0x1000, text("two"), e2)}));
  ASSERT_GT(r->read_header(), 0);
  const kiv::FileHeader& h = r->file_header;
  EXPECT_EQ(h.mtime.year, 2025);
  EXPECT_EQ(h.mtime.second, 3);  // 2 from the DOS time, plus one
  EXPECT_EQ(h.mtime.fraction, 0);
  EXPECT_FALSE(h.ctime.is_set());
  r->seek_next_block();
  ASSERT_GT(r->read_header(), 0);
  EXPECT_EQ(h.mtime.second, 3);
  EXPECT_EQ(h.mtime.fraction, 0x123456);
  EXPECT_FALSE(h.ctime.is_set());
  EXPECT_EQ(h.atime.year, 2025);
  EXPECT_EQ(h.atime.month, 4);
  EXPECT_EQ(h.atime.fraction, 0xABCD00);
  EXPECT_EQ(h.arctime.year, 2017);
  EXPECT_EQ(h.arctime.fraction, 0x7F0000);
}

TEST_F(HeaderTest, LongNameFieldKeepsBoundedPartsAndSkipsTheRest) {
  Bytes field(5000, 'n');
  Bytes salt = {1, 2, 3, 4, 5, 6, 7, 8};
  auto r = open(file_block(0x400, field, salt));
  ASSERT_GT(r->read_header(), 0);
  EXPECT_EQ(std::string(r->file_header.name).size(), 1023u);
  // The salt is taken after the whole 5000-byte field.
  EXPECT_EQ(Bytes(r->file_header.salt, r->file_header.salt + 8), salt);
  EXPECT_TRUE(errors().empty());
}

TEST_F(HeaderTest, WrongFileHeaderCrcIsReportedAndUsed) {
  Bytes b = file_block(0, text("bad.txt"));
  b[0] ^= 0xFF;
  auto r = open(cat({b, end_block()}));
  EXPECT_GT(r->read_header(), 0);
  EXPECT_STREQ(r->file_header.name, "bad.txt");
  EXPECT_TRUE(r->broken_header);
  EXPECT_EQ(code(), 1);
  EXPECT_THAT(errors(), ElementsAre("The file \"bad.txt\" header is corrupt"));
}

TEST_F(HeaderTest, WrongSubBlockCrcMarksTheName) {
  Bytes body = entry_fields(0, 0, 2, 0, kDos, 29, '0', 3, 0);
  put_text(body, "CMT");
  Bytes b = raw_header(0x7A, 0, body);
  b[1] ^= 0x01;
  auto r = open(b);
  EXPECT_GT(r->read_header(), 0);
  EXPECT_STREQ(r->subblock_header.name, "CMT- ???");
  EXPECT_THAT(errors(), ElementsAre("The file \"CMT- ???\" header is corrupt"));
  EXPECT_EQ(code(), 1);
}

TEST_F(HeaderTest, CrcOfParsedFieldsOnlyWithFlag08) {
  Bytes body = entry_fields(0, 0, 2, 0, kDos, 20, '0', 4, 0x20);
  put_text(body, "tail");
  size_t parsed_end = 7 + body.size();
  put_text(body, "anything");  // not covered
  auto r = open(raw_header(0x74, 0x08, body, -1, static_cast<int>(parsed_end)));
  EXPECT_GT(r->read_header(), 0);
  EXPECT_FALSE(r->broken_header);
  EXPECT_TRUE(errors().empty());
  // Without the flag the same CRC does not cover the whole header.
  scope.fe.lines.clear();
  auto r2 = open(raw_header(0x74, 0x00, body, -1, static_cast<int>(parsed_end)));
  EXPECT_GT(r2->read_header(), 0);
  EXPECT_TRUE(r2->broken_header);
}

TEST_F(HeaderTest, EntryNormalisation) {
  // Version below 20 with the DOS folder attribute: a directory; a host of 6 or above gets
  // plain attributes.
  Bytes old_dir = entry_fields(0, 0, 0, 0, kDos, 15, '0', 1, 0x11);
  old_dir.push_back('d');
  Bytes foreign = entry_fields(0, 0, 7, 0, kDos, 20, '0', 1, 0x81ED);
  foreign.push_back('f');
  auto r = open(cat({raw_header(0x74, 0, old_dir), raw_header(0x74, 0, foreign)}));
  ASSERT_GT(r->read_header(), 0);
  EXPECT_TRUE(r->file_header.is_directory());
  EXPECT_EQ(r->file_header.attributes, 0x11u);
  r->seek_next_block();
  ASSERT_GT(r->read_header(), 0);
  EXPECT_EQ(r->file_header.attributes, 0x20u);
}

TEST_F(HeaderTest, EndHeaderFieldsAndOtherTypes) {
  Bytes end_body;
  put32(end_body, 0xDEADBEEF);
  put16(end_body, 7);
  Bytes skip_body;
  put32(skip_body, 5);  // data size of the unknown block
  Bytes comment_body = {4, 0, 15, '0', 0, 0};
  put_text(comment_body, "text");
  auto r = open(cat({raw_header(0x79, 0x8000, skip_body), Bytes(5, 0xEE),
                     raw_header(0x75, 0, comment_body), raw_header(0x7B, 0x0B, end_body)}));
  std::vector<Block> blocks = walk(*r);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].type, 0x79);
  EXPECT_EQ(blocks[1].type, 0x75);
  EXPECT_EQ(blocks[1].size, 13);  // only the first 13 bytes are read
  EXPECT_EQ(blocks[2].type, 0x7B);
  EXPECT_EQ(r->end_header.archive_data_crc, 0xDEADBEEFu);
  EXPECT_EQ(r->end_header.volume_number, 7);
  EXPECT_TRUE(errors().empty());
}

TEST_F(HeaderTest, HeaderSizeBelowSeven) {
  auto r = open(raw_header(0x74, 0, {}, 6));
  EXPECT_EQ(r->read_header(), 0);
  EXPECT_TRUE(r->broken_header);
  EXPECT_EQ(code(), 3);
  EXPECT_THAT(errors(), ElementsAre("The file \"???\" header is corrupt"));
}

// Headers whose fields would run past their header_size, and positions that would not
// advance: rejected as corrupt, never read beyond the header.
TEST_F(HeaderTest, DamagedHeadersAreRejected) {
  Bytes fields_only = entry_fields(0, 0, 2, 0, kDos, 20, '0', 0, 0x20);
  Bytes long_name = entry_fields(0, 0, 2, 0, kDos, 20, '0', 200, 0x20);
  put_text(long_name, "short");
  Bytes sub_salt = entry_fields(0, 0, 2, 0, kDos, 29, '0', 3, 0);
  put_text(sub_salt, "STM");
  put32(sub_salt, 0);  // only 4 of the 8 salt bytes
  Bytes huge = entry_fields(0xFFFFFFFF, 0, 2, 0, kDos, 20, '0', 1, 0x20);
  put32(huge, 0xFFFFFFFF);
  put32(huge, 0);
  huge.push_back('h');
  Bytes sub_large = entry_fields(0, 0, 2, 0, kDos, 29, '0', 2, 0);
  put32(sub_large, 0);
  put32(sub_large, 0);
  put_text(sub_large, "RR");
  struct Case {
    const char* what;
    Bytes block;
  } cases[] = {
      {"file header shorter than its fields", raw_header(0x74, 0, Bytes(fields_only.begin(), fields_only.begin() + 13))},
      {"name longer than the header", raw_header(0x74, 0, long_name)},
      {"negative extra data, salt cut", raw_header(0x7A, 0x400, sub_salt)},
      {"packed size that wraps the position", raw_header(0x74, 0x100, huge)},
      {"sub-block with high halves", raw_header(0x7A, 0x100, sub_large)},
      {"end block without its fields", raw_header(0x7B, 0x0A, {})},
      {"data size missing", raw_header(0x79, 0x8000, {1, 2})},
      {"ext time missing", raw_header(0x74, 0x1000, cat({entry_fields(0, 0, 2, 0, kDos, 20, '0', 1, 0x20), {'x'}}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kiv::reset_error_state();
    scope.fe.lines.clear();
    auto r = open(cat({c.block, end_block()}));
    EXPECT_EQ(r->read_header(), 0);
    EXPECT_TRUE(r->broken_header);
    EXPECT_EQ(code(), 3);
    EXPECT_THAT(errors(), ElementsAre("The file \"???\" header is corrupt"));
  }
}

TEST_F(HeaderTest, EndOfFile) {
  // A packed size beyond the file: the next read finds nothing past the end.
  Bytes body = entry_fields(1000, 1000, 2, 0, kDos, 20, '0', 1, 0x20);
  body.push_back('x');
  auto r = open(cat({raw_header(0x74, 0, body), Bytes(10, 0)}));
  ASSERT_GT(r->read_header(), 0);
  r->seek_next_block();
  EXPECT_EQ(r->read_header(), 0);
  EXPECT_EQ(code(), 1);
  EXPECT_THAT(errors(), ElementsAre("Unexpected end of archive"));

  // A plain end of file inside it without an end block is not reported.
  kiv::reset_error_state();
  scope.fe.lines.clear();
  auto r2 = open(stored_file("a", {1, 2, 3}));
  ASSERT_GT(r2->read_header(), 0);
  r2->seek_next_block();
  EXPECT_EQ(r2->read_header(), 0);
  EXPECT_EQ(code(), 0);
  EXPECT_TRUE(errors().empty());

  // A base header cut after 3 bytes counts as a truncated archive.
  auto r3 = open(Bytes{0x12, 0x34, 0x74});
  EXPECT_EQ(r3->read_header(), 0);
  EXPECT_EQ(code(), 1);
  EXPECT_THAT(errors(), ElementsAre("Unexpected end of archive"));
}

TEST_F(HeaderTest, FindBlockAndSubBlock) {
  Bytes cmtx = entry_fields(0, 0, 2, 0, kDos, 29, '0', 4, 0);
  put_text(cmtx, "CMTX");
  Bytes cmt = entry_fields(0, 0, 2, 0, kDos, 29, '0', 3, 0);
  put_text(cmt, "CMT");
  auto r = open(cat({raw_header(0x7A, 0, cmtx), stored_file("f", {9}), raw_header(0x7A, 0, cmt),
                     end_block(), stored_file("after", {})}));
  EXPECT_GT(r->find_sub_block("CMT"), 0);  // not CMTX
  EXPECT_STREQ(r->subblock_header.name, "CMT");
  r->seek_next_block();
  EXPECT_EQ(r->find_block(0x74), 0);  // stops at the end block
  EXPECT_EQ(r->current_type, 0x7B);

  auto r2 = open(cat({raw_header(0x7A, 0, cmtx), stored_file("f", {9}), end_block()}));
  EXPECT_GT(r2->find_block(0x74), 0);
  EXPECT_STREQ(r2->file_header.name, "f");
  r2->seek_next_block();
  EXPECT_GT(r2->find_block(0x7B), 0);  // the end block when it is the type sought
}

TEST_F(HeaderTest, PositionSaverRestoresOnlyWhileOpen) {
  auto r = open(stored_file("a", {1, 2, 3}));
  int64_t start = r->tell();
  {
    kiv::PositionSaver keep(*r);
    r->read_header();
    EXPECT_NE(r->tell(), start);
  }
  EXPECT_EQ(r->tell(), start);
  {
    kiv::PositionSaver keep(*r);
    r->close();
    ASSERT_TRUE(r->open(path.c_str(), nullptr));
    r->seek(3, kiv::kSeekBegin);
  }
  EXPECT_EQ(r->tell(), 3);
}

}  // namespace
