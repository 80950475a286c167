// A small PE32 image laid out byte by byte from the format's tables (not by our resource
// writer): headers, a code section, a resource section holding an icon, its group 100 and a
// manifest, and optionally a base relocation section behind the resources or a data section
// behind them. Used by the resource editor's tests and as the seed of its fuzzer.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kiv_test {

struct MiniPeLayout {
  bool relocs_after = false;  // a ".reloc" section follows the resources
  bool data_after = false;    // a ".data" section follows the resources (cannot be rebuilt)
};

inline void mini_put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void mini_put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  mini_put16(b, at, v);
  mini_put16(b, at + 2, v >> 16);
}

constexpr const char* kMiniManifest =
    "<?xml version=\"1.0\"?><assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">"
    "<trustInfo><security><requestedPrivileges><requestedExecutionLevel level=\"asInvoker\" "
    "uiAccess=\"false\"/></requestedPrivileges></security></trustInfo></assembly>";

// Section VAs: .text 0x1000, .rsrc 0x2000, the section behind it 0x3000. File: headers 0..0x200,
// .text 0x200..0x400, .rsrc 0x400..0x800, the next 0x800..0xA00.
inline std::vector<uint8_t> mini_pe(const MiniPeLayout& layout = {}) {
  const bool third = layout.relocs_after || layout.data_after;
  const uint32_t sections = third ? 3 : 2;
  std::vector<uint8_t> b(third ? 0xA00 : 0x800, 0);
  b[0] = 'M', b[1] = 'Z';
  mini_put32(b, 0x3C, 0x40);
  std::memcpy(&b[0x40], "PE\0\0", 4);
  const size_t coff = 0x44;
  mini_put16(b, coff, 0x14C);  // i386
  mini_put16(b, coff + 2, sections);
  mini_put16(b, coff + 16, 224);  // optional header: 96 + 16 directories
  mini_put16(b, coff + 18, 0x0102);
  const size_t opt = coff + 20;
  mini_put16(b, opt, 0x10B);
  mini_put32(b, opt + 4, 0x200);    // SizeOfCode
  mini_put32(b, opt + 8, 0x200);    // SizeOfInitializedData
  mini_put32(b, opt + 16, 0x1000);  // entry point
  mini_put32(b, opt + 28, 0x400000);
  mini_put32(b, opt + 32, 0x1000);  // SectionAlignment
  mini_put32(b, opt + 36, 0x200);   // FileAlignment
  mini_put16(b, opt + 40, 4);
  mini_put16(b, opt + 48, 4);
  mini_put32(b, opt + 56, third ? 0x4000 : 0x3000);  // SizeOfImage
  mini_put32(b, opt + 60, 0x200);                     // SizeOfHeaders
  mini_put16(b, opt + 68, 2);                         // GUI
  mini_put32(b, opt + 92, 16);
  const size_t dirs = opt + 96;
  const size_t table = opt + 224;
  auto section = [&](int i, const char* name, uint32_t vsize, uint32_t va, uint32_t raw, uint32_t ptr,
                     uint32_t flags) {
    size_t s = table + 40 * i;
    std::memcpy(&b[s], name, std::strlen(name));
    mini_put32(b, s + 8, vsize);
    mini_put32(b, s + 12, va);
    mini_put32(b, s + 16, raw);
    mini_put32(b, s + 20, ptr);
    mini_put32(b, s + 36, flags);
  };
  section(0, ".text", 0x10, 0x1000, 0x200, 0x200, 0x60000020);
  b[0x200] = 0xC3;  // ret

  // The resource tree: types 3, 14, 24, one name and one language each.
  const size_t r = 0x400;
  auto dir = [&](size_t at, uint32_t ids) { mini_put16(b, r + at + 14, ids); };
  auto entry = [&](size_t at, uint32_t id, uint32_t target) {
    mini_put32(b, r + at, id);
    mini_put32(b, r + at + 4, target);
  };
  dir(0, 3);
  entry(16, 3, 0x80000000u | 40);
  entry(24, 14, 0x80000000u | 64);
  entry(32, 24, 0x80000000u | 88);
  dir(40, 1), entry(56, 1, 0x80000000u | 112);
  dir(64, 1), entry(80, 100, 0x80000000u | 136);
  dir(88, 1), entry(104, 1, 0x80000000u | 160);
  dir(112, 1), entry(128, 0x409, 184);
  dir(136, 1), entry(152, 0x409, 200);
  dir(160, 1), entry(176, 0x409, 216);
  const uint32_t icon_at = 232, group_at = 272, manifest_at = 296;
  const uint32_t manifest_size = static_cast<uint32_t>(std::strlen(kMiniManifest));
  auto data = [&](size_t at, uint32_t offset, uint32_t size) {
    mini_put32(b, r + at, 0x2000 + offset);
    mini_put32(b, r + at + 4, size);
  };
  data(184, icon_at, 40);
  data(200, group_at, 20);
  data(216, manifest_at, manifest_size);
  mini_put32(b, r + icon_at, 40);  // BITMAPINFOHEADER of a 1x1 image, no pixels
  mini_put32(b, r + icon_at + 4, 1);
  mini_put32(b, r + icon_at + 8, 2);
  mini_put16(b, r + icon_at + 12, 1);
  mini_put16(b, r + icon_at + 14, 32);
  mini_put16(b, r + group_at + 2, 1);  // group: type 1, one image
  mini_put16(b, r + group_at + 4, 1);
  b[r + group_at + 6] = 1, b[r + group_at + 7] = 1;
  mini_put16(b, r + group_at + 10, 1);
  mini_put16(b, r + group_at + 12, 32);
  mini_put32(b, r + group_at + 14, 40);
  mini_put16(b, r + group_at + 18, 1);  // image id 1
  std::memcpy(&b[r + manifest_at], kMiniManifest, manifest_size);
  const uint32_t rsrc_size = manifest_at + manifest_size;
  section(1, ".rsrc", rsrc_size, 0x2000, 0x400, 0x400, 0x40000040);
  mini_put32(b, dirs + 2 * 8, 0x2000);
  mini_put32(b, dirs + 2 * 8 + 4, rsrc_size);
  if (layout.relocs_after) {
    section(2, ".reloc", 12, 0x3000, 0x200, 0x800, 0x42000040);
    mini_put32(b, 0x800, 0x1000);  // one block: page 0x1000, 12 bytes, two entries
    mini_put32(b, 0x804, 12);
    mini_put16(b, 0x808, 0x3004);
    mini_put32(b, dirs + 5 * 8, 0x3000);
    mini_put32(b, dirs + 5 * 8 + 4, 12);
  } else if (layout.data_after) {
    section(2, ".data", 0x10, 0x3000, 0x200, 0x800, 0xC0000040);
  }
  return b;
}

