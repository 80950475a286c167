// Hand-made archives for the extraction tests, spelled out from the block format tables (not
// from the reader's code): main, file, sub-block and end headers with their 16-bit CRCs,
// stored and prepared packed data, encryption, split entries and volume sets. Also a runner
// that extracts an archive into a folder with the scripted front end.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/block_format.h"
#include "crypt/aes.h"
#include "crypt/crc32.h"
#include "crypt/key_setup.h"
#include "extract/extractor.h"
#include "platform/encoding.h"
#include "platform/error_state.h"
#include "platform/file_time.h"
#include "platform/paths.h"
#include "support/fake_frontend.h"
#include "support/temp_folder.h"

namespace kiv_test {

using Bytes = std::vector<uint8_t>;

inline Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline uint32_t crc_of(const Bytes& b) { return kiv::crc32(b.data(), b.size()); }
inline uint32_t crc_of(const std::string& s) { return kiv::crc32(s.data(), s.size()); }

// 2021-06-15 12:34:56 and 1999-12-31 23:59:58 in DOS date and time.
constexpr uint32_t dos_time(int y, int mo, int d, int h, int mi, int s) {
  return (static_cast<uint32_t>((y - 1980) << 9 | mo << 5 | d) << 16) |
         static_cast<uint32_t>(h << 11 | mi << 5 | s / 2);
}
constexpr uint32_t kTime1 = dos_time(2021, 6, 15, 12, 34, 56);
constexpr uint32_t kTime2 = dos_time(1999, 12, 31, 23, 59, 58);

constexpr uint16_t kDirFlags = kiv::kFileDirectoryMask;

struct Entry {
  std::string name = {};         // narrow (OEM) name; for Unicode entries see wide
  std::u16string wide = {};      // non-empty: flag 0x200, the name field is UTF-8
  std::string data = {};         // unpacked bytes
  std::optional<Bytes> packed = {};  // packed bytes when not stored as they are
  uint16_t flags = 0;
  uint8_t host_os = 2;
  uint32_t attributes = 0x20;
  uint32_t mtime = kTime1;
  uint8_t version = 20;
  uint8_t method = '0';
  std::optional<uint32_t> crc = {};           // data_crc override
  std::optional<uint64_t> unpacked_size = {};  // override
  const char* password = nullptr;        // encrypts the packed bytes (flag 0x04, salt 0x400)
  bool directory = false;
};

class ArchiveBuilder {
 public:
  explicit ArchiveBuilder(uint16_t main_flags = 0) {
    out_ = {'K', 'i', 'v', '!', 0x1A, 0x07, 0x00};
    Bytes h = start(kiv::kBlockMain, main_flags);
    put16(h, 0);
    put32(h, 0);
    finish(h);
  }

  // A file block; returns the packed bytes written after it.
  Bytes file(Entry e) {
    Bytes packed = e.packed ? *e.packed : to_bytes(e.data);
    uint16_t flags = e.flags;
    if (e.directory) flags |= kDirFlags;
    uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    if (e.password) {
      flags |= kiv::kFileEncrypted | kiv::kFileSalt;
      if (e.version < 29) e.version = 29;
      packed.resize((packed.size() + 15) & ~size_t{15}, 0);
      uint8_t key[16], iv[16];
      kiv::derive_key(e.password, salt, e.version >= 36, key, iv);
      kiv::AesEncryptor enc;
      enc.aes_init(key, iv);
      enc.aes_encrypt_cbc(packed.data(), static_cast<int32_t>(packed.size()));
    }
    Bytes name = to_bytes(e.name);
    if (!e.wide.empty()) {
      flags |= kiv::kFileUnicodeName;
      char utf8[4096];
      kiv::wide_to_utf8(e.wide.c_str(), utf8, sizeof utf8);
      name = to_bytes(utf8);
    }
    uint64_t unpacked = e.unpacked_size ? *e.unpacked_size : e.data.size();
    uint32_t crc = e.crc ? *e.crc : crc_of(e.data);
    entry_header(kiv::kBlockFile, flags, packed.size(), unpacked, e.host_os, crc, e.mtime, e.version, e.method,
                 e.attributes, name, {}, (flags & kiv::kFileSalt) ? salt : nullptr);
    out_.insert(out_.end(), packed.begin(), packed.end());
    return packed;
  }

  // A part of a split entry, written as it stands (flags 0x01 / 0x02 given by the caller).
  void file_part(const std::string& name, uint16_t flags, const Bytes& packed, uint64_t unpacked,
                 uint32_t crc, uint8_t version = 20, uint8_t method = '0') {
    entry_header(kiv::kBlockFile, flags, packed.size(), unpacked, 2, crc, kTime1, version, method, 0x20,
                 to_bytes(name), {}, nullptr);
    out_.insert(out_.end(), packed.begin(), packed.end());
  }

