// Fuzz target for filter records and filter machine code. Input byte 0 picks the mode:
//   0: a script of pipeline operations (records with any body, window advances of any size,
//      flushes, resets) on one decoder's window;
//   1: raw machine code, prepared and run twice with registers from the input;
//   2: an LZ stream whose main symbols are the input's 9-bit groups (a fixed table set codes
//      every symbol as its number), decoded with filters, so symbol 257 is easy to reach.
// Every access must stay inside the machine's memory and the window (ASan), and every run must
// end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/buffer_source.h"
#include "support/bit_writer.h"
#include "support/filter_code.h"
#include "support/filter_programs.h"
#include "support/vm_assembler.h"
#include "unpack/data_pipe.h"
#include "unpack/filter_pipeline.h"
#include "unpack/lz_decoder.h"
#include "fuzz/seed_files.h"

namespace {

using kiv_fuzz::write_seed;

using namespace kiv;
using Bytes = std::vector<uint8_t>;

struct Reader {
  const uint8_t* p;
  size_t n;
  size_t at = 0;
  bool more() const { return at < n; }
  uint32_t byte() { return at < n ? p[at++] : 0; }
  uint32_t word() { return byte() | byte() << 8; }
};

Bytes& output_buffer() {
  static Bytes* b = new Bytes(1 << 20);
  return *b;
}

void prepare_pipe(DataPipe& pipe, PipeSource* src, int64_t packed) {
  pipe.start_entry();
  pipe.packed_left = packed;
  pipe.set_endpoints(src, nullptr);
  pipe.show_progress = false;
  pipe.set_memory_output(output_buffer().data(), static_cast<uint32_t>(output_buffer().size()));
  pipe.skip_crc = true;  // the copy into the buffer already reads every byte handed on
}

constexpr int32_t kFuzzBudget = 200000;

struct Decoder {
  DataPipe pipe;
  LzDecoder dec{pipe};
  FilterPipeline fp;
  // A lower budget keeps endless programs from dominating the run time.
  Decoder() {
    dec.set_window(nullptr);
    fp.vm.budget = kFuzzBudget;
  }
};

Decoder& decoder() {
  static Decoder* d = new Decoder;
  return *d;
}

void pipeline_script(Reader& in) {
  Decoder& d = decoder();
  LzDecoder& dec = d.dec;
  dec.set_filter_hook(&d.fp);
  d.fp.reset_filters();
  dec.window.pos = dec.window.flushed_pos = in.byte() << 14;
  dec.output.written_size = 0;
  dec.output.dest_size = INT64_MAX;
  prepare_pipe(d.pipe, nullptr, 0);
  Bytes body;
  while (in.more()) {
    uint32_t op = in.byte();
    switch (op & 3) {
      case 0: {
        uint32_t flags = in.byte();
        size_t len = in.word();
        if (len > in.n - in.at) len = in.n - in.at;
        body.assign(in.p + in.at, in.p + in.at + len);
        in.at += len;
        d.fp.add_filter(dec, flags, body.data(), static_cast<uint32_t>(body.size()));
        break;
      }
      case 1: {
        uint32_t k = (in.word() << ((op >> 2) & 7)) & LzDecoder::kWindowMask;
        uint32_t first = LzDecoder::kWindowSize - dec.window.pos;
        if (first > k) first = k;
        std::memset(dec.window.buffer + dec.window.pos, static_cast<int>(op), first);
        std::memset(dec.window.buffer, static_cast<int>(op >> 1), k - first);
        dec.window.pos = (dec.window.pos + k) & LzDecoder::kWindowMask;
        break;
      }
      case 2:
        d.fp.flush(dec);
        break;
      default:
        if (op & 4)
          d.fp.reset_filters();
        else
          dec.output.written_size += in.word() << 16;
        break;
    }
    if (d.pipe.unpacked_written > (1u << 28)) break;  // keep runs short
  }
  d.fp.flush(dec);
  d.fp.reset_filters();
}

void raw_code(Reader& in) {
  static FilterVm* vm = [] {
    auto* v = new FilterVm;
    v->ensure_memory();
    v->budget = kFuzzBudget;
    return v;
  }();
  uint32_t regs[7];
  for (uint32_t& r : regs) r = in.byte() | in.byte() << 8 | in.byte() << 16 | in.byte() << 24;
  VmProgram program;
  vm->prepare(in.p + in.at, static_cast<uint32_t>(in.n - in.at), program);
  for (int run = 0; run < 2; run++) {
    for (int i = 0; i < 7; i++) vm->R[i] = regs[i];
    vm->R[7] = kVmMemorySize;
    vm->flags = 0;
    vm->execute(program.commands.data(), static_cast<uint32_t>(program.commands.size()));
  }
}

Bytes plain_table_header() {
  test::BitWriter w;
  w.put(0, 2);
  for (int i = 0; i < 20; i++) w.put(5, 4);
  for (int i = 0; i < 404; i++) w.put(i < 299 ? 9 : i < 359 ? 6 : 5, 5);
  return w.finish();
}

void lz_stream(Reader& in) {
  Decoder& d = decoder();
  d.dec.set_filter_hook(nullptr);
  d.dec.set_filter_hook(&d.fp);
  // The header ends in the middle of a byte: shift the input's bits in behind it.
  test::BitWriter w;
  Bytes header = plain_table_header();
  size_t header_bits = 2 + 20 * 4 + 404 * 5;
  for (size_t i = 0; i < header_bits; i++) w.put_bit(header[i / 8] >> (7 - i % 8) & 1);
  int64_t dest = in.word() * 16;
  bool solid = in.byte() & 1;
  while (in.more()) w.put(in.byte(), 8);
  Bytes stream = w.finish(8);
  BufferSource src(stream.data(), stream.size());
  prepare_pipe(d.pipe, &src, static_cast<int64_t>(stream.size()));
  d.dec.output.dest_size = dest;
  d.dec.decode_entry(29, solid);
  d.pipe.source = nullptr;
  d.fp.reset_filters();  // definitions would pile up over the runs
}

void put_record_op(Bytes& s, const test::FilterRecord& r) {
  Bytes body = r.body();
  s.push_back(0);
  s.push_back(static_cast<uint8_t>(r.flags()));
  s.push_back(static_cast<uint8_t>(body.size()));
  s.push_back(static_cast<uint8_t>(body.size() >> 8));
  s.insert(s.end(), body.begin(), body.end());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* dir = std::getenv("KIV_SEED_DIR");
  if (!dir) return 0;
  int count = 0;
  for (uint32_t type = 1; type <= 7; type++) {
    // Pipeline scripts: a definition (interpreted and native), a reuse, advances, flushes.
    for (bool native : {false, true}) {
      static const uint32_t known[8][2] = {{0, 0},         {53, 0xAD576887},  {57, 0x3CD7E57E},
                                           {120, 0x3769893F}, {149, 0x1C2C5DC8}, {216, 0xBC85E701},
                                           {29, 0x0E06077D},  {40, 0x46B9C560}};
      test::FilterRecord r;
      r.number = 1;
      r.start = 10;
      r.length = 300;
      r.regs = {{0, type == 4 ? 30u : 2u}};
      r.code = native ? test::standard_filter_code(known[type][0], known[type][1])
                      : test::standard_filter_program(type);
      Bytes s = {0, 0};  // mode, window position
      put_record_op(s, r);
      s.insert(s.end(), {1, 0x90, 0x01, 2});  // 400 bytes, flush
      test::FilterRecord again;
      again.start = 5;
      put_record_op(s, again);
      s.insert(s.end(), {1 | 4 * 7, 0x10, 0x80, 2, 2});  // wrap the window, flush
      write_seed(dir, "script_" + std::to_string(count++), s);
    }
    // Raw code: registers (R0 = 2, R4 = 64), then the program.
    Bytes raw(1 + 28, 0);
    raw[0] = 1;
    raw[1] = 2;
    raw[1 + 16] = 64;
    Bytes code = test::standard_filter_program(type);
    raw.insert(raw.end(), code.begin(), code.end());
    write_seed(dir, "raw_" + std::to_string(count++), raw);
  }
  // An LZ stream: literals, a record, literals, the end marker.
  {
    test::BitWriter w;
    w.put(0x40, 16);  // dest size 1024
    w.put(0, 8);
    for (char c : std::string("abcdefgh")) w.put(static_cast<uint8_t>(c), 9);
    w.put(257, 9);
    test::FilterRecord r;
    r.number = 1;
    r.length = 16;
    r.code = test::standard_filter_program(6);
    r.regs = {{0, 2}};
    r.put(w);
    for (int i = 0; i < 40; i++) w.put(static_cast<uint8_t>(i * 11), 9);
    w.put(256, 9);
    w.put(0, 2);
    Bytes s = w.finish();
    s.insert(s.begin(), 2);
    write_seed(dir, "lz_" + std::to_string(count++), s);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Reader in{data + 1, size - 1};
  Decoder& d = decoder();
  d.dec.work = {};
  d.fp.vm_allowance = kFuzzBudget;
  switch (data[0] % 3) {
    case 0: pipeline_script(in); break;
    case 1: raw_code(in); break;
    default: lz_stream(in); break;
  }
  check_decoder_work(d.dec);
  return 0;
}
