// Writer to reader: every header field and flag the reader understands, written by the
// archive writer from the block tables and read back through the header reader, the data
// pipe and the sub-block reader; encrypted data and headers; installer assembly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/block_format.h"
#include "archive/subblock_data.h"
#include "crypt/aes.h"
#include "crypt/crc32.h"
#include "crypt/key_setup.h"
#include "archive/comment_reader.h"
#include "pack/archive_writer.h"
#include "pack/lz_entry_encoder.h"
#include "unpack/lz_decoder.h"
#include "unpack/stored_copy.h"
#include "pack/name_encoding.h"
#include "pack/sfx_assembly.h"
#include "platform/error_state.h"
#include "support/archive_test_util.h"
#include "support/fake_frontend.h"

using namespace kiv_test;
using kiv::ArchiveReader;
using kiv::ArchiveWriter;
using kiv::EntryOptions;
using kiv::MemoryDataSource;
using testing::ElementsAre;

namespace {

class RoundTrip : public testing::Test {
 protected:
  std::unique_ptr<ArchiveReader> open(const Bytes& bytes, kiv::ReaderOptions* options = nullptr) {
    std::string name = "rt";  // built piece by piece: GCC 12 warns wrongly on a + chain
    name += std::to_string(files_++);
    name += ".kiv";
    std::string path = write_file(dir, name, bytes);
    auto r = std::make_unique<ArchiveReader>(options);
    EXPECT_TRUE(r->open_archive(path.c_str(), nullptr));
    return r;
  }
  static Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    return b;
  }
  int code() const { return kiv::error_state().result_code; }

  FakeFrontendScope scope;
  TempFolder dir;
  int files_ = 0;
};

TEST_F(RoundTrip, NamesInEveryForm) {
  struct Case {
    const char* oem;
    std::u16string wide;
    kiv::NameForm form;
    const char* expect_name;
    std::u16string expect_wide;
  } cases[] = {
      {"plain.txt", u"", kiv::NameForm::kNarrow, "plain.txt", u""},
      {"dir/sub/file", u"", kiv::NameForm::kNarrow, "dir\\sub\\file", u""},
      {"auto.txt", u"auto.txt", kiv::NameForm::kAuto, "auto.txt", u""},
      {"x", u"\u00e9t\u00e9/\u041c\u0438\u0440.txt", kiv::NameForm::kUtf8, "\x82t\x82\\???.txt",
       u"\u00e9t\u00e9\\\u041c\u0438\u0440.txt"},
      {"?t?\\???.txt", u"\u00e9t\u00e9\\\u041c\u0438\u0440.txt", kiv::NameForm::kCompact,
       "?t?\\???.txt", u"\u00e9t\u00e9\\\u041c\u0438\u0440.txt"},
      {"emoji", u"\U0001F600.txt", kiv::NameForm::kUtf8, nullptr, u"\U0001F600.txt"},
  };
  auto v = write_archive([&](ArchiveWriter& w) {
    for (const Case& c : cases) {
      kiv::EntryName n;
      n.oem = c.oem;
      n.wide = c.wide.empty() ? nullptr : c.wide.c_str();
      n.form = c.form;
      MemoryDataSource d("d", 1);
      if (!w.add_file(n, d, 1, {})) return false;
    }
    return true;
  });
  ASSERT_EQ(v.size(), 1u);
  auto r = open(v[0]);
  std::vector<Block> blocks = walk(*r);
  ASSERT_EQ(blocks.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(i);
    if (cases[i].expect_name) {
      EXPECT_EQ(blocks[i].name, cases[i].expect_name);
    }
    EXPECT_EQ(blocks[i].wide, cases[i].expect_wide);
    EXPECT_EQ((blocks[i].flags & 0x200) != 0, !cases[i].expect_wide.empty());
  }
}

TEST_F(RoundTrip, CompactNameUsesAllFourCodes) {
  // OEM bytes the units relate to: runs copied as they are, runs with a correction on the
  // common high byte, single units on that high byte, a full unit, and a plain byte.
  const char* oem = "ab?????cdefg_x";
  std::u16string wide = u"ab\u0430\u0431\u0432\u0433\u0434cdefg\u4e2d\u00ff\u0444";
  kiv::ByteArray field;
  kiv::CompactCodeUse use;
  ASSERT_TRUE(kiv::encode_compact_name(oem, wide.c_str(), field, &use));
  for (int c = 0; c < 4; c++) EXPECT_GT(use.count[c], 0u) << "code " << c;
  auto v = write_archive([&](ArchiveWriter& w) {
    kiv::EntryName n;
    n.oem = oem;
    n.wide = wide.c_str();
    n.form = kiv::NameForm::kCompact;
    MemoryDataSource d("", 0);
    return w.add_file(n, d, 0, {});
  });
  auto r = open(v[0]);
  ASSERT_GT(r->read_header(), 0);
  EXPECT_EQ(std::u16string(r->file_header.wide_name), wide);
  EXPECT_STREQ(r->file_header.name, oem);
}

