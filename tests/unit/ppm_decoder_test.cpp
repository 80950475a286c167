// PPM blocks inside the method-29 decoder: block headers, the escape codes, switching between
// LZ and PPM within an entry and across solid entries, damaged streams, and round trips of
// the packer's PPM and automatic codings.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pack/coding_choice.h"
#include "pack/ppm_encoder.h"
#include "support/bit_writer.h"
#include "support/memory_source.h"
#include "unpack/lz_decoder.h"
#include "unpack/ppm_model.h"

namespace kiv {
namespace {

using Bytes = std::vector<uint8_t>;

struct Decoded {
  Bytes bytes;
  uint64_t handed = 0;
};

Decoded decode(LzDecoder& dec, DataPipe& pipe, const Bytes& packed, int64_t dest_size,
               bool solid) {
  test::MemorySource src(packed);
  src.prepare(pipe);
  Bytes out(static_cast<size_t>(dest_size) + 64);
  pipe.set_memory_output(out.data(), static_cast<uint32_t>(out.size()));
  dec.output.dest_size = dest_size;
  dec.decode_entry(29, solid);
  Decoded d;
  d.handed = pipe.unpacked_written;
  out.resize(out.size() - pipe.memory_left);
  d.bytes = out;
  return d;
}

Bytes as_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The characters of a PPM block through a model, as the packer would code them.
void code_chars(PpmModel& model, const std::vector<int>& chars, Bytes& out) {
  ByteArray coded;
  RangeEncoder rc(coded);
  for (int c : chars) ASSERT_TRUE(model.encode_symbol(rc, static_cast<uint8_t>(c)));
  rc.flush();
  out.insert(out.end(), coded.data(), coded.data() + coded.size());
}

std::vector<int> chars_of(const std::string& s) { return std::vector<int>(s.begin(), s.end()); }

struct PpmDecoderTest : ::testing::Test {
  DataPipe pipe;
  LzDecoder dec{pipe};
  PpmDecoderTest() { pipe.show_progress = false; }
};

TEST_F(PpmDecoderTest, EscapeCodesInARealBlock) {
  const int esc = 2;  // the escape character after a full reset
  std::vector<int> chars = chars_of("abcd");
  std::string want = "abcd";
  chars.insert(chars.end(), {esc, 1});  // the escape character itself
  want += '\x02';
  chars.insert(chars.end(), {esc, 200});  // any other value too
  want += '\x02';
  chars.push_back('c');
  want += 'c';
  chars.insert(chars.end(), {esc, 5, 3});  // a run of the last byte, 3 + 4
  want += std::string(7, 'c');
  chars.insert(chars.end(), {esc, 4, 0, 0, 9, 0});  // 32 bytes from distance 9 + 2
  for (int i = 0; i < 32; i++) want += want[want.size() - 11];
  chars.insert(chars.end(), {esc, 4, 0, 0, 0, 0});  // 32 bytes from distance 2
  for (int i = 0; i < 32; i++) want += want[want.size() - 2];
  chars.push_back('z');
  want += 'z';
  chars.insert(chars.end(), {esc, 2});  // end of the entry's data
  for (int c : chars_of("never seen")) chars.push_back(c);

  PpmModel model;
  model.start(4, 1u << 20);
  Bytes packed = {0xA0 | 3, 0};  // PPM, reset, order 4, 1 MB
  code_chars(model, chars, packed);
  Decoded d = decode(dec, pipe, packed, static_cast<int64_t>(want.size()) + 20, false);
  EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), want);
  EXPECT_EQ(dec.tables().history.last_length, 0u);  // PPM matches leave the LZ state alone
}

// One LZ table set in which every code is its symbol's number in a fixed width (main 9
// bits), so LZ symbols can be written by hand.
void put_plain_tables(test::BitWriter& w) {
  w.put(0, 1);
  w.put(0, 1);
  for (int i = 0; i < 20; i++) w.put(5, 4);
  for (int i = 0; i < 404; i++) w.put(i < 299 ? 9 : i < 359 ? 6 : 5, 5);
}

