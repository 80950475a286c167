// The installer's resource editor over a PE32 image laid out by hand: icon, version and
// execution level land where the format puts them, the section table, SizeOfImage, the data
// directory and the checksum follow the new resource section, and damaged or unusual images
// are refused. (The real module is read back by wrestool and objdump in the end-to-end tests.)
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pack/module_resources.h"
#include "pack/pe_image.h"
#include "pack/resource_tree.h"
#include "support/mini_pe.h"

namespace {

using namespace kiv;
using kiv_test::mini_ico;
using kiv_test::mini_pe;
using kiv_test::MiniPeLayout;
using Bytes = std::vector<uint8_t>;

// Runs the edits over a copy of the module and hands back the reason through error when asked; an
// empty result stands for refusal, so the tests check out.empty() instead of a flag.
Bytes edit(const Bytes& module, const ModuleEdits& edits, const char** error = nullptr) {
  ByteArray out;
  const char* why = nullptr;
  bool ok = edits.apply(module.data(), module.size(), out, &why);
  if (error) *error = why;
  if (!ok) return {};
  return Bytes(out.begin(), out.end());
}

// The documented checksum, written out plainly: 16-bit words, carries folded, plus length.
uint32_t plain_checksum(const Bytes& f, size_t field) {
  // The sum is folded after every word, so it never exceeds 0xFFFF before the length is added. For
  // the bytes 1 2 3 4 5 this gives 0x0201 + 0x0403 + 0x0005, then plus 5.
  uint32_t sum = 0;
  for (size_t i = 0; i < f.size(); i += 2) {
    // Both 16-bit halves of the 4-byte checksum field are left out, so the stored value does not
    // feed into its own sum.
    if (i == field || i == field + 2) continue;
    // An odd final byte counts as a word with a zero high byte.
    uint32_t w = f[i] | (i + 1 < f.size() ? f[i + 1] << 8 : 0);
    sum += w;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return sum + static_cast<uint32_t>(f.size());
}

// rsrc points into image.sections of this same object, so it is valid only while that Read and its
// section list stay as they are.
struct Read {
  PeImage image;
  ResourceTree tree;
  const PeSection* rsrc = nullptr;
};

// Parses the edited file, takes the section named .rsrc, and checks that the resource data
// directory matches that section exactly. Its raw size must be a multiple of the file alignment
// and cover the virtual size, the tree must parse, and the stored checksum must equal a plain
// recomputation.
void read_back(const Bytes& f, Read& r) {
  const char* error = nullptr;
  ASSERT_TRUE(parse_pe_image(f.data(), f.size(), &r.image, &error)) << error;
  for (const PeSection& s : r.image.sections)
    if (std::string(s.name) == ".rsrc") r.rsrc = &s;
  ASSERT_NE(r.rsrc, nullptr);
  uint32_t rva = 0, size = 0;
  ASSERT_TRUE(r.image.directory(f.data(), kDirectoryResource, &rva, &size));
  EXPECT_EQ(rva, r.rsrc->virtual_address);
  EXPECT_EQ(size, r.rsrc->virtual_size);
  EXPECT_EQ(r.rsrc->raw_size % r.image.file_alignment, 0u);
  EXPECT_GE(r.rsrc->raw_size, r.rsrc->virtual_size);
  ASSERT_TRUE(r.tree.read(f.data() + r.rsrc->raw_pointer, r.rsrc->virtual_size, rva, &error)) << error;
  // Compares the editor's checksum with the plain version above over the whole output file.
  EXPECT_EQ(pe_u32(f.data() + r.image.checksum_offset), plain_checksum(f, r.image.checksum_offset));
}

// Widens byte by byte, so it is only meant for ASCII text.
std::u16string u16(const char* s) { return std::u16string(s, s + std::strlen(s)); }

TEST(PeChecksum, FoldsCarriesSkipsItsFieldAndAddsTheLength) {
  const uint8_t a[] = {1, 2, 3, 4, 5};
  // The constructor takes the checksum field's offset; 100 lies past these few bytes, so nothing
  // is skipped here.
  PeChecksum s1(100);
  s1.update(a, 5);
  EXPECT_EQ(s1.finish(), 0x0201u + 0x0403u + 0x0005u + 5u);
  // 0xFFFF + 0x0002 is 0x10001, which folds to 0x0002; adding the length 4 gives the expected
  // value.
  const uint8_t b[] = {0xFF, 0xFF, 0x02, 0x00};
  PeChecksum s2(100);
  s2.update(b, 1);  // a word split between two pieces
  s2.update(b + 1, 3);
  EXPECT_EQ(s2.finish(), 0x0002u + 4u);
  const uint8_t c[] = {9, 9, 0xAA, 0xBB, 0xCC, 0xDD, 1, 0};
  // With the field at offset 2, the bytes AA BB CC DD are skipped, leaving 0x0909, 0x0001 and the
  // length 8.
  PeChecksum s3(2);
  s3.update(c, 8);
  EXPECT_EQ(s3.finish(), 0x0909u + 0x0001u + 8u);
}

TEST(ModuleEdits, IconReplacesGroup100WithEveryImage) {
  ModuleEdits edits;
  const char* error = nullptr;
  Bytes ico = mini_ico({16, 32, 48});
  ASSERT_TRUE(edits.set_icon(ico.data(), ico.size(), &error));
  Bytes out = edit(mini_pe(), edits, &error);
  ASSERT_FALSE(out.empty()) << error;
  Read r;
  read_back(out, r);
  const ResourceLeaf* group = r.tree.find(kResourceGroupIcon, kModuleIconGroup);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->language, 0x409u);
  // A group icon directory is a 6-byte header plus 14 bytes per image, with the count at offset 4.
  ASSERT_EQ(group->data_size, 6u + 3 * 14);
  const uint8_t* g = r.tree.data(*group);
  EXPECT_EQ(pe_u16(g + 4), 3u);
  size_t icons = 0;
  for (size_t i = 0; i < r.tree.count(); i++) icons += r.tree.leaf(i).type.id == kResourceIcon;
  EXPECT_EQ(icons, 3u) << "the old image must go";
  for (int i = 0; i < 3; i++) {
    const uint8_t* e = g + 6 + 14 * i;
    // The source .ico has 16-byte directory entries from offset 6, with width at 0, data size at 8
    // and data offset at 12. The group's 14-byte entries instead keep the icon resource id at 12.
    const uint8_t* ie = ico.data() + 6 + 16 * i;
    EXPECT_EQ(e[0], ie[0]);
    EXPECT_EQ(pe_u16(e + 6), 32u);
    EXPECT_EQ(pe_u32(e + 8), pe_u32(ie + 8));
    const ResourceLeaf* image = r.tree.find(kResourceIcon, pe_u16(e + 12));
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->data_size, pe_u32(ie + 8));
    EXPECT_EQ(0, std::memcmp(r.tree.data(*image), ico.data() + pe_u32(ie + 12), image->data_size));
  }
  // The manifest is untouched.
  const ResourceLeaf* m = r.tree.find(kResourceManifest, 1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.tree.data(*m)), m->data_size), kiv_test::kMiniManifest);
  // Headers: the code section and everything in front of the resources stay byte for byte.
  Bytes before = mini_pe();
  // The 0x200 bytes between the headers and the resources, at file offset 0x200, must come through
  // unchanged.
  EXPECT_EQ(0, std::memcmp(out.data() + 0x200, before.data() + 0x200, 0x200));
  // Offset 56 of the PE32 optional header is SizeOfImage. It must end on the next 0x1000 boundary
  // after the resources: for example, resources at 0x3000 of size 0x450 give 0x4000.
  EXPECT_EQ(pe_u32(out.data() + r.image.optional_offset + 56),
            (r.rsrc->virtual_address + r.rsrc->virtual_size + 0xFFF) & ~0xFFFu);
}