TEST_F(RoundTrip, EntryFieldsAndData) {
  const Bytes big = pattern(200000);
  EntryOptions plain;
  plain.dos_mtime = 0x5A8E6C21;
  plain.attributes = 0x21;
  EntryOptions large = plain;
  large.large_sizes = true;
  EntryOptions unknown = plain;
  unknown.unknown_size = true;
  EntryOptions salted = plain;
  salted.has_salt = true;
  for (int i = 0; i < 8; i++) salted.salt[i] = static_cast<uint8_t>(0xA0 + i);
  EntryOptions solid = plain;
  solid.solid = true;
  solid.host_os = 3;
  EntryOptions version = plain;
  version.version_entry = true;
  EntryOptions tail = plain;
  const uint8_t junk[] = {9, 9, 9};
  tail.crc_parsed_only = true;
  tail.header_tail = junk;
  tail.header_tail_size = sizeof junk;

  auto v = write_archive([&](ArchiveWriter& w) {
    MemoryDataSource d0("", 0), d1(big.data(), big.size()), d2("abc", 3), d3("unknown", 7),
        d4("salt", 4), d5("solid", 5), d6("v1", 2), d7("tail", 4);
    return w.add_file(narrow_name("empty"), d0, 0, plain) &&
           w.add_file(narrow_name("big.bin"), d1, big.size(), plain) &&
           w.add_file(narrow_name("large"), d2, 3, large) &&
           w.add_file(narrow_name("unknown"), d3, 7, unknown) &&
           w.add_file(narrow_name("salted"), d4, 4, salted) &&
           w.add_file(narrow_name("solid"), d5, 5, solid) &&
           w.add_file(narrow_name("name.txt;2"), d6, 2, version) &&
           w.add_file(narrow_name("tail"), d7, 4, tail) &&
           w.add_directory(narrow_name("folder"), EntryOptions());
  });
  ASSERT_EQ(v.size(), 1u);
  auto r = open(v[0]);
  struct Expect {
    const char* name;
    Bytes data;
    uint16_t flags;
    uint64_t unpacked;
  } expect[] = {
      {"empty", {}, 0, 0},
      {"big.bin", big, 0, big.size()},
      {"large", {'a', 'b', 'c'}, 0x100, 3},
      {"unknown", {'u', 'n', 'k', 'n', 'o', 'w', 'n'}, 0, 0x7FFFFFFF00000000ull},
      {"salted", {'s', 'a', 'l', 't'}, 0x400, 4},
      {"solid", {'s', 'o', 'l', 'i', 'd'}, 0x10, 5},
      {"name.txt;2", {'v', '1'}, 0x800, 2},
      {"tail", {'t', 'a', 'i', 'l'}, 0x08, 4},
  };
  for (const Expect& e : expect) {
    SCOPED_TRACE(e.name);
    ASSERT_GT(r->read_header(), 0);
    const kiv::FileHeader& h = r->file_header;
    EXPECT_STREQ(h.name, e.name);
    EXPECT_EQ(h.flags, e.flags);
    EXPECT_EQ(h.unpacked_size, e.unpacked);
    EXPECT_EQ(h.dos_mtime, 0x5A8E6C21u);
    EXPECT_EQ(h.method, '0');
    EXPECT_EQ(h.unpack_version, 20);
    if (std::string(e.name) == "unknown") {
      r->seek_next_block();
      continue;
    }
    EXPECT_EQ(h.attributes, 0x21u);  // hosts below 6 keep theirs in the header
    if (h.flags & 0x400) {
      EXPECT_EQ(h.salt[7], 0xA7);
    }
    EntryData d = read_stored(*r);
    EXPECT_TRUE(d.crc_ok);
    EXPECT_EQ(d.bytes, e.data);
    r->seek_next_block();
  }
  ASSERT_GT(r->read_header(), 0);
  EXPECT_TRUE(r->file_header.is_directory());
  EXPECT_EQ(r->file_header.attributes, 0x10u);
  r->seek_next_block();
  ASSERT_GT(r->read_header(), 0);
  EXPECT_EQ(r->current_type, 0x7B);
  EXPECT_FALSE(r->broken_header);
  EXPECT_TRUE(scope.fe.error_lines().empty());
}

