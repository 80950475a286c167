// Archives shaped to buy work: small streams that ask the decoder for many filter runs, long
// queues, many or large definitions, a block that never completes, heaps of changing size.
// Each shape must end with the entry refused (or decoded, where it is valid) and within the
// bounds of the README's "Limits", measured by the counters the decoder keeps.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/bit_writer.h"
#include "support/filter_code.h"
#include "support/memory_source.h"
#include "support/vm_assembler.h"
#include "unpack/filter_pipeline.h"
#include "unpack/lz_decoder.h"
#include "unpack/ppm_block_decoder.h"
#include "unpack/ppm_model.h"

namespace kiv {
namespace {

using Bytes = std::vector<uint8_t>;
using test::BitWriter;
using test::FilterRecord;
using test::imm;
using test::reg;
using test::VmAssembler;

// Budget of one run in these tests: the bounds scale with it, the tests run quickly.
constexpr int32_t kRunBudget = 200000;
constexpr uint8_t kEscape = 7;

// Hands the decoder a scripted character stream in place of the PPM model: records in PPM
// blocks reach the pipeline exactly as the model would hand them over.
struct ScriptedPpm : LzPpmHook {
  std::vector<int> chars;
  size_t next = 0;
  bool read_block_header(LzDecoder& d) override {
    d.input.skip_bits(8);
    d.hooks.ppm_escape = kEscape;
    return true;
  }
  int decode_char(LzDecoder&) override { return next < chars.size() ? chars[next++] : -1; }
};

// One entry's packed data, as LZ symbols (every main symbol coded in 9 bits as its number) or
// as the characters of a PPM block.
struct Stream {
  bool ppm;
  BitWriter lz;
  ScriptedPpm model;
  size_t records = 0;

