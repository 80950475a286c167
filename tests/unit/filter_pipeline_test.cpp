// The filter pipeline: records (numbering, reset, reuse of definitions and lengths, registers,
// global data, refusals), the flush (blocks inside, across the window end, held back while
// incomplete, chains), and whole LZ and PPM streams that carry filter records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bit_writer.h"
#include "support/filter_code.h"
#include "support/memory_source.h"
#include "support/vm_assembler.h"
#include "unpack/filter_pipeline.h"
#include "unpack/lz_decoder.h"

namespace kiv {
namespace {

using Bytes = std::vector<uint8_t>;
using test::at;
using test::BitWriter;
using test::FilterRecord;
using test::imm;
using test::mem;
using test::reg;
using test::VmAssembler;

// Adds `delta` to every byte of the block (R4 bytes at 0).
Bytes add_program(uint8_t delta) {
  VmAssembler a;
  VmAssembler::Label loop = a.label(), done = a.label();
  a.mov(reg(0), imm(0));
  a.bind(loop);
  a.cmp(reg(0), reg(4));
  a.jae(done);
  a.addb(mem(0), imm(delta));
  a.inc(reg(0));
  a.jmp(loop);
  a.bind(done);
  a.ret();
  return a.finish();
}

// XORs every byte with the low byte of its offset in the block: shows how a block was put
// together in VM memory.
Bytes xor_index_program() {
  VmAssembler a;
  VmAssembler::Label loop = a.label(), done = a.label();
  a.mov(reg(0), imm(0));
  a.bind(loop);
  a.cmp(reg(0), reg(4));
  a.jae(done);
  a.xor_b(mem(0), reg(0));
  a.inc(reg(0));
  a.jmp(loop);
  a.bind(done);
  a.ret();
  return a.finish();
}

// Keeps the first half of the block: output size R4 / 2.
Bytes halve_program() {
  VmAssembler a;
  a.mov(reg(0), reg(4));
  a.shr(reg(0), imm(1));
  a.mov(at(kVmGlobalAddress + kVmGlobalOutputSize), reg(0));
  a.ret();
  return a.finish();
}

// Writes R6 (the output position), the exec count and the first global data byte over the
// first 12 bytes of the block.
Bytes report_program() {
  VmAssembler a;
  a.mov(at(0), reg(6));
  a.mov(reg(0), at(kVmGlobalAddress + kVmGlobalExecCount));
  a.mov(at(4), reg(0));
  a.movzx(reg(0), at(kVmGlobalAddress + kVmFixedGlobalSize));
  a.mov(at(8), reg(0));
  a.ret();
  return a.finish();
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A decoder with a window and a pipe into memory; the pipeline under test is its filter hook,
// and tests place window bytes and move the window position by hand.
struct FilterPipelineTest : ::testing::Test {
  DataPipe pipe;
  LzDecoder dec{pipe};
  FilterPipeline fp;
  test::MemorySource src{Bytes{}};
  Bytes out;

  FilterPipelineTest() {
    pipe.show_progress = false;
    dec.set_window(nullptr);
    dec.set_filter_hook(&fp);
    src.prepare(pipe);
    out.assign(LzDecoder::kWindowSize + 1024, 0);
    pipe.set_memory_output(out.data(), static_cast<uint32_t>(out.size()));
    dec.output.dest_size = INT64_MAX;
  }
  bool add(const FilterRecord& r) {
    Bytes body = r.body();
    return fp.add_filter(dec, r.flags(), body.data(), static_cast<uint32_t>(body.size()));
  }
  // Appends bytes at window.pos.
  void decode(const Bytes& b) {
    for (uint8_t x : b) {
      dec.window.buffer[dec.window.pos] = x;
      dec.window.pos = (dec.window.pos + 1) & LzDecoder::kWindowMask;
    }
  }
  void decode(const std::string& s) { decode(text(s)); }
  Bytes written() const {
    return Bytes(out.begin(), out.begin() + static_cast<long>(pipe.unpacked_written));
  }
  size_t queued() const {
    size_t n = 0;
    for (FilterInstance* f : fp.pending_filters) n += f != nullptr;
    return n;
  }
};

FilterRecord define(int number, uint32_t start, int64_t length, const Bytes& code) {
  FilterRecord r;
  r.number = number;
  r.start = start;
  r.length = length;
  r.code = code;
  return r;
}

TEST_F(FilterPipelineTest, ABlockIsFilteredInPlace) {
  ASSERT_TRUE(add(define(1, 5, 10, add_program(1))));
  EXPECT_NE(fp.vm.memory, nullptr);  // allocated at the first record
  decode("abcdefghijklmnopqrst");
  fp.flush(dec);
  EXPECT_EQ(written(), text("abcdeghijklmnoppqrst"));
  EXPECT_EQ(dec.output.written_size, 20);
  EXPECT_EQ(dec.window.flushed_pos, 20u);
  EXPECT_EQ(queued(), 0u);
}

TEST_F(FilterPipelineTest, StartIsRelativeToTheWindowPositionAndMayAdd258) {
  decode(Bytes(300, 'x'));
  FilterRecord r = define(1, 2, 3, add_program(1));
  r.plus_258 = true;
  ASSERT_TRUE(add(r));
  EXPECT_EQ(fp.pending_filters[0]->block_start, 560u);
  EXPECT_FALSE(fp.pending_filters[0]->next_window);
}

TEST_F(FilterPipelineTest, RecordTable) {
  // Numbering, reset and reuse: each row is applied in turn to one pipeline.
  ASSERT_TRUE(add(define(1, 0, 4, add_program(1))));   // definition 0
  ASSERT_TRUE(add(define(2, 10, 4, add_program(2))));  // definition 1
  EXPECT_EQ(fp.filters.size(), 2u);
  EXPECT_EQ(fp.last_filter, 1u);

  FilterRecord reuse;  // no 0x80: the last definition; no 0x20: its last length
  reuse.start = 20;
  ASSERT_TRUE(add(reuse));
  FilterInstance* f = fp.pending_filters[2];
  EXPECT_EQ(f->block_length, 4u);
  EXPECT_EQ(f->exec_count, 1u);
  EXPECT_EQ(f->init_regs[5], 1u);
  EXPECT_EQ(f->commands, fp.filters[1]->program.commands.data());

  FilterRecord by_number;  // an earlier definition by number, new length
  by_number.number = 1;
  by_number.start = 30;
  by_number.length = 6;
  ASSERT_TRUE(add(by_number));
  EXPECT_EQ(fp.last_filter, 0u);
  EXPECT_EQ(fp.old_filter_lengths[0], 6u);
  EXPECT_EQ(fp.pending_filters[3]->exec_count, 1u);

  FilterRecord beyond;  // two past the last definition
  beyond.number = 4;
  EXPECT_FALSE(add(beyond));
  EXPECT_EQ(queued(), 4u);

  ASSERT_TRUE(add(define(0, 40, 8, add_program(3))));  // 0: reset, then definition 0 anew
  EXPECT_EQ(fp.filters.size(), 1u);
  EXPECT_EQ(queued(), 1u);
  EXPECT_EQ(fp.pending_filters[0]->exec_count, 0u);
  EXPECT_EQ(fp.old_filter_lengths.size(), 1u);

  fp.reset_filters();
  FilterRecord fresh;  // no 0x80 after a reset and no definition yet: a new definition 0
  fresh.start = 1;
  fresh.code = add_program(1);
  ASSERT_TRUE(add(fresh));
  EXPECT_EQ(fp.filters.size(), 1u);
  EXPECT_EQ(fp.pending_filters[0]->block_length, 0u);  // first use without a length
}

TEST_F(FilterPipelineTest, NewInstancesCloseTheGapsInArrivalOrder) {
  ASSERT_TRUE(add(define(1, 0, 2, add_program(1))));
  FilterRecord later;
  later.start = 10;
  ASSERT_TRUE(add(later));
  later.start = 20;
  ASSERT_TRUE(add(later));
  decode("abcd");
  fp.flush(dec);  // runs the first only
  ASSERT_EQ(fp.pending_filters[0], nullptr);
  FilterInstance* second = fp.pending_filters[1];
  FilterInstance* third = fp.pending_filters[2];
  later.start = 30;
  ASSERT_TRUE(add(later));
  ASSERT_EQ(fp.pending_filters.size(), 3u);
  EXPECT_EQ(fp.pending_filters[0], second);
  EXPECT_EQ(fp.pending_filters[1], third);
  EXPECT_EQ(fp.pending_filters[2]->block_start, 34u);
  later.start = 40;
  ASSERT_TRUE(add(later));
  EXPECT_EQ(fp.pending_filters.size(), 4u);
  EXPECT_EQ(fp.pending_filters[3]->block_start, 44u);
}

TEST_F(FilterPipelineTest, RegistersGlobalDataAndPosition) {
  FilterRecord r = define(1, 3, 12, report_program());
  r.regs = {{0, 7}, {4, 12}, {6, 0x99}};
  r.has_global = true;
  r.global = {0xC3, 0x01};
  ASSERT_TRUE(add(r));
  FilterInstance* f = fp.pending_filters[0];
  EXPECT_EQ(f->init_regs[0], 7u);
  EXPECT_EQ(f->init_regs[3], kVmGlobalAddress);
  EXPECT_EQ(f->global_data.size(), kVmFixedGlobalSize + 2);
  EXPECT_EQ(f->global_data[kVmFixedGlobalSize], 0xC3);
  decode(Bytes(20, 0));
  dec.output.written_size = 0x100000000 + 1000;  // the position of the block's first byte - 3
  fp.flush(dec);
  Bytes w = written();
  ASSERT_EQ(w.size(), 20u);
  uint32_t v[3];
  std::memcpy(v, w.data() + 3, 12);
  EXPECT_EQ(v[0], 1003u);  // R6: low 32 bits of the position at the run
  EXPECT_EQ(v[1], 0u);     // exec count
  EXPECT_EQ(v[2], 0xC3u);  // global data at 0x40
  EXPECT_EQ(fp.vm.read32(kVmGlobalAddress + kVmGlobalWrittenHigh), 1u);
}

TEST_F(FilterPipelineTest, StaticDataFollowsTheGlobalData) {
  VmAssembler a;
  a.movzx(reg(0), at(kVmGlobalAddress + kVmFixedGlobalSize));
  a.mov(at(0), reg(0));
  ASSERT_TRUE(add(define(1, 0, 4, a.finish({0xAB, 0xCD}))));
  decode(Bytes(4, 0));
  fp.flush(dec);
  EXPECT_EQ(written(), (Bytes{0xAB, 0, 0, 0}));
}

TEST_F(FilterPipelineTest, RefusedRecordsLeaveNothingQueued) {
  struct Case {
    const char* name;
    FilterRecord record;
  };
  FilterRecord no_code = define(1, 0, 4, {});
  FilterRecord huge_global = define(1, 0, 4, add_program(1));
  huge_global.has_global = true;
  huge_global.global.assign(0x10000, 0);
  const Case cases[] = {
      {"code size 0", no_code},
      {"global data of 64 KB", huge_global},
  };
  for (const Case& c : cases) {
    fp.reset_filters();
    EXPECT_FALSE(add(c.record)) << c.name;
    EXPECT_EQ(queued(), 0u) << c.name;
  }
  // A code size above 65535, and fields that run past the body.
  fp.reset_filters();
  BitWriter w;
  test::put_number(w, 1);
  test::put_number(w, 0);
  test::put_number(w, 4);
  test::put_number(w, 0x10000);
  Bytes body = w.finish();
  body.resize(body.size() + 8, 0);
  EXPECT_FALSE(fp.add_filter(dec, 0xA0, body.data(), static_cast<uint32_t>(body.size())));
  EXPECT_EQ(queued(), 0u);

  Bytes full = define(1, 0, 4, add_program(1)).body();
  for (size_t n = 1; n < full.size(); n++) {
    fp.reset_filters();
    EXPECT_FALSE(fp.add_filter(dec, 0xA0, full.data(), static_cast<uint32_t>(n))) << n;
    EXPECT_EQ(queued(), 0u) << n;
  }
  // The definition of a refused record stays, without a program: a later use runs nothing.
  fp.reset_filters();
  EXPECT_FALSE(add(no_code));
  FilterRecord use;
  use.number = 1;
  use.start = 0;
  use.length = 3;
  ASSERT_TRUE(add(use));
  decode("abc");
  fp.flush(dec);
  EXPECT_EQ(written(), text("abc"));
}

TEST_F(FilterPipelineTest, BodiesLongerThanTheReaderAreRefusedWhenTheirFieldsGoOn) {
  // Global data of 40000 bytes: the body passes 32768 bytes.
  FilterRecord r = define(1, 0, 4, add_program(1));
  r.has_global = true;
  r.global.assign(40000, 1);
  EXPECT_FALSE(add(r));
  EXPECT_EQ(queued(), 0u);
  // Padding behind the fields does not matter.
  fp.reset_filters();
  Bytes body = define(1, 0, 4, add_program(1)).body();
  body.resize(40000, 0xFF);
  EXPECT_TRUE(fp.add_filter(dec, 0xA0, body.data(), static_cast<uint32_t>(body.size())));
}

TEST_F(FilterPipelineTest, ChainsThatHold) {
  // The second record's length equals the first one's output: it runs on that output, and
  // only its output is written.
  ASSERT_TRUE(add(define(1, 2, 10, halve_program())));
  ASSERT_TRUE(add(define(2, 2, 5, add_program(1))));
  decode("..0123456789..");
  fp.flush(dec);
  EXPECT_EQ(written(), text("..12345.."));
  EXPECT_EQ(queued(), 0u);
}

TEST_F(FilterPipelineTest, ChainsThatStopDropTheInstanceLeftBehind) {
  ASSERT_TRUE(add(define(1, 2, 10, halve_program())));
  ASSERT_TRUE(add(define(2, 2, 7, add_program(1))));
  decode("..0123456789..");
  fp.flush(dec);
  EXPECT_EQ(written(), text("..01234.."));
  // The second block started behind the flushed position now: left queued it would wait for
  // the window to come round and then filter whatever lies there.
  EXPECT_EQ(queued(), 0u);
  // Round the window once more: the same position comes back unfiltered.
  decode(Bytes(LzDecoder::kWindowSize - 20, 'w'));
  fp.flush(dec);
  decode("..abcdefghij..");
  fp.flush(dec);
  Bytes w = written();
  EXPECT_EQ(Bytes(w.end() - 14, w.end()), text("..abcdefghij.."));
}

TEST_F(FilterPipelineTest, AnOutOfOrderInstanceThatTheFlushPassedIsDropped) {
  ASSERT_TRUE(add(define(1, 10, 4, add_program(1))));
  ASSERT_TRUE(add(define(2, 2, 4, add_program(2))));  // lies before the first block
  decode("0123456789abcdefghij");
  fp.flush(dec);
  EXPECT_EQ(written(), text("0123456789bcdeefghij"));
  EXPECT_EQ(queued(), 0u);
}

TEST_F(FilterPipelineTest, ABlockAcrossTheWindowEndIsJoinedInVmMemory) {
  const uint32_t near_end = LzDecoder::kWindowSize - 5;
  dec.window.pos = dec.window.flushed_pos = near_end;
  ASSERT_TRUE(add(define(1, 0, 10, xor_index_program())));
  decode(Bytes(10, 0x40));
  EXPECT_EQ(dec.window.pos, 5u);
  fp.flush(dec);
  Bytes expect;
  for (int i = 0; i < 10; i++) expect.push_back(static_cast<uint8_t>(0x40 ^ i));
  EXPECT_EQ(written(), expect);
  EXPECT_EQ(dec.window.flushed_pos, 5u);
}

TEST_F(FilterPipelineTest, ABlockEndingAtTheWindowEnd) {
  const uint32_t near_end = LzDecoder::kWindowSize - 5;
  dec.window.pos = dec.window.flushed_pos = near_end;
  ASSERT_TRUE(add(define(1, 0, 5, add_program(1))));
  decode("abcdefg");
  fp.flush(dec);
  EXPECT_EQ(written(), text("bcdeffg"));
}

TEST_F(FilterPipelineTest, AnIncompleteBlockHoldsItsBytesAcrossFlushes) {
  ASSERT_TRUE(add(define(1, 5, 10, add_program(1))));
  decode("abcdefgh");
  fp.flush(dec);
  EXPECT_EQ(written(), text("abcde"));
  EXPECT_EQ(dec.window.flushed_pos, 5u);
  decode("ijkl");
  fp.flush(dec);
  EXPECT_EQ(written(), text("abcde"));
  EXPECT_EQ(queued(), 1u);
  decode("mnopqrst");
  fp.flush(dec);
  EXPECT_EQ(written(), text("abcdeghijklmnoppqrst"));
  EXPECT_EQ(queued(), 0u);
}

TEST_F(FilterPipelineTest, ABlockBeyondTheFreeWindowWaitsOneFlush) {
  // Bytes wait unflushed; a record whose start lies past the free part of the window refers
  // to the window's next round.
  dec.window.pos = dec.window.flushed_pos = 100;
  decode(Bytes(LzDecoder::kWindowSize - 200, 'x'));  // free: 200 bytes
  FilterRecord r = define(1, 250, 4, add_program(1));
  ASSERT_TRUE(add(r));
  EXPECT_TRUE(fp.pending_filters[0]->next_window);
  EXPECT_EQ(fp.pending_filters[0]->block_start, 150u);
  fp.flush(dec);  // passes over it (its start lies among the bytes written now)
  EXPECT_EQ(queued(), 1u);
  EXPECT_FALSE(fp.pending_filters[0]->next_window);
  decode(Bytes(250, 'y'));  // wraps up to the block's start
  fp.flush(dec);
  EXPECT_EQ(queued(), 1u);
  decode("zzzzzz");
  fp.flush(dec);
  Bytes w = written();
  ASSERT_EQ(w.size(), LzDecoder::kWindowSize - 200 + 256);
  EXPECT_EQ(std::string(w.end() - 7, w.end()), "y{{{{zz");
  EXPECT_EQ(queued(), 0u);
}

TEST_F(FilterPipelineTest, AProgramOutOfBudgetIsDisabled) {
  VmAssembler a;
  VmAssembler::Label loop = a.here();
  a.inc(at(0));
  a.jmp(loop);
  ASSERT_TRUE(add(define(1, 0, 4, a.finish())));
  decode("abcd");
  fp.flush(dec);
  Bytes w = written();
  ASSERT_EQ(w.size(), 4u);
  EXPECT_NE(w, text("abcd"));  // ran until the budget ended it
  EXPECT_EQ(fp.filters[0]->program.commands[0].opcode, kVmRet);
  FilterRecord again;
  again.start = 0;
  ASSERT_TRUE(add(again));
  decode("efgh");
  fp.flush(dec);
  w = written();
  EXPECT_EQ(std::string(w.begin() + 4, w.end()), "efgh");
}

TEST_F(FilterPipelineTest, OutputOutsideTheMemoryIsEmpty) {
  VmAssembler a;
  a.mov(at(kVmGlobalAddress + kVmGlobalOutputStart), imm(0x3FFF0));
  a.mov(at(kVmGlobalAddress + kVmGlobalOutputSize), imm(0x10));
  ASSERT_TRUE(add(define(1, 0, 4, a.finish())));
  decode("abcdef");
  fp.flush(dec);
  EXPECT_EQ(written(), text("ef"));
}

TEST_F(FilterPipelineTest, ImmediatesWrittenByAProgramLastForItsDefinition) {
  VmAssembler a;
  a.xchgb(at(0), imm('A'));
  ASSERT_TRUE(add(define(1, 0, 1, a.finish())));
  decode("x");
  FilterRecord again;
  again.start = 0;
  ASSERT_TRUE(add(again));
  decode("y");
  fp.flush(dec);
  EXPECT_EQ(written(), text("Ax"));
}

// Whole streams through the decoder's own pipeline. Tables as in the LZ decoder's tests: every
// main symbol is coded in 9 bits as its number.
void put_plain_tables(BitWriter& w) {
  w.align();
  w.put(0, 2);
  for (int i = 0; i < 20; i++) w.put(5, 4);
  for (int i = 0; i < 404; i++) w.put(i < 299 ? 9 : i < 359 ? 6 : 5, 5);
}
void lit(BitWriter& w, const Bytes& b) {
  for (uint8_t c : b) w.put(c, 9);
}
void end_entry(BitWriter& w) {
  w.put(256, 9);
  w.put(0, 2);
}

struct FilterStreamTest : ::testing::Test {
  DataPipe pipe;
  LzDecoder dec{pipe};
  FilterStreamTest() { pipe.show_progress = false; }
  Bytes run(const BitWriter& w, int64_t dest_size, bool solid = false) {
    test::MemorySource src(w.finish(8));
    src.prepare(pipe);
    Bytes out(static_cast<size_t>(dest_size) + 64);
    pipe.set_memory_output(out.data(), static_cast<uint32_t>(out.size()));
    dec.output.dest_size = dest_size;
    dec.decode_entry(29, solid);
    out.resize(out.size() - pipe.memory_left);
    return out;
  }
};

TEST_F(FilterStreamTest, LzRecordsFilterTheirBlocks) {
  BitWriter w;
  put_plain_tables(w);
  lit(w, text("ab"));
  w.put(257, 9);
  define(1, 0, 4, add_program(1)).put(w);
  lit(w, text("cdefgh"));
  end_entry(w);
  EXPECT_EQ(run(w, 8), text("abdefggh"));

  // Solid: the definition carries over and is used by number with its last length.
  BitWriter s;
  lit(s, text("12"));
  s.put(257, 9);
  FilterRecord again;
  again.start = 0;
  again.put(s);
  lit(s, text("3456"));
  end_entry(s);
  EXPECT_EQ(run(s, 6, true), text("124567"));

  // Not solid: the definitions are gone, and the same record now lacks its code.
  BitWriter n;
  put_plain_tables(n);
  lit(n, text("12"));
  n.put(257, 9);
  again.put(n);
  lit(n, text("3456"));
  end_entry(n);
  EXPECT_EQ(run(n, 6), text("12"));
}

TEST_F(FilterStreamTest, ABlockAcrossTheWindowEndThroughTheDecoder) {
  // 4 MB - 5 bytes of runs (258-byte matches at distance 1), then a record for the next ten
  // bytes, which wrap around the window end.
  const uint32_t fill = LzDecoder::kWindowSize - 5;
  BitWriter w;
  put_plain_tables(w);
  w.put('Z', 9);
  uint32_t n = 1;
  for (; n + 258 <= fill; n += 258) w.put(271 + 27, 9), w.put(31, 5), w.put(0, 6);
  for (; n < fill; n++) w.put('Z', 9);
  w.put(257, 9);
  define(1, 0, 10, xor_index_program()).put(w);
  lit(w, Bytes(10, 0x40));
  end_entry(w);
  Bytes out = run(w, fill + 10);
  ASSERT_EQ(out.size(), fill + 10u);
  EXPECT_EQ(out[fill - 1], 'Z');
  for (uint32_t i = 0; i < 10; i++) EXPECT_EQ(out[fill + i], 0x40 ^ i) << i;
}

TEST_F(FilterStreamTest, LongRecordLengthForms) {
  // Length codes 6 (one more byte) and 7 (16 bits) around a program with static data.
  for (size_t extra : {size_t{20}, size_t{400}}) {
    VmAssembler a;
    a.add(at(0), imm(0x01010101));
    FilterRecord r = define(1, 0, 4, a.finish(Bytes(extra, 0x55)));
    BitWriter w;
    put_plain_tables(w);
    w.put(257, 9);
    r.put(w);
    lit(w, text("abcd"));
    end_entry(w);
    EXPECT_EQ(run(w, 4), text("bcde")) << extra;
  }
}

TEST_F(FilterStreamTest, StandardFilterByItsKnownCode) {
  // An x86 call block at output position 3: the address field at 4 holds 0x100 and becomes
  // 0x100 - 4.
  BitWriter w;
  put_plain_tables(w);
  lit(w, text("abc"));
  w.put(257, 9);
  define(1, 0, 8, test::standard_filter_code(53, 0xAD576887)).put(w);
  lit(w, Bytes{0xE8, 0x00, 0x01, 0x00, 0x00, 0x90, 0x90, 0x90});
  end_entry(w);
  EXPECT_EQ(run(w, 11), (Bytes{'a', 'b', 'c', 0xE8, 0xFC, 0x00, 0x00, 0x00, 0x90, 0x90, 0x90}));
}

TEST_F(FilterStreamTest, FilteredOutputIsWrittenWholePastTheEntrySize) {
  BitWriter w;
  put_plain_tables(w);
  w.put(257, 9);
  define(1, 0, 6, add_program(1)).put(w);
  lit(w, text("abcdef"));
  end_entry(w);
  EXPECT_EQ(run(w, 4), text("bcdefg"));
}

// Hands the decoder a scripted character stream in place of the PPM model.
struct ScriptedPpm : LzPpmHook {
  std::vector<int> chars;
  size_t next = 0;
  bool read_block_header(LzDecoder& d) override {
    d.input.skip_bits(8);
    d.hooks.ppm_escape = 7;
    return true;
  }
  int decode_char(LzDecoder&) override { return next < chars.size() ? chars[next++] : -1; }
};

TEST_F(FilterStreamTest, PpmRecordsFilterTheirBlocks) {
  ScriptedPpm ppm;
  dec.set_ppm_hook(&ppm);
  FilterRecord r = define(1, 0, 4, add_program(1));
  Bytes body = r.body();
  ppm.chars = {'x', 7, 3};
  for (uint8_t b : FilterRecord::header(r.flags(), body.size())) ppm.chars.push_back(b);
  ppm.chars.insert(ppm.chars.end(), body.begin(), body.end());
  for (char c : std::string("abcdy")) ppm.chars.push_back(c);
  ppm.chars.insert(ppm.chars.end(), {7, 2});
  BitWriter w;
  w.put(0x80, 8);
  EXPECT_EQ(run(w, 6), text("xbcdey"));

  // The record's characters run out: decoding stops there.
  ppm.next = 0;
  ppm.chars.resize(3 + 1 + body.size() / 2);
  EXPECT_EQ(run(w, 6), text("x"));
}

}  // namespace
}  // namespace kiv