TEST_F(RoundTrip, ExtendedTimes) {
  EntryOptions o;
  o.dos_mtime = 0x5A8E6C21;  // 13:33:02
  o.ext_time[0] = {true, 0, true, 3, 0x98967F};
  o.ext_time[1] = {true, 0x4A210000, false, 0, 0};
  o.ext_time[2] = {true, 0x5A8E0000, true, 1, 0x120000};
  o.ext_time[3] = {true, 0x5A8E6C21, false, 2, 0x345600};
  EntryOptions only_second;
  only_second.dos_mtime = 0x5A8E6C21;
  only_second.ext_time[0] = {true, 0, true, 0, 0};
  auto v = write_archive([&](ArchiveWriter& w) {
    MemoryDataSource a("a", 1), b("b", 1);
    return w.add_file(narrow_name("all"), a, 1, o) && w.add_file(narrow_name("second"), b, 1, only_second);
  });
  auto r = open(v[0]);
  ASSERT_GT(r->read_header(), 0);
  const kiv::FileHeader& h = r->file_header;
  EXPECT_EQ(h.mtime.second, 3);
  EXPECT_EQ(h.mtime.fraction, 0x98967F);
  EXPECT_EQ(h.ctime.year, 2017);
  EXPECT_EQ(h.ctime.fraction, 0);
  EXPECT_EQ(h.atime.second, 1);
  EXPECT_EQ(h.atime.fraction, 0x120000);
  EXPECT_EQ(h.arctime.minute, 33);
  EXPECT_EQ(h.arctime.fraction, 0x345600);
  EXPECT_FALSE(r->broken_header);
  EXPECT_TRUE(read_stored(*r).crc_ok);  // the data follows the whole record
  r->seek_next_block();
  ASSERT_GT(r->read_header(), 0);
  EXPECT_EQ(h.mtime.second, 3);
  EXPECT_FALSE(h.ctime.is_set());
}