TEST_F(PpmDecoderTest, SwitchesBetweenPpmAndLzWithinAnEntry) {
  // PPM "hello " with a new escape character 0xFF, escape 0 to an LZ block "world", LZ end of
  // block with new tables, then a PPM header that continues the model: "!!".
  PpmModel model;
  model.start(6, 2u << 20);
  Bytes packed = {0xE0 | 5, 1, 0xFF};  // PPM, new escape, reset, order 6, 2 MB
  std::vector<int> first = chars_of("hello ");
  first.insert(first.end(), {0xFF, 0});
  code_chars(model, first, packed);
  test::BitWriter w;
  put_plain_tables(w);
  for (char c : std::string("world")) w.put(static_cast<uint8_t>(c), 9);
  w.put(256, 9);
  w.put(1, 1);  // new tables follow: a block header at the next byte
  Bytes lz = w.finish();
  packed.insert(packed.end(), lz.begin(), lz.end());
  packed.push_back(0x80);  // PPM, the model goes on
  std::vector<int> last = chars_of("!!");
  last.insert(last.end(), {0xFF, 2});
  code_chars(model, last, packed);

  Decoded d = decode(dec, pipe, packed, 13, false);
  EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), "hello world!!");
  EXPECT_EQ(dec.hooks.ppm_escape, 0xFFu);
}

TEST_F(PpmDecoderTest, BlockHeadersThatCannotDecode) {
  // Order 1 (0xA0 0x00: reset, order bits 0) stops the heap; a header that continues a model
  // that does not exist fails too. Neither writes anything.
  Bytes order_one = {0xA0, 0x00, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(decode(dec, pipe, order_one, 10, false).handed, 0u);
  Bytes go_on = {0x80, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(decode(dec, pipe, go_on, 10, false).handed, 0u);

  // A working model, then order 1: the heap is gone and a continuing header fails again.
  PpmModel model;
  model.start(2, 1u << 20);
  Bytes ok = {0xA0 | 1, 0};
  std::vector<int> chars = chars_of("xy");
  chars.insert(chars.end(), {2, 2});
  code_chars(model, chars, ok);
  EXPECT_EQ(decode(dec, pipe, ok, 2, false).bytes, as_bytes("xy"));
  EXPECT_EQ(decode(dec, pipe, order_one, 10, false).handed, 0u);
  EXPECT_EQ(decode(dec, pipe, go_on, 10, false).handed, 0u);
}

Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  std::string t = s.str();
  return Bytes(t.begin(), t.end());
}

Bytes text_data(size_t limit) {
  const char* files[] = {"README.md", "unpack/lz_decoder.cpp", "pack/lz_encoder.cpp",
                         "pack/archive_writer.cpp", "app/script.cpp", "platform/paths.cpp"};
  Bytes d;
  while (d.size() < limit) {
    size_t before = d.size();
    for (const char* f : files) {
      Bytes s = read_file(std::string(KIV_SOURCE_DIR) + "/" + f);
      d.insert(d.end(), s.begin(), s.end());
    }
    if (d.size() == before) break;
  }
  // Where the sources cannot be read (a test run elsewhere), sentences of a small vocabulary.
  static const char* const words[] = {"the ", "archive ", "module ", "extracts ", "files ",
                                      "into ", "a ", "folder", ". ", "\n", "setup ", "runs "};
  uint32_t x = 3;
  while (d.size() < limit) {
    x = x * 1103515245u + 12345u;
    const char* w = words[(x >> 16) % 12];
    d.insert(d.end(), w, w + std::strlen(w));
  }
  d.resize(limit);
  return d;
}

Bytes random_data(size_t n, uint32_t seed) {
  Bytes d(n);
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    d[i] = static_cast<uint8_t>(seed >> 24);
  }
  return d;
}

// Machine code stand-in: records of little-endian words and opcodes, which LZ takes apart
// better than a byte model.
Bytes binary_data(size_t n) {
  Bytes d;
  uint32_t x = 99;
  while (d.size() < n) {
    x = x * 1103515245u + 12345u;
    uint32_t addr = 0x401000 + (x >> 20) * 16;
    uint8_t rec[] = {0xE8, static_cast<uint8_t>(addr), static_cast<uint8_t>(addr >> 8),
                     static_cast<uint8_t>(addr >> 16), 0x00, 0x8B, 0x45,
                     static_cast<uint8_t>(x >> 8 & 0x1C), 0x89, 0x45, 0xF8};
    d.insert(d.end(), rec, rec + (x >> 29) % 4 + 7);
  }
  d.resize(n);
  return d;
}

