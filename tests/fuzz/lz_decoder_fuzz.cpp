// Fuzz target for the method-29 LZ decoder (and, in one mode, the packer against it).
// Input byte 0 picks the mode: 0/1 decode the rest as one entry or as two (the second solid),
// 2/3 pack the rest at a level chosen by byte 1, split into solid entries, and decode it back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/buffer_source.h"
#include "pack/lz_encoder.h"
#include "unpack/data_pipe.h"
#include "unpack/lz_decoder.h"
#include "fuzz/seed_files.h"

namespace {

using kiv_fuzz::write_seed;

using namespace kiv;

// Decodes one entry into out (capacity dest_size); returns the bytes handed to the pipe.
uint64_t decode_entry(LzDecoder& dec, DataPipe& pipe, const uint8_t* packed, size_t n,
                      int64_t dest_size, bool solid, std::vector<uint8_t>& out) {
  const uint64_t written = decode_into_memory(dec, pipe, packed, n, dest_size, solid, out);
  // Without filters the decoder never hands on more than the entry's size (filtered blocks
  // are written whole).
  if (!dec.hooks.filters && written > static_cast<uint64_t>(dest_size))
    __builtin_trap();
  return written;
}

struct VectorSink : ByteSink {
  std::vector<uint8_t> bytes;
  void put(const uint8_t* d, size_t n) override { bytes.insert(bytes.end(), d, d + n); }
};

LzEncoder& encoder() {
  static LzEncoder* enc = new LzEncoder;
  return *enc;
}

void round_trip(const uint8_t* data, size_t size, int level) {
  LzEncoder& enc = encoder();
  if (!enc.init(level)) abort();
  DataPipe pipe;
  LzDecoder dec(pipe);
  dec.set_window(nullptr);
  // Entries of a few sizes, all solid after the first.
  size_t pos = 0;
  bool first = true;
  std::vector<uint8_t> out;
  while (pos < size || first) {
    size_t n = size - pos;
    if (n > 700 && !first) n = n / 2;
    VectorSink sink;
    enc.encode_entry(data + pos, n, sink, !first);
    uint64_t got = decode_entry(dec, pipe, sink.bytes.data(), sink.bytes.size(),
                                static_cast<int64_t>(n), !first, out);
    if (got != n || (n && std::memcmp(out.data(), data + pos, n) != 0)) {
      std::fprintf(stderr, "round trip differs at entry offset %zu size %zu level %d\n", pos, n,
                   level);
      abort();
    }
    pos += n;
    first = false;
  }
}

std::vector<uint8_t> sample(int kind, size_t n) {
  std::vector<uint8_t> d(n);
  uint32_t x = 12345u + static_cast<uint32_t>(kind);
  for (size_t i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    switch (kind) {
      case 0: d[i] = static_cast<uint8_t>("the quick brown fox jumps "[(x >> 16) % 26]); break;
      case 1: d[i] = static_cast<uint8_t>(i % 251 < 200 ? (i * 7) & 0xFF : x >> 24); break;
      case 2: d[i] = static_cast<uint8_t>((i / 300) & 1 ? 'a' : x >> 24); break;
      default: d[i] = static_cast<uint8_t>(x >> 24); break;
    }
  }
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* dir = std::getenv("KIV_SEED_DIR");
  if (!dir) return 0;
  int count = 0;
  for (int level = 1; level <= 5; level += 2) {
    for (int kind = 0; kind < 4; kind++) {
      std::vector<uint8_t> data = sample(kind, kind == 3 ? 300 : 3000 + 1000 * kind);
      LzEncoder& enc = encoder();
      if (!enc.init(level)) return 0;
      VectorSink a, b;
      enc.encode_entry(data.data(), data.size() / 2, a, false);
      enc.encode_entry(data.data() + data.size() / 2, data.size() - data.size() / 2, b, true);
      // Mode 1: two entries, the second solid.
      std::vector<uint8_t> seed = {1, static_cast<uint8_t>(data.size() / 64),
                                   static_cast<uint8_t>((data.size() / 64) >> 8), 0};
      uint16_t split = static_cast<uint16_t>(a.bytes.size());
      seed[3] = 0;
      seed.push_back(static_cast<uint8_t>(split));
      seed.push_back(static_cast<uint8_t>(split >> 8));
      seed.insert(seed.end(), a.bytes.begin(), a.bytes.end());
      seed.insert(seed.end(), b.bytes.begin(), b.bytes.end());
      write_seed(dir, "lz_" + std::to_string(count++), seed);
      // Mode 2: the plain data for a round trip.
      std::vector<uint8_t> rt = {2, static_cast<uint8_t>(level - 1)};
      rt.insert(rt.end(), data.begin(), data.begin() + std::min<size_t>(data.size(), 2000));
      write_seed(dir, "rt_" + std::to_string(count++), rt);
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int mode = data[0] & 3;
  if (mode >= 2) {
    round_trip(data + 2, size - 2, 1 + data[1] % 5);
    return 0;
  }
  if (size < 6) return 0;
  // dest_size up to 4 MB in steps of 64; an entry split point for mode 1.
  int64_t dest = (static_cast<int64_t>(data[1]) | static_cast<int64_t>(data[2]) << 8) * 64;
  size_t split = static_cast<size_t>(data[4]) | static_cast<size_t>(data[5]) << 8;
  const uint8_t* packed = data + 6;
  size_t n = size - 6;
  // One decoder for all runs, as an extraction run keeps it; every entry here starts
  // non-solid, so only the window's old bytes carry over.
  static DataPipe* pipe_ptr = new DataPipe;
  // Plain LZ here; filter_fuzz decodes such streams with the filter pipeline.
  static LzDecoder* dec_ptr = [] {
    auto* d = new LzDecoder(*pipe_ptr);
    d->set_filter_hook(nullptr);
    return d;
  }();
  DataPipe& pipe = *pipe_ptr;
  LzDecoder& dec = *dec_ptr;
  std::vector<uint8_t> out;
  dec.start_run();
  if (mode == 0 || split >= n) {
    decode_entry(dec, pipe, packed, n, dest, false, out);
  } else {
    decode_entry(dec, pipe, packed, split, dest, false, out);
    decode_entry(dec, pipe, packed + split, n - split, dest / 2 + 1, true, out);
  }
  return 0;
}