TEST_F(RoundTrip, SubBlocksEndBlockAndOtherTypes) {
  const std::string acl = "security descriptor bytes";
  const uint8_t stream_name[] = {':', 0, 's', 0, 0, 0};
  const uint8_t rr_extra[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const uint8_t body[] = {0xAB, 0xCD};
  const uint8_t data[] = {'r', 'a', 'w'};
  kiv::ArchiveOptions o;
  o.end_data_crc = true;
  o.end_data_crc_value = 0x12345678;
  auto v = write_archive([&](ArchiveWriter& w) {
    MemoryDataSource f("file", 4), a(acl.data(), acl.size()), s("stream!", 7), av("", 0);
    return w.add_comment("note", 4, false) && w.add_file(narrow_name("f"), f, 4, {}) &&
           w.add_subblock("ACL", nullptr, 0, &a, acl.size(), {}) &&
           w.add_subblock("STM", stream_name, sizeof stream_name, &s, 7, {}) &&
           w.add_subblock("RR", rr_extra, sizeof rr_extra, nullptr, 0, {}) &&
           w.add_raw_block(0x79, 0, body, sizeof body, data, sizeof data) &&
           w.add_subblock("AV", nullptr, 0, &av, 0, {});
  }, o);
  auto r = open(v[0]);
  EXPECT_TRUE(r->has_comment);
  std::vector<Block> blocks = walk(*r);
  std::vector<std::string> names;
  for (const Block& b : blocks) names.push_back(std::to_string(b.type) + ":" + b.name);
  EXPECT_THAT(names, ElementsAre("122:CMT", "116:f", "122:ACL", "122:STM", "122:RR", "121:", "122:AV",
                                 "123:"));
  EXPECT_EQ(r->end_header.flags, 0x0A);
  EXPECT_EQ(r->end_header.archive_data_crc, 0x12345678u);
  EXPECT_EQ(r->end_header.volume_number, 0);

  auto r2 = open(v[0]);
  ASSERT_GT(r2->find_sub_block("ACL"), 0);
  kiv::ByteArray got;
  ASSERT_TRUE(kiv::read_subblock_data(*r2, &got, nullptr));
  EXPECT_EQ(std::string(got.begin(), got.end()), acl);
  r2->seek_next_block();
  ASSERT_GT(r2->find_sub_block("STM"), 0);
  EXPECT_EQ(to_bytes(r2->subblock_header.extra_data), Bytes(stream_name, stream_name + sizeof stream_name));
  r2->seek_next_block();
  ASSERT_GT(r2->find_sub_block("RR"), 0);
  EXPECT_EQ(to_bytes(r2->subblock_header.extra_data), Bytes(rr_extra, rr_extra + sizeof rr_extra));
  EXPECT_TRUE(scope.fe.error_lines().empty());
}

TEST_F(RoundTrip, EncryptedData) {
  EntryOptions o;
  o.password = "secret";
  EntryOptions v36 = o;
  v36.unpack_version = 36;
  const Bytes data = pattern(1000);  // not a multiple of 16: the last block is padded
  auto v = write_archive([&](ArchiveWriter& w) {
    MemoryDataSource a(data.data(), data.size()), b(data.data(), 32);
    return w.add_file(narrow_name("a"), a, data.size(), o) && w.add_file(narrow_name("b"), b, 32, v36);
  });
  auto r = open(v[0]);
  ASSERT_GT(r->read_header(), 0);
  EXPECT_EQ(r->file_header.flags & 0x404, 0x404);
  EXPECT_EQ(r->file_header.packed_size, 1008u);
  EntryData right = read_stored(*r, "secret");
  EXPECT_TRUE(right.crc_ok);
  EXPECT_EQ(right.bytes, data);
  EXPECT_FALSE(read_stored(*r, "wrong").crc_ok);
  r->seek_next_block();
  ASSERT_GT(r->read_header(), 0);
  EXPECT_EQ(r->file_header.unpack_version, 36);
  EXPECT_EQ(read_stored(*r, "secret").bytes, Bytes(data.begin(), data.begin() + 32));
}

TEST_F(RoundTrip, EncryptedHeaders) {
  for (bool fresh : {false, true}) {
    SCOPED_TRACE(fresh);
    kiv::ArchiveOptions o;
    o.header_password = "pw";
    o.write_encrypt_version = true;
    o.encrypt_version = fresh ? 36 : 29;
    o.fresh_header_salts = fresh;
    auto v = write_archive([&](ArchiveWriter& w) {
      MemoryDataSource a("alpha", 5);
      return w.add_comment("hidden", 6, false) && w.add_file(narrow_name("alpha.txt"), a, 5, {});
    }, o);
    kiv::ReaderOptions ro;
    std::strcpy(ro.password, "pw");
    auto r = open(v[0], &ro);
    EXPECT_TRUE(r->headers_encrypted);
    EXPECT_TRUE(r->has_comment);
    std::vector<Block> blocks = walk(*r);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[1].name, "alpha.txt");
    EXPECT_EQ(blocks[2].type, 0x7B);
    auto r2 = open(v[0], &ro);
    ASSERT_GT(r2->find_block(0x74), 0);
    EXPECT_EQ(read_stored(*r2).bytes, Bytes({'a', 'l', 'p', 'h', 'a'}));
  }
  EXPECT_TRUE(scope.fe.error_lines().empty());
  EXPECT_TRUE(scope.fe.password_prompts.empty());
}

TEST_F(RoundTrip, EncryptedHeadersPromptAndWrongPassword) {
  kiv::ArchiveOptions o;
  o.header_password = "pw";
  auto v = write_archive([&](ArchiveWriter& w) {
    MemoryDataSource a("a", 1);
    return w.add_file(narrow_name("a"), a, 1, {});
  }, o);
  std::string path = write_file(dir, "enc.kiv", v[0]);
  // Asked once, while the archive is identified (the pre-scan reads the first header).
  scope.fe.answer_password(std::string("pw"));
  ArchiveReader r;
  ASSERT_TRUE(r.open_archive(path.c_str(), nullptr));
  ASSERT_EQ(scope.fe.password_prompts.size(), 1u);
  EXPECT_EQ(scope.fe.password_prompts[0].purpose, kiv::PasswordFor::kArchiveHeaders);
  ASSERT_GT(r.read_header(), 0);
  EXPECT_STREQ(r.file_header.name, "a");

  kiv::ReaderOptions wrong;
  std::strcpy(wrong.password, "nope");
  ArchiveReader bad(&wrong);
  ASSERT_TRUE(bad.open(path.c_str(), nullptr));
  EXPECT_TRUE(bad.identify(false));
  EXPECT_FALSE(bad.is_open());  // the pre-scan's first header failed and closed the file
  EXPECT_TRUE(bad.broken_header);
  EXPECT_EQ(code(), 3);
  EXPECT_THAT(scope.fe.error_lines(),
              ElementsAre("CRC failed in the encrypted file " + path + " (wrong password ?)"));
}

