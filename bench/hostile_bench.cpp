// Writes the hostile archive shapes that the README's "Limits" are measured on, one file
// each, into the folder given; bench/hostile.sh then times kivx (and kivx.exe under Wine) on
// them. Each shape is small and asks for much: filter runs that loop to their budget, uses
// queued by the thousand, large definitions, a block that never completes, heaps that keep
// changing size; and the most work a sound filter may do.
#include <cstdio>
#include <string>
#include <vector>

#include "crypt/crc32.h"
#include "support/bit_writer.h"
#include "support/filter_code.h"
#include "support/vm_assembler.h"
#include "unpack/filter_pipeline.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kiv::test::BitWriter;
using kiv::test::FilterRecord;
using kiv::test::imm;
using kiv::test::reg;
using kiv::test::VmAssembler;

void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v);
  put16(b, v >> 16);
}

// A minimal archive: main header, then blocks.
struct Archive {
  Bytes out = {'K', 'i', 'v', '!', 0x1A, 0x07, 0x00};
  Archive() {
    Bytes h = start(0x73);
    put16(h, 0);
    put32(h, 0);
    finish(h);
  }
  static Bytes start(uint8_t type, uint16_t flags = 0) {
    Bytes h = {0, 0, type};
    put16(h, flags);
    put16(h, 0);
    return h;
  }
  void finish(Bytes& h) {
    h[5] = static_cast<uint8_t>(h.size());
    h[6] = static_cast<uint8_t>(h.size() >> 8);
    uint32_t crc = kiv::crc32(h.data() + 2, h.size() - 2);
    h[0] = static_cast<uint8_t>(crc);
    h[1] = static_cast<uint8_t>(crc >> 8);
    out.insert(out.end(), h.begin(), h.end());
  }
  // A file (type 0x74) or sub-block (0x7A) with packed data of method 29.
  void entry(uint8_t type, const char* name, const Bytes& packed, uint32_t unpacked, uint32_t crc,
             uint8_t method = '3') {
    Bytes h = start(type, 0);
    put32(h, static_cast<uint32_t>(packed.size()));
    put32(h, unpacked);
    h.push_back(2);
    put32(h, crc);
    put32(h, 0x5A210000);
    h.push_back(29);
    h.push_back(method);
    std::string n = name;
    put16(h, static_cast<uint32_t>(n.size()));
    put32(h, 0x20);
    h.insert(h.end(), n.begin(), n.end());
    finish(h);
    out.insert(out.end(), packed.begin(), packed.end());
  }
  void end() {
    Bytes h = start(0x7B);
    finish(h);
  }
};

void lz_tables(BitWriter& w) {
  w.put(0, 2);
  for (int i = 0; i < 20; i++) w.put(5, 4);
  for (int i = 0; i < 404; i++) w.put(i < 299 ? 9 : i < 359 ? 6 : 5, 5);
}
void lz_end(BitWriter& w) {
  w.put(256, 9);
  w.put(0, 2);
}
// n bytes repeating the last one.
void lz_repeat(BitWriter& w, uint32_t n) {
  for (; n >= 258; n -= 258) w.put(271 + 27, 9), w.put(31, 5), w.put(0, 6);
  for (; n > 0; n--) w.put('a', 9);
}
void lz_record(BitWriter& w, const FilterRecord& r) {
  w.put(257, 9);
  r.put(w);
}

Bytes countdown(uint32_t n, const Bytes& static_data = {}) {
  VmAssembler a;
  a.mov(reg(0), imm(n));
  auto loop = a.here();
  a.dec(reg(0));
  a.jnz(loop);
  a.ret();
  return a.finish(static_data);
}

// The CRC of n bytes 'a', what the shapes that only repeat one byte decode to.
uint32_t crc_of_a(uint32_t n) {
  Bytes a(n, 'a');
  return kiv::crc32(a.data(), a.size());
}

Bytes file_archive(const Bytes& packed, uint32_t unpacked, uint32_t crc = 0) {
  Archive a;
  a.entry(0x74, "x.bin", packed, unpacked, crc);
  a.end();
  return a.out;
}

