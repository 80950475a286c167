// Archive test helpers (see archive_test_util.h).
#include "support/archive_test_util.h"

#include <cstring>

#include "archive/block_format.h"
#include "archive/subblock_data.h"
#include "crypt/crc32.h"
#include "unpack/stored_copy.h"

namespace kiv_test {

// Each putN writes its low N bits little-endian, lowest byte first: put16(b, 0x1234) appends 0x34
// then 0x12, and put32 is two put16 calls, low half first.
void put8(Bytes& b, uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
void put16(Bytes& b, uint32_t v) {
  put8(b, v);
  put8(b, v >> 8);
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v);
  put16(b, v >> 16);
}
void put_text(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes signature_bytes() { return {'K', 'i', 'v', '!', 0x1A, 0x07, 0x00}; }

// The two CRC bytes start as zero and are filled last; because the CRC range starts at offset 2,
// they never enter their own sum. Without overrides, a header with a 6-byte body gets size 13 and
// the low 16 bits of the CRC-32 of bytes 2 to 12.
Bytes raw_header(uint8_t type, uint16_t flags, const Bytes& body, int size, int crc_end, int crc) {
  Bytes h;
  put16(h, 0);
  put8(h, type);
  put16(h, flags);
  put16(h, size >= 0 ? static_cast<uint32_t>(size) : static_cast<uint32_t>(7 + body.size()));
  h.insert(h.end(), body.begin(), body.end());
  size_t end = crc_end >= 0 ? static_cast<size_t>(crc_end) : h.size();
  uint32_t value = crc >= 0 ? static_cast<uint32_t>(crc) : (kiv::crc32(h.data() + 2, end - 2) & 0xFFFF);
  h[0] = static_cast<uint8_t>(value);
  h[1] = static_cast<uint8_t>(value >> 8);
  return h;
}

// The body is a zero 16-bit field and a zero 32-bit field, so the header size comes to 13.
Bytes main_block(uint16_t flags) {
  Bytes body;
  put16(body, 0);
  put32(body, 0);
  return raw_header(kiv::kBlockMain, flags, body);
}

// With no body, the header is the bare 7 bytes.
Bytes end_block(uint16_t flags) { return raw_header(kiv::kBlockEnd, flags, {}); }

// The fields total 25 bytes in this order, which after the 7-byte base header puts them at offsets
// 7 to 31.
Bytes entry_fields(uint32_t packed, uint32_t unpacked, uint8_t host_os, uint32_t data_crc,
                   uint32_t dos_time, uint8_t version, uint8_t method, uint16_t name_size,
                   uint32_t attributes) {
  Bytes b;
  put32(b, packed);
  put32(b, unpacked);
  put8(b, host_os);
  put32(b, data_crc);
  put32(b, dos_time);
  put8(b, version);
  put8(b, method);
  put16(b, name_size);
  put32(b, attributes);
  return b;
}

// The packed and unpacked sizes both equal the data size, and the CRC is that of the data, so a
// reader copying it unchanged sees a match. Host, time, version, method '0' and attributes are
// fixed, and the data follows the header directly.
Bytes stored_file(const std::string& name, const Bytes& data, uint16_t flags) {
  Bytes body = entry_fields(static_cast<uint32_t>(data.size()), static_cast<uint32_t>(data.size()), 2,
                            kiv::crc32(data.data(), data.size()), 0x5A8E6C21, 20, '0',
                            static_cast<uint16_t>(name.size()), 0x20);
  put_text(body, name);
  return cat({raw_header(kiv::kBlockFile, flags, body), data});
}

Bytes to_bytes(const kiv::ByteArray& a) { return Bytes(a.begin(), a.end()); }

// A zero random_seed is replaced by 12345, so tests that leave it unset still hand the writer a
// fixed seed. A failure of fill or finish yields an empty vector; otherwise there is one entry per
// volume, in order.
std::vector<Bytes> write_archive(const std::function<bool(kiv::ArchiveWriter&)>& fill,
                                 const kiv::ArchiveOptions& options) {
  kiv::MemoryVolumes volumes;
  kiv::ArchiveOptions o = options;
  if (!o.random_seed) o.random_seed = 12345;
  kiv::ArchiveWriter w(volumes, o);
  std::vector<Bytes> out;
  if (!fill(w) || !w.finish()) return out;
  for (size_t i = 0; i < volumes.count(); i++) out.push_back(to_bytes(volumes.volume(i)));
  return out;
}

kiv::EntryName narrow_name(const char* oem) {
  kiv::EntryName n;
  n.oem = oem;
  return n;
}

std::string write_file(const TempFolder& dir, const std::string& name, const Bytes& bytes) {
  dir.write_file(name, std::string(bytes.begin(), bytes.end()));
  return dir.join(name);
}

// The end block is recorded and ends the walk without a seek. For file and sub-block headers,
// flags comes from the entry header and replaces the base header's flags.
std::vector<Block> walk(kiv::ArchiveReader& r, size_t limit) {
  std::vector<Block> out;
  while (out.size() < limit) {
    int size = r.read_header();
    if (size == 0) break;
    Block b;
    b.type = r.current_type;
    b.size = size;
    b.flags = r.base_header.flags;
    b.block_pos = r.block_pos;
    if (b.type == kiv::kBlockFile || b.type == kiv::kBlockSub) {
      const kiv::FileHeader& h = b.type == kiv::kBlockFile ? r.file_header : r.subblock_header;
      b.name = h.name;
      b.wide = h.wide_name;
      b.flags = h.flags;
      b.packed = h.packed_size;
      b.unpacked = h.unpacked_size;
    }
    out.push_back(b);
    if (b.type == kiv::kBlockEnd) break;
    r.seek_next_block();
  }
  return out;
}

// The output buffer is sized from the header's unpacked size and trimmed afterwards by
// memory_left, the bytes the copy left unfilled. Decryption is set only for an encrypted entry,
// with an empty password when none is given, and a salt is passed only when the salt flag is set.
EntryData read_stored(kiv::ArchiveReader& r, const char* password) {
  kiv::FileHeader& h = r.entry_header();
  EntryData out;
  kiv::DataPipe pipe;
  kiv::ByteArray buffer;
  uint64_t size = h.unpacked_size;
  buffer.resize(size);
  pipe.set_memory_output(buffer.data(), static_cast<uint32_t>(size));
  pipe.start_entry();
  if (h.flags & kiv::kFileEncrypted)
    pipe.set_decryption(h.unpack_version, password ? password : "", h.unpack_version >= 36,
                        (h.flags & kiv::kFileSalt) ? h.salt : nullptr);
  pipe.packed_left = static_cast<int64_t>(h.packed_size);
  pipe.set_endpoints(&r, nullptr);
  pipe.show_progress = false;
  pipe.continue_next_volume = (h.flags & kiv::kFileSplitAfter) != 0;
  // The packed data lies right before the next block, so the read starts packed_size bytes before
  // next_block_pos.
  r.seek(static_cast<int64_t>(r.next_block_pos - h.packed_size), kiv::kSeekBegin);
  kiv::copy_stored_data(pipe, size);
  buffer.resize(size - pipe.memory_left);
  out.bytes = to_bytes(buffer);
  // For a split entry the header is by now the last part's, whose CRC covers all the data.
  out.crc_ok = ~pipe.unpacked_crc == r.entry_header().data_crc;
  return out;
}

// next steps a linear congruential generator and returns the top 24 bits of its 32-bit state.
// Bodies are 96 to 255 bytes long, and each byte is 0x8B about one time in five and random
// otherwise.
Bytes calls_and_bodies(size_t size, uint32_t seed) {
  uint32_t x = seed;
  auto next = [&x] { return x = x * 1103515245u + 12345u, x >> 8; };
  std::vector<Bytes> bodies(48);
  for (Bytes& b : bodies) {
    b.resize(96 + next() % 160);
    for (uint8_t& c : b) c = static_cast<uint8_t>(next() % 5 == 0 ? 0x8B : next());
  }
  uint32_t targets[32];
  for (uint32_t& t : targets) t = next() % static_cast<uint32_t>(size);
  Bytes out;
  while (out.size() < size) {
    const Bytes& b = bodies[next() % bodies.size()];
    size_t at = out.size();
    out.insert(out.end(), b.begin(), b.end());
    // Every 24 bytes from offset 8, a body gets 0xE8 and a little-endian displacement measured
    // from the end of that 5-byte instruction: a body placed at 1000 with target 500 stores 500 -
    // 1013 for its first call. The target index depends only on k and the body's length, so copies
    // of one body call the same addresses with different displacements.
    for (size_t k = 8; k + 5 < b.size(); k += 24) {
      uint32_t rel = targets[(k / 24 + b.size()) % 32] - static_cast<uint32_t>(at + k + 5);
      out[at + k] = 0xE8;
      for (int i = 0; i < 4; i++) out[at + k + 1 + i] = static_cast<uint8_t>(rel >> (8 * i));
    }
  }
  // The last body placed is cut off at size.
  out.resize(size);
  return out;
}

}  // namespace kiv_test
