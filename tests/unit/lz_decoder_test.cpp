// The method-29 decoder on packed streams spelled out bit by bit. Most streams use one table
// set in which every code is its symbol's own number in a fixed width (main symbols 9 bits,
// distance slots 6, low distances 5, repeat length slots 5), so the bits can be read off.
#include <algorithm>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/bit_writer.h"
#include "support/memory_source.h"
#include "unpack/lz_decoder.h"

namespace kiv {
namespace {

using test::BitWriter;

// Code-length codes: all 20 get length 5, so length code n is written as n in 5 bits.
void put_code_length_codes(BitWriter& w) {
  for (int i = 0; i < 20; i++) w.put(5, 4);
}

void put_plain_tables(BitWriter& w, bool keep_previous = false) {
  w.align();
  w.put(0, 1);  // LZ block
  w.put(keep_previous ? 1 : 0, 1);
  put_code_length_codes(w);
  for (int i = 0; i < 404; i++) w.put(i < 299 ? 9 : i < 359 ? 6 : 5, 5);
}

// The same, but the low distances have sixteen 4-bit codes and no repeat code (the low value
// is then sent as its four bits).
void put_tables_with_4bit_low(BitWriter& w) {
  w.align();
  w.put(0, 1);
  w.put(0, 1);
  put_code_length_codes(w);
  for (int i = 0; i < 404; i++) w.put(i < 299 ? 9 : i < 359 ? 6 : i < 375 ? 4 : i < 376 ? 0 : 5, 5);
}

void lit(BitWriter& w, const std::string& s) {
  for (unsigned char c : s) w.put(c, 9);
}
void end_entry(BitWriter& w, bool new_tables_next = false) {
  w.put(256, 9);
  w.put(0, 1);
  w.put(new_tables_next ? 1 : 0, 1);
}
// Main symbol 271 + j with its length bits, then slot and the extra distance bits.
void match(BitWriter& w, int j, int length_bits, uint32_t length_extra, int slot) {
  w.put(271 + j, 9);
  if (length_bits) w.put(length_extra, length_bits);
  w.put(slot, 6);
}

struct Decoded {
  std::vector<uint8_t> bytes;
  uint64_t handed = 0;  // bytes the decoder passed to write_unpacked
};

// Decodes one entry through a pipe over memory; dest_size bounds what may be written.
Decoded decode_into(LzDecoder& dec, DataPipe& pipe, const std::vector<uint8_t>& packed,
                    int64_t dest_size, bool solid) {
  test::MemorySource src(packed);
  src.prepare(pipe);
  std::vector<uint8_t> out(static_cast<size_t>(dest_size) + 64);
  pipe.set_memory_output(out.data(), static_cast<uint32_t>(out.size()));
  dec.output.dest_size = dest_size;
  dec.decode_entry(29, solid);
  Decoded d;
  d.handed = pipe.unpacked_written;
  d.bytes.assign(out.begin(), out.end() - std::min<size_t>(out.size(), pipe.memory_left));
  return d;
}

std::string text(const Decoded& d) { return std::string(d.bytes.begin(), d.bytes.end()); }

struct Fixture : ::testing::Test {
  DataPipe pipe;
  LzDecoder dec{pipe};
  Fixture() { pipe.show_progress = false; }
  Decoded run(const BitWriter& w, int64_t dest_size, bool solid = false) {
    return decode_into(dec, pipe, w.finish(4), dest_size, solid);
  }
};

using LzDecoderTest = Fixture;

TEST_F(LzDecoderTest, LiteralsAndEndMarker) {
  BitWriter w;
  put_plain_tables(w);
  lit(w, "hello");
  end_entry(w);
  Decoded d = run(w, 5);
  EXPECT_EQ(text(d), "hello");
  EXPECT_EQ(d.handed, 5u);
}

TEST_F(LzDecoderTest, ShortMatchesRepeatedDistancesAndLastMatch) {
  BitWriter w;
  put_plain_tables(w);
  w.put(258, 9);  // no match yet: nothing happens
  lit(w, "ABCDEFGHIJ");
  w.put(265, 9), w.put(1, 3);  // distance 8 + 1 + 1 = 10
  w.put(264, 9), w.put(3, 2);  // 4 + 1 + 3 = 8
  w.put(263, 9), w.put(2, 2);  // 0 + 1 + 2 = 3
  w.put(265, 9), w.put(0, 3);  // 9; old distances now 9, 3, 8, 10
  w.put(262, 9), w.put(1, 5);  // k = 3: distance 10 to the front, length slot 1 = 3
  w.put(259, 9), w.put(0, 5);  // k = 0: distance 10, length 2, order unchanged
  w.put(261, 9), w.put(0, 5);  // k = 2: distance 3 to the front (3, 10, 9, 8)
  w.put(258, 9);               // the last match again: length 2, distance 3
  end_entry(w);
  Decoded d = run(w, 27);
  EXPECT_EQ(text(d), "ABCDEFGHIJABEFBEHIIJABEABEA");
  EXPECT_EQ(dec.tables().history.old[0], 3u);
  EXPECT_EQ(dec.tables().history.old[1], 10u);
  EXPECT_EQ(dec.tables().history.old[2], 9u);
  EXPECT_EQ(dec.tables().history.old[3], 8u);
  EXPECT_EQ(dec.tables().history.last_length, 2u);
}

// Reference copy for expected outputs: byte by byte, as the format defines a match.
void copy_ref(std::vector<uint8_t>& out, uint32_t length, uint32_t distance) {
  if (distance == 0 || distance > out.size()) {
    ADD_FAILURE() << "the expected bytes have no byte at distance " << distance;
    return;
  }
  for (uint32_t i = 0; i < length; i++) out.push_back(out[out.size() - distance]);
}

TEST_F(LzDecoderTest, LongDistancesLengthenMatches) {
  // Slot 25 covers 6145..8192 (11 bits: 7 high, 4 low), slot 35 covers 196609..262144
  // (16 bits: 12 high, 4 low); slot 3 is distance 4 with no extra bits.
  struct Case {
    int slot;
    uint32_t high;
    int high_bits;
    uint32_t low;
    uint32_t distance;
    uint32_t length;  // for main symbol 271 (base length 3)
  };
  // Slot 10 has no high bits; slot 59, the last, has 14 and ends at the window size.
  const Case cases[] = {
      {25, 127, 7, 14, 0x1FFF, 3},
      {25, 127, 7, 15, 0x2000, 4},
      {35, 4095, 12, 14, 0x3FFFF, 4},
      {35, 4095, 12, 15, 0x40000, 5},
      {10, 0, 0, 9, 42, 3},
      {59, 0x3FFF, 14, 15, 0x400000, 5},
  };
  // The low value as a code of a 5-bit table, and as the four bits of a plain one.
  for (int low_bits : {5, 4})
  for (const Case& c : cases) {
    std::vector<uint8_t> expect;
    BitWriter w;
    if (low_bits == 5)
      put_plain_tables(w);
    else
      put_tables_with_4bit_low(w);
    for (uint32_t i = 0; i < c.distance; i++) {
      uint8_t b = static_cast<uint8_t>((i * 7 + (i >> 8)) & 0xFF);
      expect.push_back(b);
      w.put(b, 9);
    }
    match(w, 0, 0, 0, c.slot);
    w.put(c.high, c.high_bits);
    w.put(c.low, low_bits);
    copy_ref(expect, c.length, c.distance);
    w.put(259, 9), w.put(0, 5);  // the repeated distance keeps its own length: 2
    copy_ref(expect, 2, c.distance);
    w.put(258, 9);
    copy_ref(expect, 2, c.distance);
    w.put(263, 9), w.put(3, 2);  // a short match never grows
    copy_ref(expect, 2, 4);
    end_entry(w);
    Decoded d = run(w, static_cast<int64_t>(expect.size()));
    EXPECT_EQ(d.bytes, expect) << "distance " << c.distance << ", low code of " << low_bits;
    EXPECT_EQ(dec.tables().history.last_length, 2u);
    EXPECT_EQ(dec.tables().last_low_distance, c.low);
  }
}

TEST_F(LzDecoderTest, LowDistanceRepeatCoversSixteenDistances) {
  std::vector<uint8_t> expect;
  BitWriter w;
  put_plain_tables(w);
  for (int i = 0; i < 64; i++) expect.push_back(static_cast<uint8_t>(i * 3));
  for (uint8_t b : expect) w.put(b, 9);
  // Slot 10: distance 33 + low value, no high bits.
  match(w, 0, 0, 0, 10), w.put(5, 5);  // low 5: distance 38
  copy_ref(expect, 3, 38);
  match(w, 1, 0, 0, 10), w.put(16, 5);  // repeat symbol: 5 again, 15 more follow
  copy_ref(expect, 4, 38);
  for (int i = 0; i < 15; i++) {
    match(w, 2 + (i % 5), 0, 0, 10);  // no low bits in the stream
    copy_ref(expect, 5 + (i % 5), 38);
  }
  match(w, 0, 0, 0, 10), w.put(0, 5);  // low symbols are read again
  copy_ref(expect, 3, 33);
  // Slots below 10 never touch the low state: slot 9 is 25 + 3 bits.
  match(w, 0, 0, 0, 9), w.put(6, 3);
  copy_ref(expect, 3, 31);
  end_entry(w);
  Decoded d = run(w, static_cast<int64_t>(expect.size()));
  EXPECT_EQ(d.bytes, expect);
  EXPECT_EQ(dec.tables().low_repeat, 0u);
  EXPECT_EQ(dec.tables().last_low_distance, 0u);
}

TEST_F(LzDecoderTest, LowDistanceCodesChangeWithTheTables) {
  // Plain 4-bit low codes, then a table of 5-bit low codes, then plain again.
  std::vector<uint8_t> expect;
  BitWriter w;
  put_tables_with_4bit_low(w);
  for (int i = 0; i < 64; i++) expect.push_back(static_cast<uint8_t>(i * 5 + 1));
  for (uint8_t b : expect) w.put(b, 9);
  match(w, 0, 0, 0, 10), w.put(5, 4);  // slot 10: 33 + low
  copy_ref(expect, 3, 38);
  w.put(256, 9), w.put(1, 1);  // new tables, the entry goes on
  put_plain_tables(w);
  match(w, 0, 0, 0, 10), w.put(11, 5);
  copy_ref(expect, 3, 44);
  w.put(256, 9), w.put(1, 1);
  put_tables_with_4bit_low(w);
  match(w, 1, 0, 0, 12), w.put(0, 1), w.put(3, 4);  // slot 12: 65 + 16 * high + low
  copy_ref(expect, 4, 68);
  match(w, 0, 0, 0, 10), w.put(15, 4);
  copy_ref(expect, 3, 48);
  end_entry(w);
  Decoded d = run(w, static_cast<int64_t>(expect.size()));
  EXPECT_EQ(d.bytes, expect);
  EXPECT_EQ(dec.tables().last_low_distance, 15u);
}

TEST_F(LzDecoderTest, NewTablesWithRepeatAndZeroRunCodes) {
  BitWriter w;
  put_plain_tables(w);
  lit(w, "xy");
  w.put(256, 9);
  w.put(1, 1);  // new tables, the entry goes on
  w.align();
  w.put(0, 1);
  w.put(1, 1);  // lengths are deltas against the previous set
  put_code_length_codes(w);
  w.put(19, 5), w.put(54, 7);   // symbols 0..64: 11 + 54 zero lengths
  w.put(10, 5);                 // symbol 65: (9 + 10) mod 16 = 3
  w.put(16, 5), w.put(0, 3);    // 66..68: repeat 3 three times
  w.put(19, 5), w.put(127, 7);  // 69..206 zero
  w.put(19, 5), w.put(38, 7);   // 207..255 zero
  w.put(8, 5);                  // 256: (9 + 8) mod 16 = 1
  w.put(19, 5), w.put(31, 7);   // 257..298 zero
  w.put(19, 5), w.put(49, 7);   // 60 distance slots zero
  w.put(18, 5), w.put(7, 3);    // 10 low distances zero
  w.put(18, 5), w.put(4, 3);    // 7 more
  w.put(19, 5), w.put(17, 7);   // 28 repeat length slots zero
  // 256 -> 0, 65 -> 100, 66 -> 101, 67 -> 110, 68 -> 111
  w.put(0b100, 3), w.put(0b111, 3), w.put(0b101, 3);
  w.put(0, 1), w.put(0, 1), w.put(0, 1);  // 256, end of entry
  Decoded d = run(w, 5);
  EXPECT_EQ(text(d), "xyADB");
  EXPECT_EQ(dec.tables().previous_lengths[65], 3);
  EXPECT_EQ(dec.tables().previous_lengths[256], 1);
  EXPECT_EQ(dec.tables().previous_lengths[0], 0);
}

TEST_F(LzDecoderTest, CodeLengthEscapeFifteen) {
  // Code-length code lengths: 15 then 0 is a real 15 (symbol 0); 15 then 1 is three zeros
  // (symbols 1..3); symbols 4..19 have length 5 and take codes 0..15 in order, so symbol 0
  // gets the 15-bit code 100000000000000.
  BitWriter w;
  w.put(0, 2);
  w.put(15, 4), w.put(0, 4);
  w.put(15, 4), w.put(1, 4);
  for (int i = 4; i < 20; i++) w.put(5, 4);
  auto code = [&](int n) { w.put(n - 4, 5); };
  for (int i = 0; i < 404; i++) {
    if (i == 375)
      w.put(0x4000, 15);  // low distance symbol 16 gets length 0
    else
      code(i < 299 ? 9 : i < 359 ? 6 : 5);
  }
  lit(w, "ok");
  end_entry(w);
  Decoded d = run(w, 2);
  EXPECT_EQ(text(d), "ok");
  EXPECT_EQ(dec.tables().previous_lengths[374], 5);
  EXPECT_EQ(dec.tables().previous_lengths[375], 0);
  EXPECT_EQ(dec.tables().previous_lengths[376], 5);
}

TEST_F(LzDecoderTest, RepeatCodeBeforeAnyLengthRepeatsZero) {
  BitWriter w;
  w.put(0, 2);
  put_code_length_codes(w);
  w.put(16, 5), w.put(0, 3);  // main symbols 0..2: nothing to repeat, so zero
  for (int i = 3; i < 404; i++) w.put(i < 299 ? 9 : i < 359 ? 6 : 5, 5);
  // The length-9 main symbols now start at 3: symbol s has code s - 3.
  for (char c : std::string("zip")) w.put(static_cast<uint32_t>(c) - 3, 9);
  w.put(256 - 3, 9), w.put(0, 2);
  Decoded d = run(w, 3);
  EXPECT_EQ(text(d), "zip");
  EXPECT_EQ(dec.tables().previous_lengths[2], 0);
}

TEST_F(LzDecoderTest, SolidEntriesKeepWindowDistancesAndTables) {
  BitWriter w1;
  put_plain_tables(w1);
  lit(w1, "solid-");
  w1.put(263, 9), w1.put(0, 2);  // distance 1: "--"
  end_entry(w1, false);          // the next entry goes on with these tables
  EXPECT_EQ(text(run(w1, 8)), "solid---");
  EXPECT_TRUE(dec.tables().ready);

  BitWriter w2;  // no table header: the tables carry over
  w2.put(271, 9), w2.put(4, 6);  // slot 4: distance 5 + 1 bit
  w2.put(0, 1);                  // distance 5, length 3: "id-"
  w2.put(259, 9), w2.put(1, 5);  // old distance 5 again, length 3: "--i"
  end_entry(w2, true);           // the next one starts with tables
  EXPECT_EQ(text(run(w2, 6, true)), "id---i");
  EXPECT_FALSE(dec.tables().ready);

  BitWriter w3;
  w3.put(0, 1);
  w3.put(1, 1);  // keep: every delta is 0, so the set is unchanged
  put_code_length_codes(w3);
  for (int i = 0; i < 404; i++) w3.put(0, 5);
  w3.put(258, 9);  // the previous entry's last match: length 3, distance 5
  end_entry(w3);
  EXPECT_EQ(text(run(w3, 3, true)), "d--");
  EXPECT_EQ(dec.tables().previous_lengths[0], 9);
}

TEST_F(LzDecoderTest, NonSolidEntryStartsFromScratch) {
  BitWriter w1;
  put_plain_tables(w1);
  lit(w1, "first");
  w1.put(263, 9), w1.put(1, 2);  // distance 2
  end_entry(w1);
  EXPECT_EQ(text(run(w1, 7)), "firstst");

  // Same table bits with the keep flag: after a fresh start the deltas add to zeros, so the
  // set is the plain one. 258 and 259 find no earlier match.
  BitWriter w2;
  put_plain_tables(w2, true);
  w2.put(258, 9);
  lit(w2, "ab");
  w2.put(259, 9), w2.put(0, 5);  // distance 0 copies a byte onto itself
  end_entry(w2);
  Decoded d = run(w2, 2);
  EXPECT_EQ(text(d), "ab");
  EXPECT_EQ(dec.tables().previous_lengths[0], 9);
  EXPECT_EQ(dec.window.pos, 4u);
}

TEST_F(LzDecoderTest, EntryWithoutEndMarkerIsCutAtDestSize) {
  BitWriter w;
  put_plain_tables(w);
  lit(w, "hello");
  // No end marker: the zero bytes behind the data decode as literal 0 until the input runs
  // out; nothing past dest_size may reach the pipe.
  Decoded d = run(w, 5);
  EXPECT_EQ(text(d), "hello");
  EXPECT_EQ(d.handed, 5u);
  EXPECT_GT(dec.output.written_size, 5);
}

TEST_F(LzDecoderTest, StopsAtFilterRecordAndPpmBlockWithoutHooks) {
  dec.set_filter_hook(nullptr);  // every decoder starts with its own filter pipeline
  BitWriter w;
  put_plain_tables(w);
  lit(w, "ab");
  w.put(257, 9);
  lit(w, "cd");
  end_entry(w);
  EXPECT_EQ(text(run(w, 4)), "ab");  // what came before is still flushed

  BitWriter p;
  p.put(0x80, 8);  // a PPM block header
  p.put(0, 16);
  EXPECT_EQ(run(p, 4).handed, 0u);
  EXPECT_EQ(dec.tables().coding, LzDecoder::BlockCoding::kPpm);
}

TEST_F(LzDecoderTest, OtherVersionsDoNothing) {
  BitWriter w;
  put_plain_tables(w);
  lit(w, "x");
  end_entry(w);
  test::MemorySource src(w.finish(4));
  src.prepare(pipe);
  uint8_t out[4];
  pipe.set_memory_output(out, 4);
  dec.output.dest_size = 1;
  dec.decode_entry(20, false);
  EXPECT_EQ(pipe.unpacked_written, 0u);
  EXPECT_EQ(pipe.packed_read, 0);
}

TEST_F(LzDecoderTest, TruncatedTablesStopWithoutOutput) {
  BitWriter w;
  put_plain_tables(w);
  std::vector<uint8_t> bytes = w.finish();
  bytes.resize(bytes.size() / 2);
  Decoded d = decode_into(dec, pipe, bytes, 10, false);
  EXPECT_EQ(d.handed, 0u);
}

// Records the window position of every flush, then writes plainly.
struct FlushRecorder : LzFilterHook {
  std::vector<uint32_t> at;
  bool read_filter_lz(LzDecoder&) override { return false; }
  bool read_filter_ppm(LzDecoder&) override { return false; }
  void flush(LzDecoder& d) override {
    at.push_back(d.window.pos);
    d.write_area(d.window.flushed_pos, d.window.pos);
    d.window.flushed_pos = d.window.pos;
  }
  void reset_filters() override {}
};

// `fill` bytes of 'Z' with runs at distance 1.
void put_z_run(BitWriter& w, uint32_t fill) {
  w.put('Z', 9);
  uint32_t n = 1;
  while (n < fill) {
    uint32_t len = fill - n >= 258 ? 258 : fill - n;
    if (len < 3) {
      w.put('Z', 9);
      n++;
      continue;
    }
    // Length slots 24..27: 128 + 32 * (j - 24) + 3 + five bits; below that, pick by hand.
    if (len >= 131) {
      int j = 24 + static_cast<int>((len - 131) / 32);
      match(w, j, 5, (len - 131) % 32, 0);
    } else {
      w.put('Z', 9);
      len = 1;
    }
    n += len;
  }
}

// Fills the window to `fill` bytes of 'Z', then a 260-byte match at distance 0x40000, then
// ten literals.
BitWriter window_filling_stream(uint32_t fill) {
  BitWriter w;
  put_plain_tables(w);
  put_z_run(w, fill);
  match(w, 27, 5, 31, 35);  // 258 + 2 with distance 196609 + 65535 = 0x40000
  w.put(4095, 12), w.put(15, 5);
  lit(w, "0123456789");
  end_entry(w);
  return w;
}

TEST_F(LzDecoderTest, FullWindowIsFlushedBeforeItIsOverwritten) {
  // 260 free bytes pass the flush test; the 260-byte match would fill the window exactly and
  // make it look empty. It must be flushed first, and no byte may be lost.
  const uint32_t fill = LzDecoder::kWindowSize - 260;
  FlushRecorder rec;
  dec.set_filter_hook(&rec);
  Decoded d = run(window_filling_stream(fill), fill + 270);
  ASSERT_EQ(d.bytes.size(), fill + 270u);
  EXPECT_EQ(d.handed, fill + 270u);
  for (uint32_t i = 0; i < fill + 260; i++) ASSERT_EQ(d.bytes[i], 'Z') << i;
  EXPECT_EQ(std::string(d.bytes.end() - 10, d.bytes.end()), "0123456789");
  ASSERT_EQ(rec.at.size(), 2u);
  EXPECT_EQ(rec.at[0], fill);  // just before the match
  EXPECT_EQ(rec.at[1], 10u);  // the final flush, after the window wrapped
}

TEST_F(LzDecoderTest, FlushTimingIsUnchangedWhenTheMatchFits) {
  // One more free byte: the match leaves one byte, and the next step flushes as usual.
  const uint32_t fill = LzDecoder::kWindowSize - 261;
  FlushRecorder rec;
  dec.set_filter_hook(&rec);
  Decoded d = run(window_filling_stream(fill), fill + 270);
  ASSERT_EQ(d.handed, fill + 270u);
  EXPECT_EQ(std::string(d.bytes.end() - 10, d.bytes.end()), "0123456789");
  ASSERT_EQ(rec.at.size(), 2u);
  EXPECT_EQ(rec.at[0], LzDecoder::kWindowSize - 1);
  EXPECT_EQ(rec.at[1], 9u);
}

TEST_F(LzDecoderTest, DistanceNearTheWindowSizeReadsHistoryJustAheadOfTheMatch) {
  // After the window wrapped, a 3-byte match is followed by a match from 4M - 1 back, whose
  // source is the old 'Z' history just ahead. Copying in wide pieces past the end of the
  // first match must not leave anything there.
  const uint32_t window = LzDecoder::kWindowSize;
  BitWriter w;
  put_plain_tables(w);
  put_z_run(w, window);
  std::string expect(window, 'Z');
  const std::string abc = "abcdefghijklmnopqrstuvwxyz";
  lit(w, abc);
  expect += abc;
  match(w, 0, 0, 0, 9), w.put(1, 3);  // slot 9 covers 25..32: distance 26
  expect += "abc";
  // Slot 59 starts at 0x3C0001 (width 18: 14 high, 4 low bits); 0x3FFFFF lengthens 3 to 5.
  const uint32_t extra = 0x3FFFFF - 0x3C0001;
  match(w, 0, 0, 0, 59), w.put(extra >> 4, 14), w.put(extra & 15, 5);
  expect += "ZZZZZ";
  end_entry(w);
  Decoded d = run(w, static_cast<int64_t>(expect.size()));
  ASSERT_EQ(d.bytes.size(), expect.size());
  EXPECT_EQ(std::string(d.bytes.end() - 34, d.bytes.end()), expect.substr(expect.size() - 34));
}

// A 258-byte match at distance 10 whose last byte lands at window position end (taken
// modulo the window), between 'Z' runs and literals: the fast loop stops taking whole steps
// 260 bytes before the window's end and where a flush is due, and the exact steps take over;
// the bytes must not depend on which loop makes the copy.
TEST_F(LzDecoderTest, MatchesEndingAtAndAcrossTheFastLoopsWindowLimit) {
  const uint32_t window = LzDecoder::kWindowSize;
  for (uint32_t end : {window - 2 * 260, window - 261, window - 260, window - 259, window - 1,
                       window, window + 1, window + 100}) {
    const uint32_t fill = end - 10 - 258;
    BitWriter w;
    put_plain_tables(w);
    put_z_run(w, fill);
    std::vector<uint8_t> expect(fill, 'Z');
    const std::string abc = "abcdefghij";
    lit(w, abc);
    expect.insert(expect.end(), abc.begin(), abc.end());
    match(w, 27, 5, 31, 6), w.put(1, 2);  // 3 + 224 + 31; slot 6: 9 + 1
    copy_ref(expect, 258, 10);
    lit(w, "0123");
    expect.insert(expect.end(), {'0', '1', '2', '3'});
    end_entry(w);
    Decoded d = run(w, static_cast<int64_t>(expect.size()));
    ASSERT_EQ(d.bytes.size(), expect.size()) << "end " << end;
    EXPECT_TRUE(d.bytes == expect) << "end " << end;
  }
}

// After the window has wrapped, matches whose source lies just before its end: wholly
// before it, crossing it, and starting at it, at distances for each width of the copy.
TEST_F(LzDecoderTest, CopiesWhoseSourceWrapsAroundTheWindowEnd) {
  const uint32_t window = LzDecoder::kWindowSize;
  struct Case {
    uint32_t distance;
    uint32_t length;
  };
  // Each starts at window position 40 (window + 40 bytes written): source start 40 - distance.
  const Case cases[] = {{100, 50}, {100, 60}, {100, 100}, {60, 3}, {45, 20}, {41, 258},
                        {48, 9},   {50, 16},  {52, 4}};
  for (const Case& c : cases) {
    BitWriter w;
    put_plain_tables(w);
    put_z_run(w, window - 200);
    std::vector<uint8_t> expect(window - 200, 'Z');
    for (int i = 0; i < 240; i++) {  // distinct bytes over the window's end
      uint8_t b = static_cast<uint8_t>(i * 37 + 11);
      w.put(b, 9);
      expect.push_back(b);
    }
    // The distance by slot and extra bits: slots 12..19 have 5..8 bits, distances from 65.
    uint32_t v = c.distance - 1;
    uint32_t slot = lz29::distance_slot(v);
    uint32_t bits = lz29::kDistance.bits[slot];
    uint32_t extra = v - lz29::kDistance.base[slot];
    uint32_t j = lz29::length_slot(c.length - 3);
    w.put(271 + j, 9);
    if (lz29::kLengthBits[j]) w.put(c.length - 3 - lz29::kLengthBase[j], lz29::kLengthBits[j]);
    w.put(slot, 6);
    if (slot < 10) {
      if (bits) w.put(extra, static_cast<int>(bits));
    } else {
      if (bits > 4) w.put(extra >> 4, static_cast<int>(bits - 4));
      w.put(extra & 15, 5);
    }
    copy_ref(expect, c.length, c.distance);
    lit(w, "!");
    expect.push_back('!');
    end_entry(w);
    Decoded d = run(w, static_cast<int64_t>(expect.size()));
    ASSERT_EQ(d.bytes.size(), expect.size());
    EXPECT_TRUE(std::equal(d.bytes.end() - 600, d.bytes.end(), expect.end() - 600))
        << "distance " << c.distance << " length " << c.length;
  }
}

// A long match (length 3..258) at any distance up to 0x2000, coded by slot and extra bits.
void long_match(BitWriter& w, uint32_t length, uint32_t distance) {
  uint32_t v = distance - 1;
  uint32_t slot = lz29::distance_slot(v);
  uint32_t bits = lz29::kDistance.bits[slot];
  uint32_t extra = v - lz29::kDistance.base[slot];
  uint32_t j = lz29::length_slot(length - 3);
  w.put(271 + j, 9);
  if (lz29::kLengthBits[j]) w.put(length - 3 - lz29::kLengthBase[j], lz29::kLengthBits[j]);
  w.put(slot, 6);
  if (slot < 10) {
    if (bits) w.put(extra, static_cast<int>(bits));
  } else {
    if (bits > 4) w.put(extra >> 4, static_cast<int>(bits - 4));
    w.put(extra & 15, 5);
  }
}

// Matches at every distance up to a little over the widest copy piece, with lengths around
// the piece widths, each followed by a literal: the bytes must be those of a byte-by-byte
// copy, and the literal lands where the match ended. Enough literals follow for all of them
// to run in the fast loop.
TEST_F(LzDecoderTest, ShortDistancesRepeatTheirPatternAtEveryLength) {
  BitWriter w;
  put_plain_tables(w);
  std::vector<uint8_t> expect;
  for (int i = 0; i < 40; i++) {
    uint8_t b = static_cast<uint8_t>(i * 37 + 11);
    w.put(b, 9);
    expect.push_back(b);
  }
  const uint32_t lengths[] = {3, 5, 7, 8, 9, 15, 16, 17, 23, 31, 32, 33, 47, 100, 258};
  for (uint32_t distance = 1; distance <= 36; distance++) {
    for (uint32_t length : lengths) {
      long_match(w, length, distance);
      copy_ref(expect, length, distance);
      uint8_t b = static_cast<uint8_t>(distance * 7 + length);
      w.put(b, 9);
      expect.push_back(b);
    }
  }
  for (int i = 0; i < 400; i++) {
    w.put('.', 9);
    expect.push_back('.');
  }
  end_entry(w);
  Decoded d = run(w, static_cast<int64_t>(expect.size()));
  ASSERT_EQ(d.bytes.size(), expect.size());
  for (size_t i = 0; i < expect.size(); i++)
    ASSERT_EQ(d.bytes[i], expect[i]) << "first difference at byte " << i;
}

// After the window wrapped, short matches at distances from 16 on (copied as two 16-byte
// pieces whatever their length) are each followed by a match from 4M - 1 back, which reads
// the old 'Z' history just past the short match's end, through all 32 bytes that the pieces
// may have covered.
TEST_F(LzDecoderTest, HistoryBehindAShortMatchSurvivesItsWidePieces) {
  const uint32_t window = LzDecoder::kWindowSize;
  const uint32_t far = window - 1;
  const uint32_t far_length = 38 + lz29::length_bonus(far);
  BitWriter w;
  put_plain_tables(w);
  put_z_run(w, window);
  std::string expect(window, 'Z');
  const std::string abc = "abcdefghijklmnopqrstuvwxyz0123456789";
  lit(w, abc);
  expect += abc;
  for (uint32_t length : {3u, 16u, 17u, 31u, 32u}) {
    long_match(w, length, 20);
    for (uint32_t i = 0; i < length; i++) expect += expect[expect.size() - 20];
    long_match(w, 38, far);
    expect += std::string(far_length, 'Z');
  }
  end_entry(w);
  Decoded d = run(w, static_cast<int64_t>(expect.size()));
  ASSERT_EQ(d.bytes.size(), expect.size());
  EXPECT_EQ(text(d).substr(window), expect.substr(window));
}

// Canonical codes as the format assigns them: shorter codes first, and within one length in
// increasing symbol order.
std::vector<uint32_t> canonical_codes(const std::vector<uint8_t>& lengths) {
  std::vector<uint32_t> codes(lengths.size());
  uint32_t code = 0;
  for (int len = 1; len <= 15; len++) {
    for (size_t s = 0; s < lengths.size(); s++)
      if (lengths[s] == len) codes[s] = code++;
    code <<= 1;
  }
  return codes;
}

TEST_F(LzDecoderTest, LongCodesThroughTheSecondLevelTable) {
  // Main codes of 9 bits but for 'q' (15 bits), 'r' (12), 's' (11) and the end marker (13):
  // all longer than the first lookup level, with prefixes of their own under it.
  std::vector<uint8_t> main(299, 9);
  main['q'] = 15, main['r'] = 12, main['s'] = 11, main[256] = 13;
  std::vector<uint32_t> code = canonical_codes(main);
  BitWriter w;
  w.align();
  w.put(0, 2);
  put_code_length_codes(w);
  for (int i = 0; i < 404; i++) w.put(i < 299 ? main[i] : i < 359 ? 6 : 5, 5);
  const std::string text_in = "qrsqaqrrsszq";
  for (unsigned char c : text_in) w.put(code[c], main[c]);
  w.put(code[256], 13), w.put(0, 2);
  Decoded d = run(w, static_cast<int64_t>(text_in.size()));
  EXPECT_EQ(text(d), text_in);
}

// The value of the 9 bits at bit position at, zero past the end of the data.
uint32_t nine_bits_at(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = at; i < at + 9; i++) {
    size_t byte = i / 8;
    v = v << 1 | (byte < bytes.size() ? (bytes[byte] >> (7 - i % 8)) & 1 : 0);
  }
  return v;
}

TEST_F(LzDecoderTest, InputEndingNearTheFastLoopsSlackIsDecodedUpToItsOverrun) {
  // Literals without an end marker, cut at every length over the last 40 bytes: decoding goes
  // on while each step starts at or before the last byte read (zero bits decode as literal
  // 0), and the bytes must be those of the plain step-by-step rule.
  BitWriter w;
  put_plain_tables(w);
  const size_t header_bits = w.bit_count();
  for (int i = 0; i < 400; i++) w.put(static_cast<uint32_t>('a' + i % 26), 9);
  const std::vector<uint8_t> full = w.finish();
  for (size_t cut = full.size() - 40; cut <= full.size(); cut++) {
    std::vector<uint8_t> bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    std::string expect;
    for (size_t k = 0; (header_bits + 9 * k) / 8 <= cut; k++)
      expect += static_cast<char>(nine_bits_at(bytes, header_bits + 9 * k));
    Decoded d = decode_into(dec, pipe, bytes, 1 << 16, false);
    EXPECT_EQ(text(d), expect) << "cut " << cut;
  }
}

// Hands the decoder a scripted character stream in place of the model.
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

TEST_F(LzDecoderTest, PpmEscapes) {
  ScriptedPpm ppm;
  dec.set_ppm_hook(&ppm);
  const int esc = 7;
  ppm.chars = {'a', 'b', 'c', esc, 1,  // escape + 1: the escape character itself
               esc, 200,               // any other value too
               esc, 5, 2,              // run of the last byte: 2 + 4
               esc, 4, 0, 0, 0, 0,     // 32 bytes from distance 2
               esc, 2};                // end of the entry's data
  BitWriter w;
  w.put(0x80, 8);
  Decoded d = run(w, 100);
  std::string expect = "abc\x07\x07";
  expect += std::string(6, '\x07');
  for (int i = 0; i < 32; i++) expect += expect[expect.size() - 2];
  EXPECT_EQ(text(d), expect);
  EXPECT_EQ(dec.tables().history.last_length, 0u);  // PPM matches leave the LZ state alone
}

TEST_F(LzDecoderTest, PpmMatchBeyondTheWindowWrapsToItsDistanceInside) {
  ScriptedPpm ppm;
  dec.set_ppm_hook(&ppm);
  const int esc = 7;
  // Distance 0x400001 + 2 is 3 within the 4 MB window: the copy repeats "bcd" byte by byte.
  ppm.chars = {'a', 'b', 'c', 'd', esc, 4, 0x40, 0x00, 0x01, 0, esc, 2};
  BitWriter w;
  w.put(0x80, 8);
  Decoded d = run(w, 36);
  std::string expect = "abcd";
  for (int i = 0; i < 32; i++) expect += expect[expect.size() - 3];
  EXPECT_EQ(text(d), expect);
}

TEST_F(LzDecoderTest, PpmLongMatchNearAFullWindowIsFlushedFirst) {
  ScriptedPpm ppm;
  dec.set_ppm_hook(&ppm);
  FlushRecorder rec;
  dec.set_filter_hook(&rec);
  const int esc = 7;
  // 4 MB - 270 bytes with run escapes, then a 287-byte match.
  ppm.chars = {'q'};
  uint32_t n = 1;
  while (n + 259 <= LzDecoder::kWindowSize - 270) {
    ppm.chars.insert(ppm.chars.end(), {esc, 5, 255});
    n += 259;
  }
  while (n < LzDecoder::kWindowSize - 270) {
    ppm.chars.push_back('q');
    n++;
  }
  ppm.chars.insert(ppm.chars.end(), {esc, 4, 0, 0, 0, 255, 'e', esc, 2});
  BitWriter w;
  w.put(0x80, 8);
  Decoded d = run(w, n + 288);
  ASSERT_EQ(d.handed, n + 288u);
  for (uint32_t i = 0; i < n + 287; i++) ASSERT_EQ(d.bytes[i], 'q') << i;
  EXPECT_EQ(d.bytes.back(), 'e');
  EXPECT_EQ(rec.at.front(), n);
}

}  // namespace
}  // namespace kiv