TEST(ModuleEdits, VersionInformationHasFixedAndStringParts) {
  ModuleEdits edits;
  const char* error = nullptr;
  ASSERT_TRUE(edits.add_version(u"productname", u"Ombrix Tools", &error));  // any case
  ASSERT_TRUE(edits.add_version(u"ProductVersion", u"2.1.3.7 beta", &error));
  ASSERT_TRUE(edits.add_version(u"CompanyName", u"Ombrix \u00c5B", &error));
  // Key names are matched without regard to case but otherwise exactly, so a trailing space makes
  // the key unknown.
  ASSERT_FALSE(edits.add_version(u"Productname ", u"x", &error)) << "an unknown key is refused";
  Bytes out = edit(mini_pe(), edits, &error);
  ASSERT_FALSE(out.empty()) << error;
  Read r;
  read_back(out, r);
  const ResourceLeaf* v = r.tree.find(kResourceVersion, 1);
  ASSERT_NE(v, nullptr);
  const uint8_t* d = r.tree.data(*v);
  // The first word is the block's total length, which must equal the resource size. The next word,
  // 52, is the size of the fixed file information.
  EXPECT_EQ(pe_u16(d), v->data_size);
  EXPECT_EQ(pe_u16(d + 2), 52u);
  // "VS_VERSION_INFO" (16 units with its terminator) after 6 bytes of header: 38, padded to 40.
  EXPECT_EQ(pe_u32(d + 40), 0xFEEF04BDu);
  EXPECT_EQ(pe_u32(d + 48), 0x00020001u);  // FileVersion taken from ProductVersion
  EXPECT_EQ(pe_u32(d + 52), 0x00030007u);
  EXPECT_EQ(pe_u32(d + 56), 0x00020001u);
  EXPECT_EQ(pe_u32(d + 60), 0x00030007u);
  std::u16string text;
  // Every pair of bytes is read as one UTF-16 unit, binary fields included, so the searches below
  // find the strings wherever they lie.
  for (size_t i = 0; i + 1 < v->data_size; i += 2) text += static_cast<char16_t>(pe_u16(d + i));
  for (const char* s : {"StringFileInfo", "040904B0", "ProductName", "Ombrix Tools", "ProductVersion",
                        "2.1.3.7 beta", "FileVersion", "VarFileInfo", "Translation"})
    EXPECT_NE(text.find(u16(s)), std::u16string::npos) << s;
  EXPECT_NE(text.find(u"Ombrix \u00c5B"), std::u16string::npos);
}

