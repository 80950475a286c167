// Helpers of the archive tests: blocks laid out byte by byte from the block tables (not by
// the writer), archives written to files, and a walk over every header a reader returns.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "pack/archive_writer.h"
#include "pack/volume_writer.h"
#include "platform/containers.h"
#include "support/temp_folder.h"

namespace kiv_test {

using Bytes = std::vector<uint8_t>;

void put8(Bytes& b, uint32_t v);
void put16(Bytes& b, uint32_t v);
void put32(Bytes& b, uint32_t v);
void put_text(Bytes& b, const std::string& s);
Bytes cat(std::initializer_list<Bytes> parts);

Bytes signature_bytes();  // "Kiv!" 0x1A 0x07 0x00
// A header: CRC, type, flags, header_size, body. header_size is 7 + body unless size >= 0;
// the CRC covers the bytes from offset 2 up to crc_end (default: the whole header) unless a
// fixed crc is given.
Bytes raw_header(uint8_t type, uint16_t flags, const Bytes& body, int size = -1, int crc_end = -1,
                 int crc = -1);
Bytes main_block(uint16_t flags = 0);
Bytes end_block(uint16_t flags = 0);
// The fixed fields of a file or sub-block header (offsets 7 to 31).
Bytes entry_fields(uint32_t packed, uint32_t unpacked, uint8_t host_os, uint32_t data_crc,
                   uint32_t dos_time, uint8_t version, uint8_t method, uint16_t name_size,
                   uint32_t attributes);
// A stored file block with its data.
Bytes stored_file(const std::string& name, const Bytes& data, uint16_t flags = 0);

Bytes to_bytes(const kiv::ByteArray& a);
// Machine code in miniature: a few dozen function bodies placed again and again, whose call
// instructions name a fixed set of targets (inside size) by displacement, so that the call
// filter pays.
Bytes calls_and_bodies(size_t size, uint32_t seed);

// An archive made by the writer in memory: every volume's bytes (empty when the writer failed).
std::vector<Bytes> write_archive(const std::function<bool(kiv::ArchiveWriter&)>& fill,
                                 const kiv::ArchiveOptions& options = {});
kiv::EntryName narrow_name(const char* oem);
std::string write_file(const TempFolder& dir, const std::string& name, const Bytes& bytes);

// What read_header left in the records, for one block.
struct Block {
  int type = 0;
  int size = 0;
  uint16_t flags = 0;
  std::string name;       // file and sub-block names
  std::u16string wide;
  uint64_t packed = 0, unpacked = 0;
  uint64_t block_pos = 0;
};
// Reads every header from the current position on, seeking to the next block after each,
// up to and including the end block or until read_header returns 0 (at most limit blocks).
std::vector<Block> walk(kiv::ArchiveReader& r, size_t limit = 100000);

// The stored data of the entry whose header was read last, through a data pipe with the
// reader as source (following split parts into the next volumes), or nullopt-like empty with
// ok false when the CRC does not match.
struct EntryData {
  Bytes bytes;
  bool crc_ok = false;
};
EntryData read_stored(kiv::ArchiveReader& r, const char* password = nullptr);

}  // namespace kiv_test