// An .ico file with images of the given sizes (square, 32 bits, BITMAPINFOHEADER and
// pixels filled with one value per image).
inline std::vector<uint8_t> mini_ico(std::initializer_list<int> sizes) {
  std::vector<uint8_t> b(6 + 16 * sizes.size(), 0);
  mini_put16(b, 2, 1);
  mini_put16(b, 4, static_cast<uint32_t>(sizes.size()));
  size_t i = 0;
  for (int s : sizes) {
    uint32_t bytes = 40 + static_cast<uint32_t>(s * s * 4 + s * ((s + 31) / 32) * 4);
    size_t e = 6 + 16 * i;
    b[e] = static_cast<uint8_t>(s == 256 ? 0 : s);
    b[e + 1] = b[e];
    mini_put16(b, e + 4, 1);
    mini_put16(b, e + 6, 32);
    mini_put32(b, e + 8, bytes);
    mini_put32(b, e + 12, static_cast<uint32_t>(b.size()));
    size_t at = b.size();
    b.resize(at + bytes, static_cast<uint8_t>(0x40 + i));
    mini_put32(b, at, 40);
    mini_put32(b, at + 4, s);
    mini_put32(b, at + 8, 2 * s);
    mini_put16(b, at + 12, 1);
    mini_put16(b, at + 14, 32);
    mini_put32(b, at + 16, 0);
    i++;
  }
  return b;
}

}  // namespace kiv_test