  // A new-style sub-block with stored data.
  void sub_block(const std::string& name, const Bytes& data, const Bytes& extra = {},
                 uint32_t attributes = 0) {
    entry_header(kiv::kBlockSub, 0, data.size(), data.size(), 2, crc_of(data), kTime1, 29, '0', attributes,
                 to_bytes(name), extra, nullptr);
    out_.insert(out_.end(), data.begin(), data.end());
  }

  void end(uint16_t flags = 0) {
    Bytes h = start(kiv::kBlockEnd, flags);
    finish(h);
  }

  // Any other block type with nothing but the base header.
  void bare_block(int type) {
    Bytes h = start(type, 0);
    finish(h);
  }

  Bytes& bytes() { return out_; }

  void save(const std::string& path) const {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(out_.data()), static_cast<std::streamsize>(out_.size()));
  }

 private:
  static void put8(Bytes& b, uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
  static void put16(Bytes& b, uint32_t v) {
    put8(b, v);
    put8(b, v >> 8);
  }
  static void put32(Bytes& b, uint32_t v) {
    put16(b, v);
    put16(b, v >> 16);
  }

  Bytes start(int type, uint16_t flags) {
    Bytes h;
    put16(h, 0);
    put8(h, static_cast<uint32_t>(type));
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
    out_.insert(out_.end(), h.begin(), h.end());
  }

  void entry_header(int type, uint16_t flags, uint64_t packed, uint64_t unpacked, uint8_t host_os,
                    uint32_t crc, uint32_t mtime, uint8_t version, uint8_t method,
                    uint32_t attributes, const Bytes& name, const Bytes& extra,
                    const uint8_t* salt) {
    if ((packed >> 32) || (unpacked >> 32)) flags |= kiv::kFileLargeSizes;
    Bytes h = start(type, flags);
    put32(h, static_cast<uint32_t>(packed));
    put32(h, static_cast<uint32_t>(unpacked));
    put8(h, host_os);
    put32(h, crc);
    put32(h, mtime);
    put8(h, version);
    put8(h, method);
    put16(h, static_cast<uint32_t>(name.size()));
    put32(h, attributes);
    if (flags & kiv::kFileLargeSizes) {
      put32(h, static_cast<uint32_t>(packed >> 32));
      put32(h, static_cast<uint32_t>(unpacked >> 32));
    }
    h.insert(h.end(), name.begin(), name.end());
    h.insert(h.end(), extra.begin(), extra.end());
    if (salt) h.insert(h.end(), salt, salt + 8);
    finish(h);
  }

  Bytes out_;
};

inline std::u16string u16(const char* utf8) {
  char16_t buf[1024];
  kiv::utf8_to_wide(utf8, buf, 1024);
  return buf;
}

// A temp folder with an archive in it and a destination folder "out" beside it.
struct ExtractTest : ::testing::Test {
  FakeFrontendScope scope;
  FakeFrontend& fe = scope.fe;
  TempFolder dir;

  std::string archive_path(const std::string& name = "test.kiv") const { return dir.join(name); }
  std::string out_path(const std::string& relative = "") const {
    return relative.empty() ? dir.join("out") : dir.join("out/" + relative);
  }
  std::string read_out(const std::string& relative) const { return dir.read_file("out/" + relative); }
  bool out_exists(const std::string& relative) const { return dir.exists("out/" + relative); }

  // Extracts the archive into "out" and returns the run's exit code.
  int extract(const std::string& archive,
              const std::function<void(kiv::ExtractOptions&)>& tweak = {}) {
    kiv::ExtractOptions o;
    kiv::set_run_defaults(o);
    o.archive_names.add(archive.c_str());
    // The destination exists before a run, as the module makes it its current folder first.
    std::filesystem::create_directories(out_path());
    kiv::copy_bounded(o.dest_folder, dir.join("out/").c_str(), kiv::kPathSize);
    if (tweak) tweak(o);
    kiv::run_extraction(o);
    return kiv::error_state().result_code;
  }
  int extract(ArchiveBuilder& b, const std::function<void(kiv::ExtractOptions&)>& tweak = {}) {
    b.save(archive_path());
    return extract(archive_path(), tweak);
  }

  // Every path below the temp folder, relative, with '/' separators, sorted.
  std::vector<std::string> tree() const {
    std::vector<std::string> out;
    namespace fs = std::filesystem;
    for (auto& e : fs::recursive_directory_iterator(dir.path())) {
      std::u8string u8 = fs::relative(e.path(), dir.path()).generic_u8string();
      std::string rel(u8.begin(), u8.end());
      out.push_back(rel + (e.is_directory() ? "/" : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace kiv_test