  explicit Stream(bool is_ppm) : ppm(is_ppm) {
    if (ppm) {
      lz.put(0x80, 8);
      return;
    }
    lz.put(0, 2);
    for (int i = 0; i < 20; i++) lz.put(5, 4);
    for (int i = 0; i < 404; i++) lz.put(i < 299 ? 9 : i < 359 ? 6 : 5, 5);
  }
  void literals(size_t n, uint8_t c = 'a') {
    for (size_t i = 0; i < n; i++) ppm ? model.chars.push_back(c) : lz.put(c, 9);
  }
  // n more bytes, as repeats of the last one.
  void repeat(uint32_t n) {
    if (ppm) {
      for (; n >= 4 + 255; n -= 4 + 255) model.chars.insert(model.chars.end(), {kEscape, 5, 255});
      if (n >= 4) model.chars.insert(model.chars.end(), {kEscape, 5, static_cast<int>(n - 4)});
      literals(n < 4 ? n : 0);
      return;
    }
    for (; n >= 258; n -= 258) lz.put(271 + 27, 9), lz.put(31, 5), lz.put(0, 6);
    literals(n);
  }
  void record(const FilterRecord& r) {
    records++;
    if (!ppm) {
      lz.put(257, 9);
      r.put(lz);
      return;
    }
    Bytes body = r.body();
    model.chars.insert(model.chars.end(), {kEscape, 3});
    for (uint8_t b : FilterRecord::header(r.flags(), body.size())) model.chars.push_back(b);
    model.chars.insert(model.chars.end(), body.begin(), body.end());
  }
  void end() {
    if (ppm) {
      model.chars.insert(model.chars.end(), {kEscape, 2});
    } else {
      lz.put(256, 9);
      lz.put(0, 2);
    }
  }
};

// Counts down R0 from n: 2n + 2 commands.
Bytes countdown_program(uint32_t n, const Bytes& static_data = {}) {
  VmAssembler a;
  a.mov(reg(0), imm(n));
  VmAssembler::Label loop = a.here();
  a.dec(reg(0));
  a.jnz(loop);
  a.ret();
  return a.finish(static_data);
}

// A program of n one-register commands.
Bytes long_program(uint32_t n) {
  VmAssembler a;
  for (uint32_t i = 0; i < n; i++) a.inc(reg(i % 7));
  a.ret();
  return a.finish();
}

FilterRecord define(int number, uint32_t start, int64_t length, const Bytes& code) {
  return FilterRecord{.number = number, .start = start, .length = length, .code = code};
}
FilterRecord reuse(uint32_t start) { return FilterRecord{.start = start}; }

struct Outcome {
  bool over_limit;
  DecoderWork work;
  uint64_t written;
};

Outcome decode(Stream& s) {
  DataPipe pipe;
  pipe.show_progress = false;
  LzDecoder dec(pipe);
  FilterPipeline fp;
  fp.vm.budget = kRunBudget;
  fp.vm_allowance = kRunBudget;
  dec.set_filter_hook(&fp);
  if (s.ppm) dec.set_ppm_hook(&s.model);
  test::MemorySource src(s.lz.finish(8));
  src.prepare(pipe);
  pipe.test_mode = true;
  dec.output.dest_size = INT64_MAX;
  dec.decode_entry(29, false);
  return {dec.output.over_limit, dec.work, pipe.unpacked_written};
}

struct Shape {
  const char* what;
  std::function<void(Stream&)> build;
  bool refused;
};

// Straight-line commands a run may take past its budget (the budget is checked at jumps).
constexpr uint64_t kStraightSlack = 65536;
// What one definition and one queued use may add before the check that refuses them.
constexpr uint64_t kOneRecordBytes = 2u << 20;

const Shape kShapes[] = {
    {"a program that loops to its budget, reused by many records",
     [](Stream& s) {
       s.record(define(1, 0, 1, countdown_program(kRunBudget / 2 - 8)));
       s.literals(1);
       for (int i = 0; i < 300; i++) {
         s.record(reuse(0));
         s.literals(1);
       }
       s.end();
     },
     true},
    {"uses of a definition with 8 KB of static data queued without end",
     [](Stream& s) {
       s.record(define(1, 1000, 1, countdown_program(1, Bytes(8000, 0x5A))));
       for (int i = 0; i < 9000; i++) s.record(reuse(1000));
       s.end();
     },
     true},
    {"definitions without end",
     [](Stream& s) {
       for (int i = 0; i < 1100; i++) s.record(define(i + 1, 1000, 1, countdown_program(1)));
       s.end();
     },
     true},
    {"definitions of 28,000 commands each",
     [](Stream& s) {
       const Bytes code = long_program(28000);
       for (int i = 0; i < 16; i++) s.record(define(i + 1, 1000, 1, code));
       s.end();
     },
     true},
    {"a block that never completes, with records behind it in a full window",
     [](Stream& s) {
       s.literals(1);
       s.record(define(1, 0, 0x7FFFFFF0, countdown_program(1)));
       s.repeat(LzDecoder::kWindowSize - 200);
       for (int i = 0; i < 6000; i++) s.record(reuse(1000));
       s.end();
     },
     false},
    {"a sound filter over a whole window of blocks",
     [](Stream& s) {
       s.record(define(1, 0, 0x10000, countdown_program(0x8000)));
       s.repeat(0x10000);
       for (int i = 0; i < 63; i++) {
         s.record(reuse(0));
         s.repeat(0x10000);
       }
       s.end();
     },
     false},
    {"a program without jumps, used on empty blocks by many records",
     [](Stream& s) {
       s.record(define(1, 0, 0, long_program(20000)));
       s.literals(1);
       for (int i = 0; i < 3000; i++) {
         s.record(reuse(0));
         s.literals(1);
       }
       s.end();
     },
     true},
};

TEST(HostileInput, EveryShapeEndsWithinTheBounds) {
  for (bool ppm : {false, true}) {
    for (const Shape& shape : kShapes) {
      SCOPED_TRACE(std::string(shape.what) + (ppm ? " (PPM)" : " (LZ)"));
      Stream s(ppm);
      shape.build(s);
      Outcome o = decode(s);
      EXPECT_EQ(o.over_limit, shape.refused);
      const DecoderWork& w = o.work;
      EXPECT_LE(w.vm_commands,
                kRunBudget + FilterPipeline::kVmCommandsPerByte * w.filtered_bytes + kStraightSlack);
      EXPECT_LE(w.definitions_peak, FilterPipeline::kMaxDefinitions);
      EXPECT_LE(w.queued_peak, FilterPipeline::kMaxQueued);
      EXPECT_LE(w.filter_bytes_peak, FilterPipeline::kMaxFilterBytes + kOneRecordBytes);
      // Flushes walk the queue once each, not once per step while a block is held.
      EXPECT_LE(w.queue_visits, 16 * (s.records + 1) + (o.written >> 10));
    }
  }
}

// The bounds against the shapes they stop, in figures: what the shapes above would have cost.
TEST(HostileInput, RefusedShapesStopEarly) {
  Stream loops(false);
  kShapes[0].build(loops);
  Outcome o = decode(loops);
  EXPECT_LT(o.work.vm_commands, 3u * kRunBudget);  // 300 runs of a full budget without the bound

  Stream queued(true);
  kShapes[1].build(queued);
  o = decode(queued);
  EXPECT_EQ(o.work.queued_peak, FilterPipeline::kMaxQueued);
  EXPECT_LT(o.work.filter_bytes_peak, 4u << 20);  // uses share the static data
}

TEST(HostileInput, ASoundFilterRunsUnbounded) {
  // The last shape decodes to 64 blocks of 64 KB, each run through a program of 64K commands
  // (one per byte): far more than one run's budget in all, all of it allowed.
  Stream s(false);
  kShapes[5].build(s);
  Outcome o = decode(s);
  EXPECT_FALSE(o.over_limit);
  EXPECT_EQ(o.written, 64u * 0x10000);
  EXPECT_GT(o.work.vm_commands, 60u * 0x10000);
}

// Block headers that keep changing the heap size: the heap is reallocated a few times, then
// lives on in the largest allocation.
TEST(HostileInput, HeapSizeChangesAllocateABoundedNumberOfTimes) {
  Bytes headers;
  for (int i = 0; i < 2000; i++) {
    // PPM, reset, order 8; 2 MB and 1 MB in turn; four range coder bytes.
    headers.insert(headers.end(), {0x80 | 0x20 | 7, static_cast<uint8_t>(i % 2 ? 0 : 1), 0, 0, 0, 0});
  }
  DataPipe pipe;
  pipe.show_progress = false;
  LzDecoder dec(pipe);
  test::MemorySource src(headers);
  src.prepare(pipe);
  dec.set_window(nullptr);
  ASSERT_TRUE(dec.input.refill());
  PpmBlockDecoder ppm;
  for (int i = 0; i < 2000; i++) ASSERT_TRUE(ppm.read_block_header(dec)) << i;
  // The ones that give memory back, and one more to grow to the largest size.
  EXPECT_EQ(dec.work.heap_allocations, PpmAllocator::kReturningAllocations + 1);
}

}  // namespace
}  // namespace kiv
