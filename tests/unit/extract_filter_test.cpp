// Extraction of entries whose packed data carries filter records, through the same run the
// module and kivx use: solid and not, encrypted. The packed streams are written by hand; the
// expected bytes are worked out from the filters' definitions.
#include <gtest/gtest.h>

#include "extract_fixture.h"
#include "support/bit_writer.h"
#include "support/filter_code.h"
#include "support/vm_assembler.h"
#include "unpack/filter_vm.h"

namespace kiv_test {
namespace {

using kiv::test::BitWriter;
using kiv::test::FilterRecord;

void put_plain_tables(BitWriter& w) {
  w.align();
  w.put(0, 2);
  for (int i = 0; i < 20; i++) w.put(5, 4);
  for (int i = 0; i < 404; i++) w.put(i < 299 ? 9 : i < 359 ? 6 : 5, 5);
}
void literals(BitWriter& w, const Bytes& b) {
  for (uint8_t c : b) w.put(c, 9);
}
void end_keeping_tables(BitWriter& w) {
  w.put(256, 9);
  w.put(0, 2);
}

Bytes x86_code() { return kiv::test::standard_filter_code(53, 0xAD576887); }

// Adds 1 to every byte of the block: an interpreted program.
Bytes add_one_code() {
  using namespace kiv::test;
  VmAssembler a;
  auto loop = a.label(), done = a.label();
  a.mov(reg(0), imm(0));
  a.bind(loop);
  a.cmp(reg(0), reg(4));
  a.jae(done);
  a.addb(mem(0), imm(1));
  a.inc(reg(0));
  a.jmp(loop);
  a.bind(done);
  a.ret();
  return a.finish();
}

struct FilteredArchive {
  // First entry: "MZ" + a call at output position 2 whose field holds 0x100 in the packed
  // data; the x86 filter turns it into 0x100 - 3 (the field's position + 0).
  Bytes first_packed;
  std::string first = std::string("MZ\xE8\xFD\x00\x00\x00tail", 11);
  // Second entry, solid: the same definition by number (no code), a call at position 0 of
  // this entry (positions restart with each entry), then an interpreted filter.
  Bytes second_packed;
  std::string second = std::string("\xE8\xFF\x00\x00\x00 !bcd", 10);

  FilteredArchive() {
    BitWriter w1;
    put_plain_tables(w1);
    literals(w1, {'M', 'Z'});
    w1.put(257, 9);
    FilterRecord r = {.number = 1, .start = 0, .length = 5, .code = x86_code()};
    r.put(w1);
    literals(w1, {0xE8, 0x00, 0x01, 0x00, 0x00, 't', 'a', 'i', 'l'});
    end_keeping_tables(w1);
    first_packed = w1.finish(4);

    BitWriter w2;
    w2.put(257, 9);
    FilterRecord again = {.number = 1, .start = 0};  // length 5 from its last use
    again.put(w2);
    literals(w2, {0xE8, 0x00, 0x01, 0x00, 0x00, ' '});
    w2.put(257, 9);
    FilterRecord add = {.number = 2, .start = 0, .length = 4, .code = add_one_code()};
    add.put(w2);
    literals(w2, {' ', 'a', 'b', 'c'});
    end_keeping_tables(w2);
    second_packed = w2.finish(4);
  }
};

using ExtractFilter = ExtractTest;

TEST_F(ExtractFilter, SolidEntriesWithFilters) {
  FilteredArchive f;
  ArchiveBuilder b(0x08);
  b.file({.name = "setup.exe", .data = f.first, .packed = f.first_packed, .version = 29,
          .method = '3'});
  b.file({.name = "data.bin", .data = f.second, .packed = f.second_packed, .flags = 0x10,
          .version = 29, .method = '3'});
  b.end();
  EXPECT_EQ(extract(b), 0);
  EXPECT_EQ(read_out("setup.exe"), f.first);
  EXPECT_EQ(read_out("data.bin"), f.second);
}

TEST_F(ExtractFilter, EncryptedAndNonSolidEntriesWithFilters) {
  FilteredArchive f;
  ArchiveBuilder b;
  b.file({.name = "setup.exe", .data = f.first, .packed = f.first_packed, .version = 29,
          .method = '3', .password = "pw"});
  // Not solid: the definitions of the first entry are gone, so this one defines its own.
  BitWriter w;
  put_plain_tables(w);
  w.put(257, 9);
  FilterRecord r = {.number = 1, .start = 1, .length = 3, .code = add_one_code()};
  r.put(w);
  literals(w, {'a', '0', '1', '2', 'z'});
  end_keeping_tables(w);
  b.file({.name = "plain.txt", .data = "a123z", .packed = w.finish(4), .version = 29,
          .method = '3'});
  b.end();
  fe.answer_password("pw");
  EXPECT_EQ(extract(b), 0);
  EXPECT_EQ(read_out("setup.exe"), f.first);
  EXPECT_EQ(read_out("plain.txt"), "a123z");
}

TEST_F(ExtractFilter, AFilterRecordThatStopsDecodingFailsTheCrc) {
  // A definition with code size 0: decoding stops, and the entry is reported.
  BitWriter w;
  put_plain_tables(w);
  literals(w, {'a', 'b'});
  w.put(257, 9);
  FilterRecord bad = {.number = 1, .start = 0, .length = 2};
  bad.put(w);
  literals(w, {'c', 'd'});
  end_keeping_tables(w);
  ArchiveBuilder b;
  b.file({.name = "x.bin", .data = "abcd", .packed = w.finish(4), .version = 29, .method = '3'});
  b.end();
  EXPECT_EQ(extract(b), 3);
  EXPECT_TRUE(fe.has_line("CRC failed in x.bin"));
}

// A program that loops to the end of its budget, used again by record after record: the
// entry gets one run's budget and what its filtered bytes earn, then it is reported damaged.
TEST_F(ExtractFilter, FilterRunsBeyondTheirAllowanceFailTheEntry) {
  using namespace kiv::test;
  VmAssembler a;
  a.mov(reg(0), imm(kiv::FilterVm::kBudget / 2 - 8));
  auto loop = a.here();
  a.dec(reg(0));
  a.jnz(loop);
  a.ret();
  BitWriter w;
  put_plain_tables(w);
  w.put(257, 9);
  FilterRecord first = {.number = 1, .start = 0, .length = 1, .code = a.finish()};
  first.put(w);
  literals(w, {'a'});
  for (int i = 0; i < 100; i++) {
    w.put(257, 9);
    FilterRecord again = {.start = 0};
    again.put(w);
    literals(w, {'a'});
  }
  end_keeping_tables(w);
  ArchiveBuilder b;
  b.file({.name = "x.bin", .data = std::string(101, 'a'), .packed = w.finish(4), .version = 29,
          .method = '3'});
  b.end();
  EXPECT_EQ(extract(b), 3);
  EXPECT_TRUE(fe.has_line("CRC failed in x.bin"));
}

}  // namespace
}  // namespace kiv_test
