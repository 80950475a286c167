// The Kiv block format: block types, flag bits and the in-memory records of the headers.
// Every archive is a signature followed by blocks; each block starts with a CRC-checked
// header, and file blocks and new-style sub-blocks carry their packed data after it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/containers.h"
#include "platform/file_time.h"
#include "platform/paths.h"

namespace kiv {

constexpr size_t kSignatureSize = 7;  // "Kiv!" 0x1A 0x07 0x00, see archive/signature.h

enum BlockType : int {
  kBlockMain = 0x73,
  kBlockFile = 0x74,
  kBlockOldComment = 0x75,
  kBlockAreaEnd76 = 0x76,  // both end the data area of a volume
  kBlockAreaEnd79 = 0x79,
  kBlockSub = 0x7A,
  kBlockEnd = 0x7B,
};

constexpr int kBaseHeaderSize = 7;
constexpr int kMainHeaderSize = 13;  // 14 with the encryption version byte
constexpr int kFileHeaderFixedSize = 32;
constexpr int kOldCommentReadSize = 13;
constexpr int kSaltSize = 8;
constexpr int kMaxEncryptVersion = 36;
constexpr int kNewKeySchemeVersion = 36;

// Any block type: a uint32 data size follows the base header of a type the reader skips.
constexpr uint16_t kBlockHasDataSize = 0x8000;

// Main header flags.
constexpr uint16_t kMainVolume = 0x01;
constexpr uint16_t kMainOldComment = 0x02;
constexpr uint16_t kMainSolid = 0x08;
constexpr uint16_t kMainNewNaming = 0x10;
constexpr uint16_t kMainEncryptedHeaders = 0x80;
constexpr uint16_t kMainEncryptVersion = 0x200;

// File and sub-block header flags.
constexpr uint16_t kFileSplitBefore = 0x01;
constexpr uint16_t kFileSplitAfter = 0x02;
constexpr uint16_t kFileEncrypted = 0x04;
constexpr uint16_t kFileCrcParsedOnly = 0x08;
constexpr uint16_t kFileSolid = 0x10;
constexpr uint16_t kFileDirectoryMask = 0xE0;
constexpr uint16_t kFileLargeSizes = 0x100;
constexpr uint16_t kFileUnicodeName = 0x200;
constexpr uint16_t kFileSalt = 0x400;
constexpr uint16_t kFileVersion = 0x800;
constexpr uint16_t kFileExtTime = 0x1000;

// End-of-archive flags.
constexpr uint16_t kEndNextVolume = 0x01;
constexpr uint16_t kEndDataCrc = 0x02;
constexpr uint16_t kEndZeroTail = 0x04;
constexpr uint16_t kEndVolumeNumber = 0x08;

// Extended time record: per 4-bit group.
constexpr unsigned kExtTimePresent = 0x8;
constexpr unsigned kExtTimeOneSecond = 0x4;
constexpr unsigned kExtTimeFractionMask = 0x3;

// The name field is copied into a work area of this size; the narrow name keeps 1023 bytes.
constexpr size_t kNameWorkSize = 4096;

constexpr uint32_t kUnknownSizeLow = 0xFFFFFFFFu;
constexpr uint64_t kUnknownSize = 0x7FFFFFFF00000000ull;

inline bool is_directory_flags(uint16_t flags) {
  return (flags & kFileDirectoryMask) == kFileDirectoryMask;
}

struct BaseHeader {
  uint16_t header_crc = 0;
  int block_type = 0;
  uint16_t flags = 0;
  uint16_t header_size = 0;
};

struct MainHeader {
  uint16_t header_crc = 0;
  int block_type = kBlockMain;
  uint16_t flags = 0;
  uint16_t header_size = kMainHeaderSize;
  uint16_t reserved1 = 0;
  uint32_t reserved2 = 0;
  uint8_t encrypt_version = 0;
};

// File block and new-style sub-block; the sub-block also fills extra_data.
struct FileHeader {
  uint16_t header_crc = 0;
  int block_type = 0;
  uint16_t flags = 0;
  uint16_t header_size = 0;
  uint32_t packed_size_low = 0;
  uint32_t unpacked_size_low = 0;
  uint8_t host_os = 0;
  uint32_t data_crc = 0;
  uint32_t dos_mtime = 0;
  uint8_t unpack_version = 0;
  uint8_t method = 0;
  uint16_t name_size = 0;
  uint32_t attributes = 0;
  uint32_t packed_size_high = 0;
  uint32_t unpacked_size_high = 0;
  uint64_t packed_size = 0;
  uint64_t unpacked_size = 0;
  char name[kPathSize] = {};  // OEM code page
  char16_t wide_name[kPathSize] = {};
  ByteArray extra_data;
  uint8_t salt[kSaltSize] = {};
  FileTime mtime, ctime, atime, arctime;
  // The stored name did not fit the name buffers: name holds only its start.
  bool name_cut = false;

  bool is_directory() const { return is_directory_flags(flags); }
};

struct EndHeader {
  uint16_t header_crc = 0;
  int block_type = kBlockEnd;
  uint16_t flags = 0;
  uint16_t header_size = 0;
  uint32_t archive_data_crc = 0;
  uint16_t volume_number = 0;
};

}  // namespace kiv