// An encrypted end block whose CRC fails is still accepted when it has flag 0x04 and its last
// seven stored bytes are zero. CBC lets the test pick the second ciphertext block freely (its
// plaintext is the unparsed rest of the 23-byte header) with a zero tail.
TEST_F(RoundTrip, EncryptedEndBlockWithZeroTail) {
  kiv::ArchiveOptions o;
  o.header_password = "pw";
  o.end_block = false;
  auto v = write_archive([&](ArchiveWriter& w) {
    MemoryDataSource a("a", 1);
    return w.add_file(narrow_name("a"), a, 1, {});
  }, o);
  auto end_block_with = [&](uint16_t flags) {
    const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t key[16], iv[16];
    kiv::derive_key("pw", salt, false, key, iv);
    Bytes plain = raw_header(0x7B, flags, Bytes(16, 0x55), 23, -1, 0x1234);  // CRC wrong
    kiv::AesEncryptor enc;
    enc.aes_init(key, iv);
    uint8_t c1[16];
    std::memcpy(c1, plain.data(), 16);
    enc.aes_encrypt_cbc(c1, 16);
    uint8_t c2[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0};
    Bytes block(40);
    std::memcpy(block.data(), salt, 8);
    std::memcpy(block.data() + 8, c1, 16);
    std::memcpy(block.data() + 24, c2, 16);
    return block;
  };
  kiv::ReaderOptions ro;
  std::strcpy(ro.password, "pw");
  auto r = open(cat({v[0], end_block_with(0x04)}), &ro);
  std::vector<Block> blocks = walk(*r);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[1].type, 0x7B);
  EXPECT_TRUE(scope.fe.error_lines().empty());

  auto r2 = open(cat({v[0], end_block_with(0x00)}), &ro);
  EXPECT_EQ(walk(*r2).size(), 1u);
  EXPECT_EQ(code(), 3);
  ASSERT_EQ(scope.fe.error_lines().size(), 1u);
  EXPECT_THAT(scope.fe.error_lines()[0], testing::StartsWith("CRC failed in the encrypted file "));
}

TEST(RoundTripDeathTest, CancelledHeaderPasswordEndsWith255) {
  TempFolder dir("kiv-roundtrip-death");
  kiv::ArchiveOptions o;
  o.header_password = "pw";
  auto v = write_archive([&](ArchiveWriter& w) {
    MemoryDataSource a("a", 1);
    return w.add_file(narrow_name("a"), a, 1, {});
  }, o);
  std::string path = write_file(dir, "enc.kiv", v[0]);
  EXPECT_EXIT(
      {
        FakeFrontendScope scope;
        scope.fe.echo = true;
        scope.fe.answer_password(std::nullopt);
        ArchiveReader r;
        r.open_archive(path.c_str(), nullptr);
      },
      testing::ExitedWithCode(255), "end code=255");
}

TEST_F(RoundTrip, InstallerAssembly) {
  auto v = write_archive([&](ArchiveWriter& w) {
    MemoryDataSource a("payload", 7);
    return w.add_comment("Silent=1", 8, false) && w.add_file(narrow_name("setup.exe"), a, 7, {});
  });
  Bytes module(100864, 'M');
  module[0] = 'M';
  module[1] = 'Z';
  const std::string table = "28968711=\"Schliessen\"\r\n";
  kiv::ByteArray block;
  ASSERT_TRUE(kiv::make_translation_block(reinterpret_cast<const uint8_t*>(table.data()), table.size(), block));
  EXPECT_EQ(std::string(block.begin(), block.begin() + 14), "***messages***");
  EXPECT_EQ(block[block.size() - 1], 0);

  kiv::MemoryArchiveSink out;
  MemoryDataSource archive(v[0].data(), v[0].size());
  const char* error = nullptr;
  ASSERT_TRUE(kiv::assemble_sfx(out, module.data(), module.size(), block, archive, &error)) << error;
  auto r = open(to_bytes(out.bytes));
  EXPECT_EQ(r->sfx_offset, static_cast<int64_t>(module.size() + block.size()));
  EXPECT_TRUE(r->has_comment);

  // A module that carries the signature itself, or one too large for the search, is refused.
  Bytes bad = module;
  std::memcpy(bad.data() + 500, "Kiv!\x1a\x07\0", 7);
  kiv::MemoryArchiveSink out2;
  MemoryDataSource archive2(v[0].data(), v[0].size());
  EXPECT_FALSE(kiv::assemble_sfx(out2, bad.data(), bad.size(), block, archive2, &error));
  Bytes huge(524273, 'M');
  MemoryDataSource archive3(v[0].data(), v[0].size());
  EXPECT_FALSE(kiv::assemble_sfx(out2, huge.data(), huge.size(), kiv::ByteArray(), archive3, &error));
}