// Packs entries with a CodingChoice (solid after the first when asked) and decodes them in
// turn with one decoder; every entry must come back exactly.
uint64_t round_trip(CodingChoice& choice, const std::vector<const Bytes*>& entries, bool solid,
                    uint64_t* packed_total = nullptr) {
  LzEncoder lz;
  EXPECT_TRUE(lz.init(3));
  DataPipe pipe;
  pipe.show_progress = false;
  LzDecoder dec(pipe);
  uint64_t total = 0;
  for (size_t i = 0; i < entries.size(); i++) {
    const Bytes& data = *entries[i];
    ByteArraySink sink;
    bool entry_solid = solid && i > 0;
    choice.encode_entry(lz, data.data(), data.size(), sink, entry_solid);
    Bytes packed(sink.bytes.data(), sink.bytes.data() + sink.bytes.size());
    total += packed.size();
    Decoded d = decode(dec, pipe, packed, static_cast<int64_t>(data.size()), entry_solid);
    EXPECT_EQ(d.handed, data.size()) << "entry " << i;
    EXPECT_TRUE(d.bytes == data) << "entry " << i;
  }
  if (packed_total) *packed_total = total;
  return choice.ppm_entries;
}

TEST(PpmRoundTripTest, OrdersAndKindsOfData) {
  const Bytes text = text_data(150000);
  const Bytes binary = binary_data(60000);
  const Bytes noise = random_data(20000, 5);
  const Bytes escapes(3000, 2);  // nothing but the default escape character
  for (int order : {2, 3, 6, 8, 12, 16, 17, 19, 31, 40, 64}) {
    SCOPED_TRACE(order);
    CodingChoice choice(Coding::kPpm, order, 2);
    round_trip(choice, {&text, &binary, &noise, &escapes}, false);
    EXPECT_EQ(choice.ppm_entries, 4u);
  }
}

// Entries that no entry goes on from are coded by the model alone, without LZ packing them
// alongside for its window: the packed bytes are the same either way.
TEST(PpmRoundTripTest, StandAloneEntriesCodeTheSameWithoutLz) {
  const Bytes text = text_data(150000);
  const Bytes binary = binary_data(60000);
  const Bytes escapes(3000, 2);
  CodingChoice fed(Coding::kPpm, 6, 2), alone(Coding::kPpm, 6, 2);
  LzEncoder lz_fed, lz_alone;
  ASSERT_TRUE(lz_fed.init(3) && lz_alone.init(3));
  for (const Bytes* data : {&text, &binary, &escapes, &text}) {
    ByteArraySink a, b;
    fed.encode_entry(lz_fed, data->data(), data->size(), a, false, nullptr, 0, true);
    alone.encode_entry(lz_alone, data->data(), data->size(), b, false, nullptr, 0, false);
    EXPECT_TRUE(Bytes(a.bytes.begin(), a.bytes.end()) == Bytes(b.bytes.begin(), b.bytes.end()))
        << "entry of " << data->size();
  }
  EXPECT_EQ(alone.ppm_entries, 4u);
}

TEST(PpmRoundTripTest, FileLargerThanTheHeapRestartsTheModel) {
  // 1 MB of heap keeps 128 KB for text: a few hundred KB of text restart the model often.
  const Bytes text = text_data(700000);
  CodingChoice choice(Coding::kPpm, 8, 1);
  round_trip(choice, {&text}, false);
  // The same in solid entries, where each entry's model continues the one before.
  Bytes a(text.begin(), text.begin() + 300000), b(text.begin() + 300000, text.end());
  CodingChoice solid_choice(Coding::kPpm, 12, 1);
  round_trip(solid_choice, {&a, &b, &a}, true);
}

TEST(PpmRoundTripTest, EntryLongerThanTheWindow) {
  // Characters go to the window many at a time: every run has to stop for the flushes, the
  // wrap of the window and the escape character just as single steps would.
  Bytes text = text_data(LzDecoder::kWindowSize + 400000);
  for (size_t i = 1000; i < text.size(); i += 65521) text[i] = 2;
  CodingChoice choice(Coding::kPpm, 4, 8);
  round_trip(choice, {&text}, false);
}

TEST(PpmRoundTripTest, AutomaticChoiceMixesCodingsInSolidSets) {
  const Bytes text = text_data(120000);
  const Bytes text2(text.begin() + 5000, text.begin() + 60000);
  const Bytes binary = binary_data(80000);
  const Bytes noise = random_data(30000, 9);
  const Bytes zeros(40000, 0);
  const std::vector<const Bytes*> set = {&text, &binary, &text2, &zeros, &noise, &text, &binary};
  for (bool solid : {false, true}) {
    SCOPED_TRACE(solid);
    CodingChoice choice(Coding::kAuto, 8, 16);
    uint64_t packed_auto = 0, packed_lz = 0;
    uint64_t ppm = round_trip(choice, set, solid, &packed_auto);
    EXPECT_GT(ppm, 0u);             // the text went to PPM
    EXPECT_LT(ppm, set.size());     // and something did not
    CodingChoice lz_only(Coding::kLz);
    round_trip(lz_only, set, solid, &packed_lz);
    EXPECT_LT(packed_auto, packed_lz);
  }
}

