// The PPM model, its heap and its coders. The model is checked against an implementation we
// did not write: Debian's 7z packs data with its PPMd (the same model variant under 7-Zip's
// own range coder), and our model, driven by a small decoder for that coder, must give the
// data back, including the restarts that small heaps force.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "unpack/ppm_allocator.h"
#include "unpack/lz_decoder.h"
#include "unpack/ppm_model.h"
#include "unpack/range_decoder.h"

namespace kiv {
namespace {

using Bytes = std::vector<uint8_t>;

// 7-Zip's PPMd range decoder: the carrying coder of its .7z streams, whose encoder starts
// every stream with a zero byte.
struct SevenZipRangeDecoder {
  const uint8_t* pos;
  const uint8_t* end;
  uint32_t range = 0xFFFFFFFF;
  uint32_t code = 0;

  SevenZipRangeDecoder(const uint8_t* data, size_t size) : pos(data), end(data + size) {
    next();
    for (int i = 0; i < 4; i++) code = (code << 8) | next();
  }
  uint32_t next() { return pos < end ? *pos++ : 0; }
  void normalize() {
    while (range < (1u << 24)) {
      code = (code << 8) | next();
      range <<= 8;
    }
  }
  uint32_t get_count(uint32_t scale) {
    range /= scale;
    return range ? code / range : 0xFFFFFFFF;
  }
  void decode(uint32_t low, uint32_t high) {
    code -= low * range;
    range *= high - low;
    normalize();
  }
  uint32_t decode_bit(uint32_t size0) {
    uint32_t bound = (range >> 14) * size0;
    uint32_t bit;
    if (code < bound) {
      range = bound;
      bit = 0;
    } else {
      code -= bound;
      range -= bound;
      bit = 1;
    }
    normalize();
    return bit;
  }
};

TEST(PpmAllocatorTest, SizeClassesAndSplitting) {
  PpmAllocator a;
  const struct {
    int units, index;
  } rows[] = {{1, 0}, {4, 3}, {5, 4}, {6, 4}, {13, 8}, {15, 8}, {25, 12}, {28, 12},
              {125, 37}, {128, 37}};
  for (const auto& r : rows) EXPECT_EQ(a.index_of[r.units - 1], r.index) << r.units;
  EXPECT_EQ(a.units_of[11], 24);
  EXPECT_EQ(a.units_of[37], 128);

  a.start_heap(1u << 20);
  a.init_heap();
  EXPECT_EQ(a.heap_size, 1048576u);
  EXPECT_EQ(a.units_start, 131128u);  // s1; the units area is 84 * 10922 bytes
  EXPECT_EQ(a.high_unit - a.low_unit, 917448u);
  EXPECT_EQ(a.heap_end, 1048576u / 12 * 12);

  // A 24-unit block cut down to 4 units: 18 units go to class 9, the last 2 to class 1.
  uint32_t b = a.alloc_units(24);
  uint32_t kept = a.shrink_units(b, 24, 4);
  EXPECT_EQ(kept, b);
  EXPECT_EQ(a.free_lists[9], b + 4 * 12);
  EXPECT_EQ(a.free_lists[1], b + 22 * 12);
  // Those come back before the gap is touched.
  EXPECT_EQ(a.alloc_units(2), b + 22 * 12);
  EXPECT_EQ(a.alloc_units(17), b + 4 * 12);
}

TEST(PpmAllocatorTest, MergesFreeNeighboursWhenTheUnitsRunOut) {
  PpmAllocator a;
  a.start_heap(1u << 20);
  a.init_heap();
  // Use up the whole gap with 1-unit blocks, free two neighbours, then ask for 2 units:
  // only merging the two can serve it without borrowing from the text area.
  std::vector<uint32_t> blocks;
  while (a.low_unit != a.high_unit) blocks.push_back(a.alloc_units(1));
  uint32_t units_start = a.units_start;
  a.free_units(blocks[10], 1);
  a.free_units(blocks[11], 1);
  EXPECT_EQ(a.alloc_units(2), blocks[10]);
  EXPECT_EQ(a.units_start, units_start);
  // With nothing free any more, a block comes from the top of the text area.
  EXPECT_EQ(a.alloc_units(1), units_start - 12);
}

TEST(RangeDecoderTest, NormalizeCutsASmallRangeAtTheCarryBorder) {
  // low 0x12FFFFF0 with range 0x100: the top bytes differ but the range is below 2^15, so it
  // is cut to 0x10 and a byte is read (low 0xFFFFF000, range 0x1000); the range is cut once
  // more, and after a second byte it is large enough.
  DataPipe pipe;
  LzDecoder dec(pipe);
  dec.input.top = 64;
  std::memset(dec.input.buffer, 0xAB, 64);
  RangeDecoder rc;
  rc.init(dec.input);
  rc.low = 0x12FFFFF0;
  rc.range = 0x100 * 4;
  rc.code = rc.low;
  rc.get_count(4);  // range 0x100
  rc.decode(0, 1);
  EXPECT_EQ(rc.low, 0xFFF00000u);
  EXPECT_EQ(rc.range, 0x100000u);
  EXPECT_EQ(dec.input.byte_pos, 4 + 2);
}

// ---- the outside oracle ----

bool have_7z() {
#ifdef _WIN32
  return false;
#else
  return std::system("7z i >/dev/null 2>&1") == 0;
#endif
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct SevenZipStream {
  Bytes packed;
  int order = 0;
  uint32_t heap_bytes = 0;
};

// Packs data with 7z's PPMd and returns the raw stream with the order and heap size that 7z
// used (it shrinks the heap for small inputs).
bool pack_with_7z(const kiv_test::TempFolder& dir, const Bytes& data, int order,
                  const char* mem, SevenZipStream* out) {
  dir.write_file("in.bin", std::string(data.begin(), data.end()));
  std::string archive = dir.join("out.7z");
  std::remove(archive.c_str());
  std::string cmd = "cd '" + dir.path() + "' && 7z a -bd -y -mf=off -mhc=off -m0=PPMd:o=" +
                    std::to_string(order) + ":mem=" + mem + " out.7z in.bin >/dev/null 2>&1" +
                    " && 7z l -slt out.7z > list.txt 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  std::string list = dir.read_file("list.txt");
  size_t m = list.find("Method = PPMD:o");
  if (m == std::string::npos) return false;
  const char* p = list.c_str() + m + 15;
  char* e;
  out->order = static_cast<int>(std::strtol(p, &e, 10));
  if (std::strncmp(e, ":mem", 4) != 0) return false;
  unsigned long v = std::strtoul(e + 4, &e, 10);
  out->heap_bytes = *e == 'm' ? static_cast<uint32_t>(v << 20)
                    : *e == 'k' ? static_cast<uint32_t>(v << 10)
                                : 1u << v;
  size_t packed_at = list.find("Packed Size = ");
  if (packed_at == std::string::npos) return false;
  size_t packed_size = std::strtoul(list.c_str() + packed_at + 14, nullptr, 10);
  std::string whole = read_file(archive);
  if (whole.size() < 32 + packed_size) return false;
  out->packed.assign(whole.begin() + 32, whole.begin() + 32 + packed_size);
  return true;
}

Bytes text_data(size_t limit) {
  const char* files[] = {"README.md", "unpack/lz_decoder.cpp", "pack/lz_encoder.cpp",
                         "pack/archive_writer.cpp", "platform/paths.cpp", "app/script.cpp",
                         "tests/unit/lz_decoder_test.cpp", "extract/extractor.cpp"};
  Bytes d;
  while (d.size() < limit) {
    size_t before = d.size();
    for (const char* f : files) {
      std::string s = read_file(std::string(KIV_SOURCE_DIR) + "/" + f);
      d.insert(d.end(), s.begin(), s.end());
    }
    if (d.size() == before) break;
  }
  if (d.size() > limit) d.resize(limit);
  return d;
}

Bytes binary_data(size_t limit) {
  std::string s = read_file("/proc/self/exe");
  Bytes d(s.begin(), s.end());
  if (d.size() > limit) d.resize(limit);
  return d;
}

Bytes mixed_data(size_t n) {
  Bytes d(n);
  uint32_t x = 7;
  for (size_t i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    size_t block = i / 4096;
    switch (block % 4) {
      case 0: d[i] = static_cast<uint8_t>(x >> 24); break;           // noise
      case 1: d[i] = static_cast<uint8_t>(i / 700 % 3 == 0 ? 'z' : 0xF0); break;  // runs
      case 2: d[i] = static_cast<uint8_t>("0123456789abcdef"[(x >> 20) & 15]); break;
      default: d[i] = static_cast<uint8_t>(i * 13 ^ (i >> 7)); break;
    }
  }
  return d;
}

enum Restarts { kNone, kSome, kEither };

TEST(PpmModelTest, DecodesStreamsPackedBy7z) {
  if (!have_7z()) GTEST_SKIP() << "needs Debian's 7z";
  kiv_test::TempFolder dir;
  const Bytes text = text_data(900000);
  const Bytes binary = binary_data(1500000);
  const Bytes mixed = mixed_data(300000);
  ASSERT_GT(text.size(), 100000u);
  const struct {
    const char* name;
    const Bytes* data;
    int order;
    const char* mem;
    Restarts restarts;
  } cases[] = {
      {"text o2", &text, 2, "16m", kNone},   {"text o6", &text, 6, "16m", kNone},
      {"text o8 small heap", &text, 8, "1m", kSome},
      {"text o32 small heap", &text, 32, "1m", kSome},
      // Whether order 16 fills the text area depends on the source files the text is made
      // of, which change: the decoding must match either way.
      {"text o16", &text, 16, "24m", kEither},
      {"binary o4 small heap", &binary, 4, "1m", kSome},
      {"binary o12", &binary, 12, "32m", kNone},
      {"mixed o3", &mixed, 3, "8m", kNone},  {"mixed o24 small heap", &mixed, 24, "1m", kSome},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SevenZipStream s;
    ASSERT_TRUE(pack_with_7z(dir, *c.data, c.order, c.mem, &s));
    ASSERT_EQ(s.order, c.order);
    PpmModel model;
    model.start(s.order, s.heap_bytes);
    SevenZipRangeDecoder rc(s.packed.data(), s.packed.size());
    const Bytes& want = *c.data;
    size_t i = 0;
    for (; i < want.size(); i++) {
      int ch = model.decode_symbol(rc);
      if (ch != want[i]) break;
    }
    EXPECT_EQ(i, want.size()) << "first difference at " << i << " (heap " << s.heap_bytes
                              << ", " << model.restart_count << " restarts)";
    if (c.restarts == kSome) {
      EXPECT_GT(model.restart_count, 0u);
    } else if (c.restarts == kNone) {
      EXPECT_EQ(model.restart_count, 0u);
    }
  }
}

}  // namespace
}  // namespace kiv