// Entries and a comment packed by the LZ encoder: the comment through the sub-block reader's
// own decoder, the files through one decoder that carries its state into the solid entry.
// Decodes the LZ entry whose header the reader holds, from the archive into memory.
Bytes decode_entry(ArchiveReader& r, kiv::DataPipe& pipe, kiv::LzDecoder& decoder, bool* crc_ok) {
  const kiv::FileHeader& h = r.file_header;
  kiv::ByteArray out;
  out.resize(h.unpacked_size);
  pipe.reset();
  pipe.set_memory_output(out.data(), static_cast<uint32_t>(h.unpacked_size));
  pipe.packed_left = static_cast<int64_t>(h.packed_size);
  pipe.set_endpoints(&r, nullptr);
  pipe.show_progress = false;
  if (h.method == '0') {
    kiv::copy_stored_data(pipe, h.unpacked_size);  // as extraction does: the decoder is not used
  } else {
    decoder.output.dest_size = static_cast<int64_t>(h.unpacked_size);
    decoder.decode_entry(h.unpack_version, (h.flags & 0x10) != 0);
  }
  *crc_ok = ~pipe.unpacked_crc == h.data_crc;
  return to_bytes(out);
}

// Options of an entry packed by method: on its own, or going on from the entry before.
EntryOptions packed_by(uint8_t method, bool solid = false) {
  EntryOptions o;
  o.method = method;
  o.solid = solid;
  return o;
}

// Decodes the file entries that follow in the reader, in order, through one decoder (so that
// solid entries go on from the one before), each against its expected bytes and CRC; returns
// their packed sizes, and when asked each one's method and flags.
struct EntryKind {
  uint8_t method;
  uint16_t flags;
};
std::vector<uint64_t> decode_entries(ArchiveReader& r, std::initializer_list<const Bytes*> expected,
                                     const std::string& what, std::vector<EntryKind>* kinds = nullptr) {
  kiv::DataPipe pipe;
  kiv::LzDecoder decoder(pipe);
  decoder.set_window(nullptr);
  std::vector<uint64_t> packed;
  for (const Bytes* expect : expected) {
    if (r.find_block(0x74) <= 0) {
      ADD_FAILURE() << what << ": " << packed.size() << " entries of " << expected.size();
      break;
    }
    const kiv::FileHeader& h = r.file_header;
    EXPECT_EQ(h.unpacked_size, expect->size()) << what;
    packed.push_back(h.packed_size);
    if (kinds) kinds->push_back({h.method, h.flags});
    bool crc_ok = false;
    EXPECT_TRUE(decode_entry(r, pipe, decoder, &crc_ok) == *expect)
        << what << ", entry of " << expect->size();
    EXPECT_TRUE(crc_ok) << what;
    r.seek_next_block();
  }
  packed.resize(expected.size());
  return packed;
}

TEST_F(RoundTrip, PackedEntriesAndComment) {
  kiv::LzEntryEncoder encoder(3);
  ASSERT_TRUE(encoder.ready());
  std::string comment;
  for (int i = 0; i < 200; i++) {
    comment += "Text=line ";
    comment += std::to_string(i % 7);
    comment += "\r\n";
  }
  Bytes first = pattern(50000), second = first;
  second[100] ^= 1;
  auto v = write_archive([&](ArchiveWriter& w) {
    w.set_encoder(&encoder);
    const EntryOptions packed = packed_by('3'), solid = packed_by('3', true);
    MemoryDataSource c(comment.data(), comment.size()), a(first.data(), first.size()),
        b(second.data(), second.size());
    return w.add_subblock("CMT", nullptr, 0, &c, comment.size(), packed) &&
           w.add_file(narrow_name("first"), a, first.size(), packed) &&
           w.add_file(narrow_name("second"), b, second.size(), solid);
  });
  auto r = open(v[0]);
  kiv::ByteArray text;
  ASSERT_TRUE(kiv::read_comment(*r, text));
  EXPECT_EQ(std::string(text.begin(), text.end()), comment);

  kiv::DataPipe pipe;
  kiv::LzDecoder decoder(pipe);
  decoder.set_window(nullptr);
  for (const Bytes* expect : {&first, &second}) {
    ASSERT_GT(r->find_block(0x74), 0);
    const kiv::FileHeader& h = r->file_header;
    EXPECT_EQ(h.method, '3');
    EXPECT_EQ(h.unpack_version, 29);
    EXPECT_LT(h.packed_size, h.unpacked_size);
    bool crc_ok = false;
    EXPECT_EQ(decode_entry(*r, pipe, decoder, &crc_ok), *expect);
    EXPECT_TRUE(crc_ok);
    r->seek_next_block();
  }
}

