// Prints, for each packed stream named on the command line, what the decoder made of it: the
// byte count handed on and a CRC of the bytes, for the file decoded as the decoder fuzz
// targets read their inputs (mode byte, output size, split point, packed bytes), once with
// the filter pipeline and once without. Built against two trees by decode_identity.sh, whose
// outputs must agree line for line.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "crypt/crc32.h"
#include "fuzz/buffer_source.h"
#include "unpack/data_pipe.h"
#include "unpack/lz_decoder.h"

using namespace kiv;

int main(int argc, char** argv) {
  crc32_init_table();
  const bool ppm_sizes = argc > 1 && std::string(argv[1]) == "--ppm";
  for (int a = ppm_sizes ? 2 : 1; a < argc; a++) {
    std::ifstream f(argv[a], std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (data.size() < 6 || (data[0] & 3) >= 2) continue;
    int64_t dest = static_cast<int64_t>(data[1]) | static_cast<int64_t>(data[2]) << 8;
    if (ppm_sizes) dest &= 0x3FF;
    dest *= 64;
    size_t split = static_cast<size_t>(data[4]) | static_cast<size_t>(data[5]) << 8;
    const uint8_t* packed = data.data() + 6;
    size_t n = data.size() - 6;
    for (int filters = 0; filters < 2; filters++) {
      DataPipe pipe;
      LzDecoder dec(pipe);
      if (!filters) dec.set_filter_hook(nullptr);
      std::vector<uint8_t> out;
      std::printf("%s f%d", argv[a], filters);
      auto run = [&](const uint8_t* p, size_t k, int64_t size, bool solid) {
        uint64_t handed = decode_into_memory(dec, pipe, p, k, size, solid, out);
        size_t kept = handed < out.size() ? static_cast<size_t>(handed) : out.size();
        std::printf(" %llu:%08x", static_cast<unsigned long long>(handed),
                    crc32_update(0xFFFFFFFF, out.data(), kept));
      };
      if ((data[0] & 3) == 0 || split >= n) {
        run(packed, n, dest, false);
      } else {
        run(packed, split, dest, false);
        run(packed + split, n - split, dest / 2 + 1, true);
      }
      std::printf("\n");
    }
  }
  return 0;
}