TEST(ModuleEdits, ExecutionLevelIsSetOrAdded) {
  const char* error = nullptr;
  ModuleEdits edits;
  // Only the full level names are accepted.
  EXPECT_FALSE(edits.set_execution_level("administrator", &error));
  ASSERT_TRUE(edits.set_execution_level("requireAdministrator", &error));
  Bytes out = edit(mini_pe(), edits, &error);
  ASSERT_FALSE(out.empty()) << error;
  Read r;
  read_back(out, r);
  const ResourceLeaf* m = r.tree.find(kResourceManifest, 1);
  ASSERT_NE(m, nullptr);
  std::string text(reinterpret_cast<const char*>(r.tree.data(*m)), m->data_size);
  EXPECT_NE(text.find("<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("asInvoker"), std::string::npos);
}

// Two languages of manifest 1, listed out of order in the file (0x409 before 0x407): the
// editor changes the one that comes first in directory order, which is also the one it meets
// when the edited module is edited again.
TEST(ModuleEdits, ExecutionLevelGoesToTheFirstManifestInDirectoryOrder) {
  Bytes module = mini_pe();
  // r is the file offset of the resource section. The other values are offsets inside it for a new
  // language table, a data entry and the added manifest text.
  const size_t r = 0x400, languages = 560, bare_entry = 608, bare_at = 624;
  const char* bare = "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"></assembly>";
  const uint32_t bare_size = static_cast<uint32_t>(std::strlen(bare));
  // Turns manifest 1's entry into a subdirectory with two language entries: 0x409 points at the
  // bare manifest and 0x407 at the existing one.
  kiv_test::mini_put32(module, r + 104 + 4, 0x80000000u | languages);  // manifest 1 -> two languages
  kiv_test::mini_put16(module, r + languages + 14, 2);
  kiv_test::mini_put32(module, r + languages + 16, 0x409);
  kiv_test::mini_put32(module, r + languages + 20, bare_entry);
  kiv_test::mini_put32(module, r + languages + 24, 0x407);
  kiv_test::mini_put32(module, r + languages + 28, 216);  // the manifest with a level
  // Data entries hold RVAs, and the section starts at RVA 0x2000, so the bare text at bare_at is
  // 0x2000 + bare_at.
  kiv_test::mini_put32(module, r + bare_entry, 0x2000 + bare_at);
  kiv_test::mini_put32(module, r + bare_entry + 4, bare_size);
  std::memcpy(&module[r + bare_at], bare, bare_size);
  const size_t section_table = 0x44 + 20 + 224;
  // The section's VirtualSize, and the resource directory size in the next line, grow to cover the
  // appended text. Without this the parser would find the new data outside the section.
  kiv_test::mini_put32(module, section_table + 40 + 8, bare_at + bare_size);
  kiv_test::mini_put32(module, 0x44 + 20 + 96 + 2 * 8 + 4, bare_at + bare_size);

  const char* error = nullptr;
  ModuleEdits edits;
  ASSERT_TRUE(edits.set_execution_level("requireAdministrator", &error));
  Bytes once = edit(module, edits, &error);
  ASSERT_FALSE(once.empty()) << error;
  // A second run over the first run's output must choose the same 0x407 manifest and leave the
  // 0x409 one byte for byte.
  Bytes twice = edit(once, edits, &error);
  ASSERT_FALSE(twice.empty()) << error;
  for (const Bytes* out : {&once, &twice}) {
    Read read;
    read_back(*out, read);
    const ResourceLeaf* german = nullptr;
    const ResourceLeaf* english = nullptr;
    for (size_t i = 0; i < read.tree.count(); i++) {
      const ResourceLeaf& l = read.tree.leaf(i);
      if (l.type.id != kResourceManifest) continue;
      (l.language == 0x407 ? german : english) = &l;
    }
    ASSERT_NE(german, nullptr);
    ASSERT_NE(english, nullptr);
    std::string first(reinterpret_cast<const char*>(read.tree.data(*german)), german->data_size);
    std::string second(reinterpret_cast<const char*>(read.tree.data(*english)), english->data_size);
    EXPECT_NE(first.find("level=\"requireAdministrator\""), std::string::npos) << first;
    EXPECT_EQ(second, bare);
  }
}

TEST(ModuleEdits, RelocationsBehindTheResourcesMoveAlong) {
  ModuleEdits edits;
  const char* error = nullptr;
  Bytes ico = mini_ico({16, 32, 48, 64});  // more than the old section's 0x400 bytes
  ASSERT_TRUE(edits.set_icon(ico.data(), ico.size(), &error));
  // In this layout, .reloc follows the resources, and its raw data starts at file offset 0x800.
  Bytes before = mini_pe({.relocs_after = true});
  Bytes out = edit(before, edits, &error);
  ASSERT_FALSE(out.empty()) << error;
  Read r;
  read_back(out, r);
  const PeSection& reloc = r.image.sections[2];
  EXPECT_EQ(std::string(reloc.name), ".reloc");
  // The larger resource section pushes .reloc to the next 0x1000 boundary after it. Its raw data
  // follows right after the resources in the file.
  EXPECT_EQ(reloc.virtual_address, (r.rsrc->virtual_address + r.rsrc->virtual_size + 0xFFF) & ~0xFFFu);
  EXPECT_GT(reloc.virtual_address, 0x3000u);
  EXPECT_EQ(reloc.raw_pointer, r.rsrc->raw_pointer + r.rsrc->raw_size);
  EXPECT_EQ(0, std::memcmp(out.data() + reloc.raw_pointer, before.data() + 0x800, 0x200));
  uint32_t rva = 0, size = 0;
  // Directory 5 is the base relocation table; its RVA must follow the moved section.
  ASSERT_TRUE(r.image.directory(out.data(), 5, &rva, &size));
  EXPECT_EQ(rva, reloc.virtual_address);
  EXPECT_EQ(size, 12u);
  // SizeOfImage ends one page past .reloc's start.
  EXPECT_EQ(pe_u32(out.data() + r.image.optional_offset + 56), reloc.virtual_address + 0x1000);
}

TEST(ModuleEdits, UnalignedResourceSectionKeepsItsRawSizeInsideTheFile) {
  // A fuzzer's find: the section's raw size was padded to the file's alignment from the
  // file start, so a section starting off the alignment claimed bytes past the file's end.
  Bytes module = mini_pe();
  // Three inserted bytes move the resources to 0x403. The next line sets the second section's
  // PointerToRawData to match, so the section starts off the 0x200 alignment.
  module.insert(module.begin() + 0x400, 3, 0);
  kiv_test::mini_put32(module, 0x58 + 224 + 40 + 20, 0x403);
  ModuleEdits edits;
  const char* error = nullptr;
  Bytes ico = mini_ico({16, 32});
  ASSERT_TRUE(edits.set_icon(ico.data(), ico.size(), &error));
  Bytes out = edit(module, edits, &error);
  ASSERT_FALSE(out.empty()) << error;
  Read r;
  read_back(out, r);
  EXPECT_EQ(r.rsrc->raw_pointer, 0x403u);
  // The raw size must not reach past the file's end.
  EXPECT_LE(r.rsrc->raw_pointer + r.rsrc->raw_size, out.size());
}

TEST(ModuleEdits, RefusesDamagedAndUnusualImages) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    MiniPeLayout layout;
  };
  const Case cases[] = {
      {"a section behind the resources", [](Bytes&) {}, {.data_after = true}},
      {"cut inside the resources", [](Bytes& b) { b.resize(0x500); }, {}},
      {"cut inside the headers", [](Bytes& b) { b.resize(0x100); }, {}},
      {"no PE signature", [](Bytes& b) { b[0x41] = 'X'; }, {}},
      {"a PE32+ image", [](Bytes& b) { kiv_test::mini_put16(b, 0x58, 0x20B); }, {}},
      {"no resource directory", [](Bytes& b) { kiv_test::mini_put32(b, 0x58 + 96 + 16, 0); }, {}},
      {"a type table outside the section", [](Bytes& b) { kiv_test::mini_put32(b, 0x400 + 20, 0x80000000u | 0x3F8); }, {}},
      {"a name string outside the section", [](Bytes& b) { kiv_test::mini_put32(b, 0x400 + 16, 0x80000000u | 0x3FF); }, {}},
      {"a leaf one level too high", [](Bytes& b) { kiv_test::mini_put32(b, 0x400 + 56 + 4, 184); }, {}},
      {"resource data past the section", [](Bytes& b) { kiv_test::mini_put32(b, 0x400 + 184 + 4, 0x10000); }, {}},
      {"resource data before the section", [](Bytes& b) { kiv_test::mini_put32(b, 0x400 + 184, 0x1FF0); }, {}},
      {"a huge table count", [](Bytes& b) { kiv_test::mini_put16(b, 0x400 + 14, 0xFFFF); }, {}},
      {"a section raw size past the file", [](Bytes& b) { kiv_test::mini_put32(b, 0x58 + 224 + 40 + 16, 0x10000); }, {}},
      {"code overlapping the resources", [](Bytes& b) { kiv_test::mini_put32(b, 0x58 + 224 + 16, 0x400); }, {}},
      {"resources overlapping the headers", [](Bytes& b) { kiv_test::mini_put32(b, 0x58 + 60, 0x600); }, {}},
      {"file alignment not a power of two", [](Bytes& b) { kiv_test::mini_put32(b, 0x58 + 36, 0x300); }, {}},
  };
  // One set of edits is reused for every case. error is reset each time, so each refusal has to
  // give its own reason.
  ModuleEdits edits;
  const char* error = nullptr;
  ASSERT_TRUE(edits.set_execution_level("highestAvailable", &error));
  for (const Case& c : cases) {
    Bytes module = mini_pe(c.layout);
    c.damage(module);
    error = nullptr;
    // Most cases poke well-known PE32 fields past the optional header at 0x58: magic, data
    // directory 2, FileAlignment, SizeOfHeaders and section sizes. The rest poke offsets inside
    // the resource tree at 0x400.
    EXPECT_TRUE(edit(module, edits, &error).empty()) << c.what;
    EXPECT_NE(error, nullptr) << c.what;
  }
}

TEST(ModuleEdits, RefusesDamagedIconFiles) {
  Bytes good = mini_ico({16});
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
  };
  const Case cases[] = {
      {"a cursor file", [](Bytes& b) { kiv_test::mini_put16(b, 2, 2); }},
      {"no images", [](Bytes& b) { kiv_test::mini_put16(b, 4, 0); }},
      {"image past the file", [](Bytes& b) { kiv_test::mini_put32(b, 6 + 8, 0x100000); }},
      {"image over the directory", [](Bytes& b) { kiv_test::mini_put32(b, 6 + 12, 4); }},
      {"directory past the file", [](Bytes& b) { b.resize(12); }},
  };
  for (const Case& c : cases) {
    Bytes ico = good;
    c.damage(ico);
    ModuleEdits edits;
    const char* error = nullptr;
    EXPECT_FALSE(edits.set_icon(ico.data(), ico.size(), &error)) << c.what;
  }
}

}  // namespace