// Each preference of the automatic choice, in solid sets and not: speed never takes PPM, size
// takes it wherever it is smaller (so its sets are the smallest), and balanced only where it
// saves as much as the rule asks (so no more often than size).
TEST(PpmRoundTripTest, EachPreferenceWeighsAsItSays) {
  const Bytes text = text_data(120000);
  const Bytes binary = binary_data(80000);
  const Bytes noise = random_data(30000, 9);
  const std::vector<const Bytes*> set = {&text, &binary, &noise, &text, &binary};
  for (bool solid : {false, true}) {
    SCOPED_TRACE(solid);
    uint64_t packed[3] = {}, ppm[3] = {};
    for (Prefer prefer : {Prefer::kSize, Prefer::kBalanced, Prefer::kSpeed}) {
      const int p = static_cast<int>(prefer);
      CodingChoice choice(Coding::kAuto, 8, 16, prefer);
      ppm[p] = round_trip(choice, set, solid, &packed[p]);
    }
    const int size = static_cast<int>(Prefer::kSize), balanced = static_cast<int>(Prefer::kBalanced),
              speed = static_cast<int>(Prefer::kSpeed);
    EXPECT_EQ(ppm[speed], 0u);
    EXPECT_GT(ppm[size], 0u);
    EXPECT_LE(ppm[balanced], ppm[size]);
    EXPECT_LT(packed[size], packed[speed]);
    EXPECT_LE(packed[size], packed[balanced]);
  }
  // The rule itself: PPM must save what its slower decoding costs at the reference rates.
  const double per_byte = DecodeRates::kDownloadRate *
                          (1 / DecodeRates::kPpmDecodeRate - 1 / DecodeRates::kLzDecodeRate);
  const uint64_t n = 1000000, lz = 300000;
  const uint64_t needed = static_cast<uint64_t>(per_byte * n);
  EXPECT_FALSE(ppm_pays(n, lz, lz - needed + 1000));
  EXPECT_TRUE(ppm_pays(n, lz, lz - needed - 1000));
}

TEST(PpmRoundTripTest, HeaderBytesForOrdersAboveSixteen) {
  // Order bits 15, 16 and 31 stand for orders 16, 19 and 64; orders between are rounded down.
  const struct {
    int order;
    uint8_t bits;
  } rows[] = {{16, 15}, {17, 15}, {19, 16}, {21, 16}, {22, 17}, {64, 31}, {2, 1}};
  const Bytes data = as_bytes("order test order test");
  for (const auto& r : rows) {
    PpmEncoder enc;
    enc.configure(r.order, 1);
    ByteArray out;
    ASSERT_TRUE(enc.encode_entry(data.data(), data.size(), PpmEncoder::Lead(), out));
    EXPECT_EQ(out.data()[0] & 0x1F, r.bits) << r.order;
  }
}

TEST_F(PpmDecoderTest, DamagedAndTruncatedStreamsEndCleanly) {
  const Bytes text = text_data(40000);
  CodingChoice choice(Coding::kPpm, 6, 1);
  LzEncoder lz;
  ASSERT_TRUE(lz.init(1));
  ByteArraySink sink;
  choice.encode_entry(lz, text.data(), text.size(), sink, false);
  const Bytes packed(sink.bytes.data(), sink.bytes.data() + sink.bytes.size());
  // Reads past the end yield zeros: the last bytes of the coder's tail may not even matter.
  for (size_t cut : {size_t{3}, size_t{7}, packed.size() / 3, packed.size() - 2}) {
    Bytes p(packed.begin(), packed.begin() + static_cast<ptrdiff_t>(cut));
    Decoded d = decode(dec, pipe, p, static_cast<int64_t>(text.size()), false);
    EXPECT_LE(d.handed, text.size());
    if (cut < packed.size() / 2) {
      EXPECT_FALSE(d.bytes == text) << cut;
    }
  }
  uint32_t x = 1;
  for (int round = 0; round < 20; round++) {
    Bytes p = packed;
    for (int k = 0; k < 3; k++) {
      x = x * 1103515245u + 12345u;
      p[2 + (x >> 8) % (p.size() - 2)] ^= static_cast<uint8_t>(1 + (x >> 24) % 255);
    }
    Decoded d = decode(dec, pipe, p, static_cast<int64_t>(text.size()), false);
    EXPECT_LE(d.handed, text.size());
  }
}

}  // namespace
}  // namespace kiv