// Large entries go through the encoder piece by piece (here from 1 MB on, pieces of 4 MB):
// the call filter planned per piece with offsets in the entry, a solid entry after one packed
// in pieces, and a source that ends before its listed size. Each decodes to its bytes, and
// packing in pieces costs little against packing whole.
TEST_F(RoundTrip, LargeEntriesPackedInPieces) {
  const Bytes code = calls_and_bodies(9u << 20, 7);
  Bytes text;
  for (int i = 0; text.size() < (5u << 20); i++) {
    std::string line = "entry " + std::to_string(i * 7919 % 100003) + " of the piecewise test\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  const Bytes shorter(code.begin(), code.begin() + (2u << 20));
  uint64_t packed_sizes[2] = {};
  for (bool pieces : {true, false}) {
    kiv::LzEntryEncoder encoder(2);
    ASSERT_TRUE(encoder.ready());
    if (pieces) encoder.set_pieces(1u << 20);
    auto v = write_archive([&](ArchiveWriter& w) {
      w.set_encoder(&encoder);
      const EntryOptions packed = packed_by('2'), solid = packed_by('2', true);
      MemoryDataSource a(code.data(), code.size()), b(text.data(), text.size()),
          c(shorter.data(), shorter.size());
      return w.add_file(narrow_name("code"), a, code.size(), packed) &&
             w.add_file(narrow_name("text"), b, text.size(), solid) &&
             w.add_file(narrow_name("shorter"), c, shorter.size() + 12345, packed);
    });
    auto r = open(v[0]);
    packed_sizes[pieces] =
        decode_entries(*r, {&code, &text, &shorter}, "pieces " + std::to_string(pieces))[0];
  }
  // The call filter was used in both ways (the code packs far below its size), and the pieces
  // lose at most a little of what the whole entry's plan gains.
  EXPECT_LT(packed_sizes[1], code.size() / 3);
  EXPECT_LT(packed_sizes[1], packed_sizes[0] + packed_sizes[0] / 50);
}

// An entry that no coding makes smaller is stored, costing its header only, in a solid archive
// too. There the stored bytes never reach the decoder's window, so the encoder is taken back
// over them: the entry after goes on from the one before (the near copy of the text packs to
// almost nothing), with the chains (level 3) and the trees (level 5). A stored entry that was
// to start a chain (after one packed in pieces) makes the next entry start one.
TEST_F(RoundTrip, IncompressibleEntriesAreStoredAndSolidChainsGoOnPastThem) {
  Bytes text;
  for (int i = 0; text.size() < 200000; i++) {
    std::string line = "row ";  // built piece by piece: GCC 12 warns wrongly on a + chain
    line += std::to_string(i * 7919 % 100003);
    line += " of the stored test\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  Bytes noise(1u << 20), again = text, one = {0x5A};
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (uint8_t& b : noise) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    b = static_cast<uint8_t>(x >> 24);
  }
  again[5000] ^= 0x20;
  const Bytes large = calls_and_bodies(2u << 20, 3);
  for (int level : {3, 5}) {
    for (bool solid : {false, true}) {
      std::string what = "level ";
      what += std::to_string(level);
      if (solid) what += " solid";
      kiv::LzEntryEncoder encoder(level);
      ASSERT_TRUE(encoder.ready());
      encoder.set_entries_stand_alone(!solid);
      if (solid) encoder.set_pieces(large.size());
      const uint8_t method = static_cast<uint8_t>('0' + level);
      kiv::ArchiveOptions ao;
      ao.solid = solid;
      const std::vector<const Bytes*> order = {&text, &noise, &one, &again, &large, &noise, &again};
      auto v = write_archive(
          [&](ArchiveWriter& w) {
            w.set_encoder(&encoder);
            for (size_t i = 0; i < order.size(); i++) {
              // The entry after the large one, which is packed in pieces, cannot go on.
              const bool go_on = solid && i > 0 && i != 5;
              MemoryDataSource src(order[i]->data(), order[i]->size());
              const char* names[] = {"e0", "e1", "e2", "e3", "e4", "e5", "e6"};
              if (!w.add_file(narrow_name(names[i]), src, order[i]->size(), packed_by(method, go_on)))
                return false;
            }
            return true;
          },
          ao);
      ASSERT_FALSE(v.empty()) << what;
      auto r = open(v[0]);
      std::vector<EntryKind> kinds;
      auto packed = decode_entries(*r, {&text, &noise, &one, &again, &large, &noise, &again}, what,
                                   &kinds);
      ASSERT_EQ(kinds.size(), 7u);
      for (size_t i : {1, 2, 5}) {
        EXPECT_EQ(kinds[i].method, '0') << what << " entry " << i;
        EXPECT_EQ(packed[i], order[i]->size()) << what << " entry " << i;
        EXPECT_EQ(kinds[i].flags & kiv::kFileSolid, 0) << what << " entry " << i;
      }
      for (size_t i : {0, 3, 4, 6}) EXPECT_EQ(kinds[i].method, method) << what << " entry " << i;
      if (solid) {
        EXPECT_NE(kinds[3].flags & kiv::kFileSolid, 0) << what;
        EXPECT_LT(packed[3], 200u) << what;
        // After the stored entry that was to start a chain, the copy starts one itself.
        EXPECT_EQ(kinds[6].flags & kiv::kFileSolid, 0) << what;
      }
    }
  }
}

// A memory source that notes the largest read asked of it: an entry held whole is read at once.
struct LargestReadSource final : kiv::DataSource {
  LargestReadSource(const Bytes& b) : inner(b.data(), b.size()) {}
  int64_t read(uint8_t* out, size_t capacity) override {
    largest = std::max(largest, capacity);
    return inner.read(out, capacity);
  }
  MemoryDataSource inner;
  size_t largest = 0;
};

// With PPM demanded, a large entry goes through the model piece by piece: here solid after an
// LZ entry (the decoder must leave its LZ tables first), and followed by a solid LZ entry whose
// matches reach into it (the LZ window must hold what PPM coded). Pieces cost next to nothing
// against the whole entry.
TEST_F(RoundTrip, PpmDemandedLargeEntryPackedInPieces) {
  Bytes text;
  for (int i = 0; text.size() < (3u << 20); i++) {
    std::string line = "line " + std::to_string(i * 7919 % 100003) + ": the model codes " +
                       std::to_string(i % 37) + " words\r\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  const Bytes head(text.begin() + 1000, text.begin() + 201000);
  const Bytes again(text.end() - (1u << 20), text.end());
  uint64_t text_packed[2] = {};
  for (bool pieces : {true, false}) {
    kiv::LzEntryEncoder encoder(2);
    ASSERT_TRUE(encoder.ready());
    if (pieces) encoder.set_pieces(1u << 20, 256u << 10);
    kiv::CodingChoice ppm(kiv::Coding::kPpm, 6, 16);
    auto v = write_archive([&](ArchiveWriter& w) {
      w.set_encoder(&encoder);
      const EntryOptions packed = packed_by('2'), solid = packed_by('2', true);
      MemoryDataSource a(head.data(), head.size()), c(again.data(), again.size());
      LargestReadSource b(text);
      if (!w.add_file(narrow_name("head"), a, head.size(), packed)) return false;
      encoder.set_coding_choice(&ppm);
      if (!w.add_file(narrow_name("text"), b, text.size(), solid)) return false;
      if (pieces) {
        EXPECT_LE(b.largest, 256u << 10);
      }
      encoder.set_coding_choice(nullptr);
      return w.add_file(narrow_name("again"), c, again.size(), solid);
    });
    EXPECT_EQ(ppm.ppm_entries, 1u) << pieces;
    auto r = open(v[0]);
    auto packed = decode_entries(*r, {&head, &text, &again}, "pieces " + std::to_string(pieces));
    text_packed[pieces] = packed[1];
    EXPECT_LT(packed[2], again.size() / 50) << pieces;
  }
  EXPECT_LT(text_packed[1], text.size() / 4);
  EXPECT_LT(text_packed[1], text_packed[0] + text_packed[0] / 100);
}

TEST_F(RoundTrip, WriterRefusesWhatTheReaderCannotRead) {
  kiv::MemoryVolumes volumes;
  ArchiveWriter w(volumes, {});
  EntryOptions ext;
  ext.ext_time[0].present = true;
  MemoryDataSource d("x", 1);
  EXPECT_FALSE(w.add_subblock("CMT", nullptr, 0, &d, 1, ext));  // no room for a time record
  EntryOptions packed;
  packed.method = '3';
  EXPECT_FALSE(w.add_file(narrow_name("p"), d, 1, packed));  // no encoder set
  kiv::EntryName utf8;
  utf8.oem = "x";
  utf8.form = kiv::NameForm::kUtf8;
  EXPECT_FALSE(w.add_file(utf8, d, 1, {}));  // no wide name to write
}

}  // namespace
