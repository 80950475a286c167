// Icon, version information and execution level of the installer's module, and the rebuild of
// its resource section: the section must be the image's last (a base relocation section behind
// it is moved along); section sizes, SizeOfImage, the data directory and the checksum follow.
#include "pack/module_resources.h"

#include <cstring>
#include <initializer_list>

#include "pack/pe_image.h"
#include "pack/resource_tree.h"

namespace kiv {

namespace {

// Stores and applies edits to a PE module's resources. The ModuleEdits setters check their input
// and keep it: a packed bitmap, a whole .ico file, flat key/value version pairs and a pointer to
// an execution level. apply reads the resource tree, applies the stored edits in a fixed order
// (icon, bitmap, version, manifest) and builds a new section. It copies the bytes in front of the
// section unchanged, moves a trailing relocation section behind the new one, and keeps the overlay
// without a trailing certificate. It then patches the headers and recomputes the checksum; every
// refusal happens before out is touched.
constexpr uint32_t kDirectoryRelocations = 5;
// Section characteristic flag; apply changes SizeOfInitializedData only when the resource section
// carries it.
constexpr uint32_t kInitializedData = 0x40;

// The mask needs a power-of-two alignment; the sum is done in 64 bits so values near 4 GB do not
// wrap before truncation. Example: 0x1234 at 0x200 becomes 0x1433 & ~0x1FF = 0x1400.
uint32_t align_up(uint64_t v, uint32_t alignment) {
  return static_cast<uint32_t>((v + alignment - 1) & ~static_cast<uint64_t>(alignment - 1));
}

// Only ASCII letters are folded; every other UTF-16 unit compares as it is.
char16_t ascii_lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Equal only if both strings end together, so "FileVersionX" does not match "FileVersion".
bool same_key(const char16_t* a, const char* b) {
  for (; *a && *b; a++, b++)
    if (ascii_lower(*a) != ascii_lower(static_cast<char16_t>(*b))) return false;
  return *a == 0 && *b == 0;
}

// The only keys add_version accepts; the spelling here, not the caller's, is what gets stored.
const char* const kVersionKeys[] = {"Comments",      "CompanyName",     "FileDescription", "FileVersion",
                                    "InternalName",  "LegalCopyright",  "LegalTrademarks", "OriginalFilename",
                                    "PrivateBuild",  "ProductName",     "ProductVersion",  "SpecialBuild"};

// "2.1.0.7" as the two 32-bit halves of a fixed version; parts beyond the digits are ignored.
void numeric_version(const char16_t* text, uint32_t* ms, uint32_t* ls) {
  uint32_t part[4] = {};
  for (int i = 0; i < 4 && *text >= u'0' && *text <= u'9'; i++) {
    uint32_t v = 0;
    while (*text >= u'0' && *text <= u'9') {
      v = v * 10 + static_cast<uint32_t>(*text++ - u'0');
      if (v > 0xFFFF) v = 0xFFFF;
    }
    part[i] = v;
    if (*text != u'.') break;
    text++;
  }
  *ms = part[0] << 16 | part[1];
  *ls = part[2] << 16 | part[3];
}

// Alignment is counted from the start of b, which is the root node, so all nodes land on 4-byte
// boundaries relative to it.
void pad4(ByteArray& b) {
  while (b.size() % 4) b.push(0);
}

void push16(ByteArray& b, uint32_t v) {
  uint8_t p[2];
  pe_put16(p, v);
  b.append(p, 2);
}

void push32(ByteArray& b, uint32_t v) {
  uint8_t p[4];
  pe_put32(p, v);
  b.append(p, 4);
}

// Writes UTF-16 units and then a zero unit, which the value lengths below count.
void push_text(ByteArray& b, const char16_t* s) {
  for (; *s; s++) push16(b, *s);
  push16(b, 0);
}

size_t wide_length(const char16_t* s) {
  size_t n = 0;
  while (s[n]) n++;
  return n;
}

// A node of the version information: length, value length, type (1 text, 0 binary), key,
// padding to 4; value and children follow, and end_node fills in the length.
size_t begin_node(ByteArray& b, const char16_t* key, uint32_t value_length, uint32_t type) {
  // Padding goes in front of a node, not after one, so a parent's length taken by end_node never
  // includes padding after its last child.
  pad4(b);
  size_t start = b.size();
  push16(b, 0);
  push16(b, value_length);
  push16(b, type);
  push_text(b, key);
  pad4(b);
  return start;
}

// Patches the placeholder written at start with the bytes appended since, children included.
void end_node(ByteArray& b, size_t start) { pe_put16(b.data() + start, static_cast<uint32_t>(b.size() - start)); }

// A plain case-sensitive byte search that reports the first occurrence at or after from, or false
// if what does not fit.
bool find_text(const uint8_t* data, size_t size, size_t from, const char* what, size_t* at) {
  size_t n = std::strlen(what);
  for (size_t i = from; i + n <= size; i++)
    if (std::memcmp(data + i, what, n) == 0) {
      *at = i;
      return true;
    }
  return false;
}

bool is_blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// The checks allow only 24-bit BI_RGB images up to 4096 pixels wide and tall; a negative height
// (top-down rows) is accepted, and its absolute value is used for the pixel size.
bool ModuleEdits::set_bitmap(const uint8_t* bmp, size_t size, const char** error) {
  // File header (14 bytes), then a BITMAPINFOHEADER (40 bytes or a later, longer version).
  if (size < 54 || bmp[0] != 'B' || bmp[1] != 'M') return (*error = "no BMP file"), false;
  uint32_t header = pe_u32(bmp + 14);
  uint32_t pixels_at = pe_u32(bmp + 10);
  // 14ull keeps a huge header size from wrapping past the size check.
  if (header < 40 || 14ull + header > size) return (*error = "the BMP header is damaged"), false;
  int32_t width = static_cast<int32_t>(pe_u32(bmp + 18));
  int32_t height = static_cast<int32_t>(pe_u32(bmp + 22));
  uint32_t bits = pe_u16(bmp + 28), compression = pe_u32(bmp + 30);
  if (bits != 24 || compression != 0) return (*error = "not a 24-bit uncompressed BMP"), false;
  if (width <= 0 || width > 4096 || height == 0 || height < -4096 || height > 4096)
    return (*error = "the BMP's size is out of range"), false;
  // Rows pad to 4 bytes: width 3 needs 9 bytes and takes 12.
  uint64_t row = (static_cast<uint64_t>(width) * 3 + 3) / 4 * 4;
  uint64_t need = row * static_cast<uint64_t>(height < 0 ? -height : height);
  // pixels_at is checked against size first, so size - pixels_at cannot underflow; an offset
  // inside the header is refused.
  if (pixels_at < 14 + header || pixels_at > size || size - pixels_at < need)
    return (*error = "the BMP file is shorter than its pixels"), false;
  // A packed DIB: the pixels follow the header directly.
  bitmap_.clear();
  // Keeps the header at its own length (later versions included), then the pixels; anything
  // between them in the file is dropped.
  bitmap_.append(bmp + 14, header);
  bitmap_.append(bmp + pixels_at, static_cast<size_t>(need));
  return true;
}

// The error is set first, so each false return below reports it.
bool ModuleEdits::set_icon(const uint8_t* ico, size_t size, const char** error) {
  *error = "the icon file is no .ico file or is damaged";
  if (size < 6 || pe_u16(ico) != 0 || pe_u16(ico + 2) != 1) return false;
  size_t count = pe_u16(ico + 4);
  // Each directory entry is 16 bytes after the 6-byte header.
  if (count == 0 || 6 + 16 * count > size) return false;
  for (size_t i = 0; i < count; i++) {
    const uint8_t* e = ico + 6 + 16 * i;
    uint64_t bytes = pe_u32(e + 8), at = pe_u32(e + 12);
    // The sums are 64-bit, so an offset near 4 GB cannot wrap into range; an image may not start
    // inside the directory.
    if (bytes == 0 || at < 6 + 16 * count || at + bytes > size) return false;
  }
  // The whole file is kept; replace_icon reads its directory again and relies on these checks.
  icon_.resize(0);
  icon_.append(ico, size);
  return true;
}

// version_ is a flat run of key\0value\0 pairs; a new pair always goes to the end, so pairs keep
// the order in which they were last set.
bool ModuleEdits::add_version(const char16_t* key, const char16_t* value, const char** error) {
  const char* canonical = nullptr;
  // canonical stays null when no known key matches, whatever the case of the input.
  for (const char* k : kVersionKeys)
    if (same_key(key, k)) canonical = k;
  if (!canonical) {
    *error = "unknown version key (CompanyName, FileDescription, FileVersion, LegalCopyright, ProductName, "
             "ProductVersion, Comments, InternalName, LegalTrademarks, OriginalFilename, PrivateBuild, "
             "SpecialBuild)";
    return false;
  }
  if (wide_length(value) > 1024) {
    *error = "version value longer than 1024 characters";
    return false;
  }
  // A key given twice keeps its last value: drop the earlier pair.
  WideArray kept;
  // Walks pair by pair: k, its value v after k's terminator, and next just past v's terminator.
  for (size_t i = 0; i < version_.size();) {
    const char16_t* k = version_.data() + i;
    const char16_t* v = k + wide_length(k) + 1;
    size_t next = static_cast<size_t>(v - version_.data()) + wide_length(v) + 1;
    if (!same_key(k, canonical)) kept.append(k, next - i);
    i = next;
  }
  version_.resize(0);
  version_.append(kept.data(), kept.size());
  for (const char* c = canonical; *c; c++) version_.push(static_cast<char16_t>(*c));
  version_.push(0);
  version_.append(value, wide_length(value) + 1);
  return true;
}

// level_ points at the matched literal, which has static storage, not at the caller's string.
bool ModuleEdits::set_execution_level(const char* level, const char** error) {
  for (const char* l : {"asInvoker", "highestAvailable", "requireAdministrator"})
    if (std::strcmp(level, l) == 0) {
      level_ = l;
      return true;
    }
  *error = "the execution level is asInvoker, highestAvailable or requireAdministrator";
  return false;
}

namespace {

// New resources take the language of the module's existing icon group, so edits sit beside it.
uint32_t resource_language(const ResourceTree& tree) {
  if (const ResourceLeaf* g = tree.find(kResourceGroupIcon, kModuleIconGroup)) return g->language;
  return 0x0409;  // US English, what resource compilers give by default
}

constexpr uint32_t kResourceBitmap = 2;

// The group resource is a 6-byte header followed by 14-byte entries whose last two bytes are the
// icon id; old images shared by another numbered group are kept.
void replace_icon(ResourceTree& tree, const ByteArray& ico) {
  uint32_t language = resource_language(tree);
  // The images of the old group go, unless another group shows them too.
  if (const ResourceLeaf* old = tree.find(kResourceGroupIcon, kModuleIconGroup)) {
    ByteArray group;
    group.append(tree.data(*old), old->data_size);
    // The at + 14 bound skips a truncated last entry instead of reading past the data.
    for (size_t at = 6; at + 14 <= group.size(); at += 14) {
      uint32_t id = pe_u16(group.data() + at + 12);
      bool shared = false;
      for (size_t i = 0; i < tree.count(); i++) {
        const ResourceLeaf& l = tree.leaf(i);
        if (l.type.named || l.type.id != kResourceGroupIcon || (!l.name.named && l.name.id == kModuleIconGroup))
          continue;
        for (size_t g = 6; g + 14 <= l.data_size; g += 14)
          if (pe_u16(tree.data(l) + g + 12) == id) shared = true;
      }
      if (!shared) tree.remove(kResourceIcon, id);
    }
    tree.remove(kResourceGroupIcon, kModuleIconGroup);
  }
  // Count and offsets were checked by set_icon when the file was stored.
  size_t count = pe_u16(ico.data() + 4);
  ByteArray group;
  push16(group, 0);
  push16(group, 1);
  push16(group, static_cast<uint32_t>(count));
  uint32_t next_id = 1;
  for (size_t i = 0; i < count; i++) {
    const uint8_t* e = ico.data() + 6 + 16 * i;
    const uint8_t* image = ico.data() + pe_u32(e + 12);
    uint32_t bytes = pe_u32(e + 8);
    // Takes the lowest free icon id from next_id up, so ids freed by the removal above are reused.
    // Example: with icons 1 and 2 kept by another group, the first new image gets 3.
    for (;; next_id++) {
      bool used = false;
      for (size_t j = 0; j < tree.count(); j++) {
        const ResourceLeaf& l = tree.leaf(j);
        if (!l.type.named && l.type.id == kResourceIcon && !l.name.named && l.name.id == next_id) used = true;
      }
      if (!used) break;
    }
    // For non-PNG images, bytes 12 and 14 are the planes and bit count of the image's
    // BITMAPINFOHEADER.
    uint32_t planes = pe_u16(e + 4), bits = pe_u16(e + 6);
    // Some icon writers leave these 0; the loader picks images by them.
    if (planes == 0 && bits == 0) {
      if (bytes >= 8 && std::memcmp(image, "\x89PNG", 4) == 0) {
        planes = 1, bits = 32;
      } else if (bytes >= 16) {
        planes = pe_u16(image + 12), bits = pe_u16(image + 14);
      }
    }
    // The .ico entry is 16 bytes ending in a file offset; the group entry is 14, with the 2-byte
    // id in its place.
    group.append(e, 4);  // width, height, colour count, reserved
    push16(group, planes);
    push16(group, bits);
    push32(group, bytes);
    push16(group, next_id);
    tree.set(kResourceIcon, next_id, language, image, bytes);
    next_id++;
  }
  tree.set(kResourceGroupIcon, kModuleIconGroup, language, group.data(), group.size());
}

// The version resource is rebuilt from the pairs alone, keeping only the old resource's language.
void replace_version(ResourceTree& tree, const WideArray& pairs) {
  uint32_t language = resource_language(tree);
  if (const ResourceLeaf* old = tree.find(kResourceVersion, 1)) language = old->language;
  tree.remove(kResourceVersion, 1);
  const char16_t* file_version = nullptr;
  const char16_t* product_version = nullptr;
  for (size_t i = 0; i < pairs.size();) {
    const char16_t* k = pairs.data() + i;
    const char16_t* v = k + wide_length(k) + 1;
    if (same_key(k, "FileVersion")) file_version = v;
    if (same_key(k, "ProductVersion")) product_version = v;
    i = static_cast<size_t>(v - pairs.data()) + wide_length(v) + 1;
  }
  // One version given stands for both.
  if (!file_version) file_version = product_version;
  if (!product_version) product_version = file_version;
  uint32_t fms = 0, fls = 0, pms = 0, pls = 0;
  if (file_version) numeric_version(file_version, &fms, &fls);
  if (product_version) numeric_version(product_version, &pms, &pls);

  ByteArray b;
  // The root's value is the 52-byte fixed block of 13 dwords: signature, structure version, file
  // version halves, product version halves, flags mask, flags, OS, type, subtype and two date
  // dwords.
  size_t root = begin_node(b, u"VS_VERSION_INFO", 52, 0);
  for (uint32_t v : {0xFEEF04BDu, 0x00010000u, fms, fls, pms, pls, 0x3Fu, 0u, 0x00040004u, 1u, 0u, 0u, 0u})
    push32(b, v);
  size_t strings = begin_node(b, u"StringFileInfo", 0, 1);
  size_t table = begin_node(b, u"040904B0", 0, 1);  // US English, UTF-16
  bool has_file_version = false;
  for (size_t i = 0; i < pairs.size();) {
    const char16_t* k = pairs.data() + i;
    const char16_t* v = k + wide_length(k) + 1;
    has_file_version = has_file_version || same_key(k, "FileVersion");
    // Value lengths count UTF-16 units including the terminator, as the text nodes of version data
    // expect.
    size_t s = begin_node(b, k, static_cast<uint32_t>(wide_length(v) + 1), 1);
    push_text(b, v);
    end_node(b, s);
    i = static_cast<size_t>(v - pairs.data()) + wide_length(v) + 1;
  }
  // When only ProductVersion was given, file_version holds its text, so a FileVersion string is
  // added with it.
  if (!has_file_version && file_version) {
    size_t s = begin_node(b, u"FileVersion", static_cast<uint32_t>(wide_length(file_version) + 1), 1);
    push_text(b, file_version);
    end_node(b, s);
  }
  end_node(b, table);
  end_node(b, strings);
  size_t vars = begin_node(b, u"VarFileInfo", 0, 1);
  size_t translation = begin_node(b, u"Translation", 4, 0);
  // Written little-endian, this gives language 0x0409, then code page 0x04B0, matching the table
  // key above.
  push32(b, 0x04B00409u);
  end_node(b, translation);
  end_node(b, vars);
  end_node(b, root);
  tree.set(kResourceVersion, 1, language, b.data(), b.size());
}

// An existing manifest keeps its id and language; otherwise id 1 and the icon group's language are
// used.
bool replace_level(ResourceTree& tree, const char* level, const char** error) {
  // The first manifest in directory order, not in file order: a module whose directory lists
  // them out of order must meet the same manifest when it is edited again.
  const ResourceLeaf* manifest = tree.first_of_type(kResourceManifest);
  ByteArray text;
  uint32_t name = 1, language = resource_language(tree);
  if (manifest) {
    text.append(tree.data(*manifest), manifest->data_size);
    if (manifest->name.named) {
      *error = "the module's manifest has a name instead of a number";
      return false;
    }
    name = manifest->name.id, language = manifest->language;
  } else {
    const char* bare =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
        "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n</assembly>\r\n";
    text.append(reinterpret_cast<const uint8_t*>(bare), std::strlen(bare));
  }
  ByteArray out;
  size_t element = 0, close = 0;
  // Only the first occurrence is used; the attribute search is bounded by the first '>' after it.
  if (find_text(text.data(), text.size(), 0, "requestedExecutionLevel", &element)) {
    // The level attribute of that element: a blank, "level", "=", a quote.
    size_t end = element;
    while (end < text.size() && text[end] != '>') end++;
    // 23 is the length of "requestedExecutionLevel"; requiring a blank before "level" keeps
    // attributes merely ending in "level" from matching.
    size_t at = element + 23, value = 0, value_end = 0;
    for (; at + 5 < end; at++) {
      if (!is_blank(text[at]) || std::memcmp(text.data() + at + 1, "level", 5) != 0) continue;
      size_t p = at + 6;
      while (p < end && is_blank(text[p])) p++;
      if (p >= end || text[p] != '=') continue;
      p++;
      while (p < end && is_blank(text[p])) p++;
      if (p >= end || (text[p] != '"' && text[p] != '\'')) continue;
      uint8_t quote = text[p];
      value = p + 1;
      value_end = value;
      while (value_end < end && text[value_end] != quote) value_end++;
      break;
    }
    // value is never 0 once found, since it is past the element; value_end reaching end means the
    // quote was not closed before '>'.
    if (!value || value_end >= end) {
      *error = "the module's manifest has a requestedExecutionLevel without a level";
      return false;
    }
    // Only the text between the quotes is replaced; everything around it stays byte for byte.
    out.append(text.data(), value);
    out.append(reinterpret_cast<const uint8_t*>(level), std::strlen(level));
    out.append(text.data() + value_end, text.size() - value_end);
  } else if (find_text(text.data(), text.size(), 0, "</assembly>", &close)) {
    const char* trust_head =
        "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\r\n    <security>\r\n      <requestedPrivileges>\r\n"
        "        <requestedExecutionLevel level=\"";
    const char* trust_tail =
        "\" uiAccess=\"false\"/>\r\n      </requestedPrivileges>\r\n    </security>\r\n  </trustInfo>\r\n";
    out.append(text.data(), close);
    out.append(reinterpret_cast<const uint8_t*>(trust_head), std::strlen(trust_head));
    out.append(reinterpret_cast<const uint8_t*>(level), std::strlen(level));
    out.append(reinterpret_cast<const uint8_t*>(trust_tail), std::strlen(trust_tail));
    out.append(text.data() + close, text.size() - close);
  } else {
    *error = "the module's manifest has no closing </assembly>";
    return false;
  }
  tree.set(kResourceManifest, name, language, out.data(), out.size());
  return true;
}

}  // namespace

// Returns false and leaves the file unchanged if it cannot be parsed; PeChecksum is given the
// field's offset before summing the whole file.
bool set_pe_checksum(uint8_t* file, size_t size) {
  PeImage image;
  const char* error = nullptr;
  if (!parse_pe_image(file, size, &image, &error)) return false;
  PeChecksum sum(image.checksum_offset);
  sum.update(file, size);
  pe_put32(file + image.checksum_offset, sum.finish());
  return true;
}

bool ModuleEdits::apply(const uint8_t* module, size_t size, ByteArray& out, const char** error) const {
  auto refuse = [error](const char* why) {
    *error = why;
    return false;
  };
  PeImage image;
  if (!parse_pe_image(module, size, &image, error)) return false;
  uint32_t rsrc_rva = 0, rsrc_size = 0;
  if (!image.directory(module, kDirectoryResource, &rsrc_rva, &rsrc_size) || rsrc_rva == 0)
    return refuse("the module has no resources");
  const PeSection* rsrc = nullptr;
  // The resource section must be the one whose start equals the directory's RVA exactly.
  for (const PeSection& s : image.sections)
    if (s.virtual_address == rsrc_rva) rsrc = &s;
  if (!rsrc || rsrc->raw_size == 0) return refuse("the module's resources do not start a section");
  // Everything in front of the resource data (headers, section table, other sections) is
  // copied as it is and patched there.
  if (rsrc->raw_pointer < image.size_of_headers)
    return refuse("the module's resource section overlaps its headers");
  // Behind the resources only a base relocation section may follow, in memory and in the
  // file; its contents name addresses of other sections, so it may move.
  const PeSection* relocs = nullptr;
  uint32_t reloc_rva = 0, reloc_size = 0;
  image.directory(module, kDirectoryRelocations, &reloc_rva, &reloc_size);
  for (const PeSection& s : image.sections) {
    if (&s == rsrc) continue;
    // A section counts as behind if it lies higher in memory or its raw data starts at or after
    // the resources'.
    bool after = s.virtual_address > rsrc->virtual_address ||
                 (s.raw_size != 0 && s.raw_pointer >= rsrc->raw_pointer);
    if (!after) continue;
    if (relocs || std::strcmp(s.name, ".reloc") != 0 || s.virtual_address < rsrc->virtual_address ||
        (s.raw_size != 0 && s.raw_pointer < rsrc->raw_pointer))
      return refuse("the module's resources are not its last section; its resources cannot be rebuilt");
    relocs = &s;
  }
  for (const PeSection& s : image.sections)
    if (&s != rsrc && &s != relocs && s.raw_size != 0 &&
        static_cast<uint64_t>(s.raw_pointer) + s.raw_size > rsrc->raw_pointer)
      return refuse("a section of the module overlaps its resources");
  // The resource data must end exactly where the relocation data starts, or at image_end when
  // nothing follows it.
  if (static_cast<uint64_t>(rsrc->raw_pointer) + rsrc->raw_size != (relocs && relocs->raw_size ? relocs->raw_pointer
                                                                                             : image.image_end))
    return refuse("the module's resource section is not where the section table says it ends");

  // Reads no further than the virtual size when that is smaller, so padding in the raw data is
  // never parsed.
  uint32_t readable = rsrc->raw_size;
  if (rsrc->virtual_size != 0 && rsrc->virtual_size < readable) readable = rsrc->virtual_size;
  ResourceTree tree;
  if (!tree.read(module + rsrc->raw_pointer, readable, rsrc_rva, error)) return false;
  if (!icon_.empty()) replace_icon(tree, icon_);
  if (!bitmap_.empty()) {
    tree.remove(kResourceBitmap, kModuleBitmap);
    tree.set(kResourceBitmap, kModuleBitmap, resource_language(tree), bitmap_.data(), bitmap_.size());
  }
  if (!version_.empty()) replace_version(tree, version_);
  if (level_ && !replace_level(tree, level_, error)) return false;
  ByteArray section;
  tree.build(rsrc_rva, section);

  // What follows the image (an overlay) stays behind it, except a signature, which the edit
  // breaks anyway.
  size_t overlay_end = size;
  // A certificate is dropped only when it ends the file and lies past the image; its directory
  // entry is cleared in every case.
  uint32_t cert_at = 0, cert_size = 0;
  if (image.directory(module, kDirectoryCertificate, &cert_at, &cert_size) && cert_at != 0 &&
      static_cast<uint64_t>(cert_at) + cert_size == size && cert_at >= image.image_end)
    overlay_end = cert_at;

  const uint32_t fa = image.file_alignment, sa = image.section_alignment;
  const uint32_t new_raw = align_up(section.size(), fa);
  const uint32_t new_virtual = static_cast<uint32_t>(section.size());
  // Counts the new resources plus a section alignment of slack for the moved relocations.
  if (static_cast<uint64_t>(rsrc_rva) + new_virtual + (relocs ? relocs->virtual_size + sa : 0) > 0x7FFFFFFFu)
    return refuse("the resources grow too large");
  out.resize(0);
  out.append(module, rsrc->raw_pointer);
  out.append(section.data(), section.size());
  // The section's raw size, counted from its own start (which a sound image aligns too).
  while (out.size() < static_cast<size_t>(rsrc->raw_pointer) + new_raw) out.push(0);
  // Example: RVA 0x5000 and 0x1234 bytes at 0x1000 alignment give 0x7000, where the relocations
  // move.
  uint32_t end_rva = align_up(static_cast<uint64_t>(rsrc_rva) + new_virtual, sa);
  uint32_t new_reloc_rva = 0, new_reloc_pointer = 0;
  if (relocs) {
    new_reloc_rva = end_rva;
    // out.size() is file-aligned here because padding ran to raw_pointer + new_raw.
    new_reloc_pointer = relocs->raw_size ? static_cast<uint32_t>(out.size()) : 0;
    if (relocs->raw_size) out.append(module + relocs->raw_pointer, relocs->raw_size);
    end_rva = align_up(static_cast<uint64_t>(new_reloc_rva) + (relocs->virtual_size ? relocs->virtual_size : relocs->raw_size), sa);
  }
  // How far the data behind the image moves; used for a symbol table pointer lying there.
  int64_t shift = static_cast<int64_t>(out.size()) - static_cast<int64_t>(image.image_end);
  if (overlay_end > image.image_end) out.append(module + image.image_end, overlay_end - image.image_end);

  uint8_t* o = out.data();
  // Section header fields: +8 virtual size, +12 virtual address, +16 raw size, +20 raw pointer.
  uint8_t* sec = o + rsrc->header_offset;
  pe_put32(sec + 8, new_virtual);
  pe_put32(sec + 16, new_raw);
  if (relocs) {
    uint8_t* r = o + relocs->header_offset;
    pe_put32(r + 12, new_reloc_rva);
    pe_put32(r + 20, new_reloc_pointer);
    // The relocation directory moves only if it pointed into the relocation section, keeping its
    // offset inside it.
    if (reloc_rva >= relocs->virtual_address && reloc_rva - relocs->virtual_address < relocs->virtual_size + relocs->raw_size)
      pe_put32(o + image.directory_offset + kDirectoryRelocations * 8,
               new_reloc_rva + (reloc_rva - relocs->virtual_address));
  }
  uint8_t* opt = o + image.optional_offset;
  // SizeOfInitializedData changes by the resource section's change in raw size.
  if (rsrc->characteristics & kInitializedData)
    pe_put32(opt + 8, static_cast<uint32_t>(pe_u32(opt + 8) + static_cast<int64_t>(new_raw) - rsrc->raw_size));
  pe_put32(opt + 56, end_rva);  // SizeOfImage
  // Only the size changes: the resource RVA stays where it was.
  pe_put32(o + image.directory_offset + kDirectoryResource * 8 + 4, new_virtual);
  if (image.directory_count > kDirectoryCertificate) {
    pe_put32(o + image.directory_offset + kDirectoryCertificate * 8, 0);
    pe_put32(o + image.directory_offset + kDirectoryCertificate * 8 + 4, 0);
  }
  // PointerToSymbolTable, in the file header after the 4-byte signature, moves only when it lies
  // in the overlay.
  if (image.symbol_table != 0 && image.symbol_table >= image.image_end)
    pe_put32(o + image.pe_offset + 12, static_cast<uint32_t>(image.symbol_table + shift));
  // out was built from an image that parsed above, so the result is not checked.
  set_pe_checksum(o, out.size());
  return true;
}

}  // namespace kiv
