// Bounds of a self-relative security descriptor: a 20-byte header with the offsets of owner,
// group, SACL and DACL; each part present must lie inside the buffer, and so must the length
// the system computes by adding the parts up (it may copy that many bytes from the start).
#include "extract/security_descriptor.h"

namespace kiv {

namespace {

constexpr size_t kHeaderSize = 20;
constexpr uint16_t kSelfRelative = 0x8000;
constexpr int kMaxSubAuthorities = 15;

uint32_t load32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

size_t align4(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

// Length of the SID at offset, 0 when it does not fit.
size_t sid_length(const uint8_t* data, size_t size, uint32_t offset) {
  if (offset < kHeaderSize || offset > size || size - offset < 8) return 0;
  const uint8_t* sid = data + offset;
  if (sid[0] != 1 || sid[1] > kMaxSubAuthorities) return 0;
  size_t length = 8 + 4 * static_cast<size_t>(sid[1]);
  return length <= size - offset ? length : 0;
}

// Length of the ACL at offset, 0 when it or one of its entries does not fit.
size_t acl_length(const uint8_t* data, size_t size, uint32_t offset) {
  if (offset < kHeaderSize || offset > size || size - offset < 8) return 0;
  const uint8_t* acl = data + offset;
  size_t acl_size = load16(acl + 2);
  size_t ace_count = load16(acl + 4);
  if (acl_size < 8 || acl_size > size - offset) return 0;
  size_t pos = 8;
  for (size_t i = 0; i < ace_count; i++) {
    if (acl_size - pos < 4) return 0;
    size_t ace_size = load16(acl + pos + 2);
    if (ace_size < 4 || ace_size > acl_size - pos) return 0;
    pos += ace_size;
  }
  return acl_size;
}

}  // namespace

bool descriptor_fits(const uint8_t* data, size_t size) {
  if (!data || size < kHeaderSize) return false;
  if (data[0] != 1 || (load16(data + 2) & kSelfRelative) == 0) return false;
  size_t total = kHeaderSize;
  for (int part = 0; part < 4; part++) {
    uint32_t offset = load32(data + 4 + 4 * part);
    if (offset == 0) continue;
    bool is_sid = part < 2;  // owner, group; then SACL, DACL
    size_t length = is_sid ? sid_length(data, size, offset) : acl_length(data, size, offset);
    if (length == 0) return false;
    total += align4(length);
  }
  return total <= size;
}

}  // namespace kiv
