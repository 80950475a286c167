// Fuzz target for PPM blocks of method 29: the model, its heap and range decoder inside the LZ
// decoder. Input byte 0 picks the mode: 0/1 decode the rest as one entry or as two (the
// second solid, so a block header may continue the model); 2/3 pack the rest with the PPM
// coder (order and heap from byte 1), as solid entries mixing LZ and PPM, and decode it back.
// Heap sizes in block headers are cut to at most 4 MB so that runs stay fast and restarts
// are frequent.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/buffer_source.h"
#include "pack/coding_choice.h"
#include "pack/lz_encoder.h"
#include "unpack/data_pipe.h"
#include "unpack/lz_decoder.h"
#include "fuzz/seed_files.h"

namespace {

using kiv_fuzz::write_seed;

using namespace kiv;

uint64_t decode_entry(LzDecoder& dec, DataPipe& pipe, const uint8_t* packed, size_t n,
                      int64_t dest_size, bool solid, std::vector<uint8_t>& out) {
  const uint64_t written = decode_into_memory(dec, pipe, packed, n, dest_size, solid, out);
  if (written > static_cast<uint64_t>(dest_size)) __builtin_trap();
  return written;
}

struct VectorSink : ByteSink {
  std::vector<uint8_t> bytes;
  void put(const uint8_t* d, size_t n) override { bytes.insert(bytes.end(), d, d + n); }
};

// A PPM block header with the reset bit asks for (M + 1) MB: keep M below 4.
void cut_heap_sizes(std::vector<uint8_t>& packed) {
  if (packed.size() >= 2 && (packed[0] & 0xA0) == 0xA0) packed[1] &= 3;
}

void round_trip(const uint8_t* data, size_t size, uint8_t setting) {
  static const int orders[8] = {2, 3, 4, 6, 8, 16, 31, 64};
  CodingChoice choice(setting & 0x80 ? Coding::kAuto : Coding::kPpm, orders[setting & 7],
                      1 + ((setting >> 3) & 1));
  // One encoder and decoder for all runs, as a packing or extraction run keeps them; the
  // first entry of each run is not solid, so nothing else carries over.
  static LzEncoder* lz_ptr = new LzEncoder;
  static DataPipe* pipe_ptr = new DataPipe;
  static LzDecoder* dec_ptr = new LzDecoder(*pipe_ptr);
  LzEncoder& lz = *lz_ptr;
  if (!lz.init(1)) abort();
  DataPipe& pipe = *pipe_ptr;
  LzDecoder& dec = *dec_ptr;
  dec.start_run();
  size_t pos = 0;
  bool first = true;
  std::vector<uint8_t> out;
  while (pos < size || first) {
    size_t n = size - pos;
    if (n > 500 && !first) n = n / 2;
    VectorSink sink;
    choice.encode_entry(lz, data + pos, n, sink, !first);
    uint64_t got = decode_entry(dec, pipe, sink.bytes.data(), sink.bytes.size(),
                                static_cast<int64_t>(n), !first, out);
    if (got != n || (n && std::memcmp(out.data(), data + pos, n) != 0)) {
      std::fprintf(stderr, "round trip differs at entry offset %zu size %zu setting %u\n", pos,
                   n, setting);
      abort();
    }
    pos += n;
    first = false;
  }
}

std::vector<uint8_t> sample(int kind, size_t n) {
  std::vector<uint8_t> d(n);
  uint32_t x = 4321u + static_cast<uint32_t>(kind);
  for (size_t i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    switch (kind) {
      case 0: d[i] = static_cast<uint8_t>("the escape of a quick brown fox "[(x >> 16) % 32]); break;
      case 1: d[i] = static_cast<uint8_t>(i % 97 < 60 ? 2 : x >> 24); break;  // escape-heavy
      default: d[i] = static_cast<uint8_t>((i / 200) & 1 ? 'q' : x >> 27); break;
    }
  }
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* dir = std::getenv("KIV_SEED_DIR");
  if (!dir) return 0;
  int count = 0;
  for (int kind = 0; kind < 3; kind++) {
    for (int order : {2, 5, 16}) {
      std::vector<uint8_t> data = sample(kind, 2500 + 1500 * kind);
      CodingChoice choice(Coding::kPpm, order, 1);
      LzEncoder lz;
      if (!lz.init(1)) return 0;
      VectorSink a, b;
      choice.encode_entry(lz, data.data(), data.size() / 2, a, false);
      choice.encode_entry(lz, data.data() + data.size() / 2, data.size() - data.size() / 2, b,
                          true);
      std::vector<uint8_t> seed = {1, static_cast<uint8_t>(data.size() / 64 + 1),
                                   static_cast<uint8_t>((data.size() / 64 + 1) >> 8), 0,
                                   static_cast<uint8_t>(a.bytes.size()),
                                   static_cast<uint8_t>(a.bytes.size() >> 8)};
      seed.insert(seed.end(), a.bytes.begin(), a.bytes.end());
      seed.insert(seed.end(), b.bytes.begin(), b.bytes.end());
      write_seed(dir, "ppm_" + std::to_string(count++), seed);
      std::vector<uint8_t> rt = {2, static_cast<uint8_t>(order == 2 ? 0 : order == 5 ? 3 : 5)};
      rt.insert(rt.end(), data.begin(), data.begin() + std::min<size_t>(data.size(), 1500));
      write_seed(dir, "rt_" + std::to_string(count++), rt);
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int mode = data[0] & 3;
  if (mode >= 2) {
    round_trip(data + 2, std::min<size_t>(size - 2, 20000), data[1]);
    return 0;
  }
  if (size < 6) return 0;
  // dest_size up to 64 KB in steps of 64: a byte model decodes far slower than LZ, and the
  // interesting states come early.
  int64_t dest = ((static_cast<int64_t>(data[1]) | static_cast<int64_t>(data[2]) << 8) & 0x3FF) * 64;
  size_t split = static_cast<size_t>(data[4]) | static_cast<size_t>(data[5]) << 8;
  std::vector<uint8_t> packed(data + 6, data + size);
  size_t n = packed.size();
  static DataPipe* pipe_ptr = new DataPipe;
  static LzDecoder* dec_ptr = new LzDecoder(*pipe_ptr);
  DataPipe& pipe = *pipe_ptr;
  LzDecoder& dec = *dec_ptr;
  std::vector<uint8_t> out;
  dec.start_run();
  if (mode == 0 || split >= n) {
    cut_heap_sizes(packed);
    decode_entry(dec, pipe, packed.data(), n, dest, false, out);
  } else {
    std::vector<uint8_t> second(packed.begin() + static_cast<ptrdiff_t>(split), packed.end());
    packed.resize(split);
    cut_heap_sizes(packed);
    cut_heap_sizes(second);
    decode_entry(dec, pipe, packed.data(), packed.size(), dest, false, out);
    decode_entry(dec, pipe, second.data(), second.size(), dest / 2 + 1, true, out);
  }
  return 0;
}