void save(const std::string& dir, const char* name, const Bytes& b) {
  std::string path = dir + "/" + name + ".kiv";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size()) std::perror(path.c_str());
  if (f) std::fclose(f);
  std::printf("%-16s %8zu bytes\n", name, b.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    // bench/run.sh runs every program without arguments; the timing is bench/hostile.sh's.
    std::printf("hostile_bench FOLDER writes the archives; bench/hostile.sh times kivx on them\n");
    return 0;
  }
  const std::string dir = argv[1];
  const uint32_t budget = kiv::FilterVm::kBudget;

  {  // 1. A program that loops to its budget, reused by 200 records.
    BitWriter w;
    lz_tables(w);
    lz_record(w, {.number = 1, .start = 0, .length = 1, .code = countdown(budget / 2 - 8)});
    w.put('a', 9);
    for (int i = 0; i < 200; i++) {
      lz_record(w, {.start = 0});
      w.put('a', 9);
    }
    lz_end(w);
    save(dir, "vm_loop", file_archive(w.finish(8), 201, crc_of_a(201)));
  }
  {  // 2. 60,000 uses of a definition with 8 KB of static data, never flushed.
    BitWriter w;
    lz_tables(w);
    lz_record(w, {.number = 1, .start = 1000, .length = 1, .code = countdown(1, Bytes(8000, 0x5A))});
    for (int i = 0; i < 60000; i++) lz_record(w, {.start = 1000});
    lz_end(w);
    save(dir, "queued_static", file_archive(w.finish(8), 1));
  }
  {  // 3. A block that never completes holds a full window; 40,000 records follow.
    BitWriter w;
    lz_tables(w);
    w.put('a', 9);
    lz_record(w, {.number = 1, .start = 0, .length = 0x7FFFFFF0, .code = countdown(1)});
    lz_repeat(w, (4u << 20) - 200);
    for (int i = 0; i < 40000; i++) lz_record(w, {.start = 1000});
    lz_end(w);
    save(dir, "held_block", file_archive(w.finish(8), 4u << 20));
  }
  {  // 4. 100 definitions of about 28,000 commands each.
    VmAssembler a;
    for (int i = 0; i < 28000; i++) a.inc(reg(i % 7));
    a.ret();
    const Bytes code = a.finish();
    BitWriter w;
    lz_tables(w);
    for (int i = 0; i < 100; i++)
      lz_record(w, {.number = i + 1, .start = 1000, .length = 1, .code = code});
    lz_end(w);
    save(dir, "definitions", file_archive(w.finish(8), 1));
  }
  {  // 5. 20,000 PPM block headers, each resetting the model to 256 MB and 255 MB in turn.
    // The escape character is 0, and the four coder bytes of 0 decode 0 and 0 from the fresh
    // model: the escape and "new tables", which leads to the next header. The coder reads
    // one more byte while decoding them.
    Bytes packed;
    for (int i = 0; i < 20000; i++) {
      packed.insert(packed.end(), {0x80 | 0x40 | 0x20 | 7, static_cast<uint8_t>(i % 2 ? 254 : 255),
                                   0, 0, 0, 0, 0, 0});
    }
    packed.insert(packed.end(), 64, 0);
    save(dir, "ppm_heap", file_archive(packed, 1));
  }
  {  // 6. The most a sound filter may cost: 16 MB through blocks just small enough that a
     // run may take the commands its bytes earn within one run's budget.
    const uint32_t block = 0x17000, blocks = (16u << 20) / block;
    const uint32_t per_run =
        static_cast<uint32_t>(kiv::FilterPipeline::kVmCommandsPerByte * block) - 64;
    BitWriter w;
    lz_tables(w);
    w.put('a', 9);
    lz_record(w, {.number = 1, .start = 0, .length = block, .code = countdown(per_run / 2)});
    lz_repeat(w, block);
    for (uint32_t i = 1; i < blocks; i++) {
      lz_record(w, {.start = 0});
      lz_repeat(w, block);
    }
    lz_end(w);
    save(dir, "sound_filter",
         file_archive(w.finish(8), 1 + blocks * block, crc_of_a(1 + blocks * block)));
  }
  return 0;
}
