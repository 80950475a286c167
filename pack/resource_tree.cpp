// Reading and writing the resource directory tree: type, then name, then language, each level a
// table of 16 bytes and 8-byte entries; leaves are 16-byte data entries giving an address and
// a size. Offsets inside the tree are relative to its root; data addresses are image addresses.
#include "pack/resource_tree.h"

#include <algorithm>
#include <cstring>

#include "pack/pe_image.h"

namespace kiv {

namespace {

// In an entry's second field, the top bit marks an offset to a subdirectory table rather than to a
// data entry.
constexpr uint32_t kSubdirectory = 0x80000000u;
// In an entry's first field, the same top bit marks a name offset rather than a numeric id.
constexpr uint32_t kNamedEntry = 0x80000000u;
// A tree whose levels point back at large tables multiplies its entries; real programs carry
// a few hundred resources.
constexpr size_t kMaxResources = 65536;
// The same bound for the bytes such a tree copies out (names and data).
constexpr size_t kMaxCopied = 64u << 20;

// Rounds up to a multiple of 8. For example, 13 becomes 16 and 16 stays 16.
size_t align8(size_t v) { return (v + 7) & ~static_cast<size_t>(7); }

}  // namespace

// A numbered key keeps the low 16 bits as its id and is refused when any of the high 16 bits are
// set. A named key's low 31 bits are an offset from the tree's root to a 16-bit length followed by
// that many UTF-16 units. The units are copied into names_ so that the key no longer depends on
// the section buffer. The pool limit is kMaxCopied / 2 units because each unit takes two bytes.
bool ResourceTree::read_key(const uint8_t* section, size_t size, uint32_t field, ResourceKey* key) {
  key->named = (field & kNamedEntry) != 0;
  key->id = field & 0xFFFF;
  key->name_at = key->name_length = 0;
  if (!key->named) return (field & 0xFFFF0000u) == 0;
  uint32_t at = field & ~kNamedEntry;
  if (static_cast<uint64_t>(at) + 2 > size) return false;
  uint32_t length = pe_u16(section + at);
  if (static_cast<uint64_t>(at) + 2 + 2ull * length > size) return false;
  if (names_.size() + length > kMaxCopied / 2) return false;
  key->name_at = static_cast<uint32_t>(names_.size());
  key->name_length = length;
  for (uint32_t i = 0; i < length; i++) names_.push(static_cast<char16_t>(pe_u16(section + at + 2 + 2 * i)));
  return true;
}

// Flattens the tree depth-first into leaves_, one leaf per language entry, and copies every name
// and every datum into names_ and pool_. After a successful read, the tree does not point into
// section.
bool ResourceTree::read(const uint8_t* section, size_t size, uint32_t section_rva, const char** error) {
  leaves_.clear();
  names_.clear();
  pool_.clear();
  auto refuse = [error](const char* why) {
    *error = why;
    return false;
  };
  const char* damaged = "the module's resource tree is damaged";
  // Returns the number of entries of the table at offset, or -1 when it does not fit.
  auto table = [&](uint32_t at) -> int64_t {
    // A table's 16-byte header holds its count of named entries at +12 and of numbered entries at
    // +14. The table fits only when the header and all of its 8-byte entries lie inside size.
    if (static_cast<uint64_t>(at) + 16 > size) return -1;
    uint64_t n = static_cast<uint64_t>(pe_u16(section + at + 12)) + pe_u16(section + at + 14);
    if (at + 16 + 8 * n > size) return -1;
    return static_cast<int64_t>(n);
  };
  int64_t types = table(0);
  if (types < 0) return refuse(damaged);
  // The root table sits at offset 0, and its type entries follow its 16-byte header.
  for (int64_t t = 0; t < types; t++) {
    const uint8_t* te = section + 16 + 8 * t;
    // One leaf is filled level by level: the type is set once per type entry, the name once per
    // name entry, and the rest per language entry. It is then pushed as a copy for each language.
    ResourceLeaf leaf;
    if (!read_key(section, size, pe_u32(te), &leaf.type)) return refuse(damaged);
    uint32_t names_field = pe_u32(te + 4);
    // The type and name levels must point to tables. The language level, checked below, must point
    // to data entries instead.
    if (!(names_field & kSubdirectory)) return refuse(damaged);
    uint32_t names_at = names_field & ~kSubdirectory;
    int64_t names = table(names_at);
    if (names < 0) return refuse(damaged);
    for (int64_t n = 0; n < names; n++) {
      const uint8_t* ne = section + names_at + 16 + 8 * n;
      if (!read_key(section, size, pe_u32(ne), &leaf.name)) return refuse(damaged);
      uint32_t langs_field = pe_u32(ne + 4);
      if (!(langs_field & kSubdirectory)) return refuse(damaged);
      uint32_t langs_at = langs_field & ~kSubdirectory;
      int64_t langs = table(langs_at);
      if (langs < 0) return refuse(damaged);
      for (int64_t l = 0; l < langs; l++) {
        const uint8_t* le = section + langs_at + 16 + 8 * l;
        uint32_t lang = pe_u32(le);
        uint32_t entry = pe_u32(le + 4);
        if ((lang & kNamedEntry) || (entry & kSubdirectory) || static_cast<uint64_t>(entry) + 16 > size)
          return refuse(damaged);
        uint32_t rva = pe_u32(section + entry);
        uint32_t data_size = pe_u32(section + entry + 4);
        // The difference is taken in 64 bits, and rva < section_rva is tested on its own.
        // Comparing data_size with size - at rather than at + data_size with size keeps the bound
        // free of overflow.
        uint64_t at = static_cast<uint64_t>(rva) - section_rva;
        if (rva < section_rva || at > size || data_size > size - at)
          return refuse("a resource of the module lies outside its section");
        // The leaf count is bounded, not the table count, because tables shared between levels add
        // leaves without adding tables.
        if (leaves_.size() >= kMaxResources) return refuse("the module holds too many resources");
        leaf.language = lang & 0xFFFF;
        leaf.codepage = pe_u32(section + entry + 8);
        leaf.data_at = static_cast<uint32_t>(pool_.size());
        leaf.data_size = data_size;
        if (pool_.size() + data_size > kMaxCopied) return refuse("the module holds too many resources");
        pool_.append(section + at, data_size);
        leaves_.push(leaf);
      }
    }
  }
  return true;
}

// Returns a negative, zero or positive value. Names are compared by UTF-16 unit value; on a common
// prefix the shorter one comes first, so "AB" comes before "ABC".
int ResourceTree::compare_keys(const ResourceKey& a, const ResourceKey& b) const {
  // Named entries come before numbered ones, each group in ascending order.
  if (a.named != b.named) return a.named ? -1 : 1;
  if (!a.named) return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
  uint32_t n = std::min(a.name_length, b.name_length);
  for (uint32_t i = 0; i < n; i++) {
    char16_t x = names_[a.name_at + i], y = names_[b.name_at + i];
    if (x != y) return x < y ? -1 : 1;
  }
  return a.name_length < b.name_length ? -1 : a.name_length > b.name_length ? 1 : 0;
}

// Orders leaves by type, then name, then language. build sorts by this order, which makes it the
// order of the written directory.
int ResourceTree::compare_leaves(const ResourceLeaf& a, const ResourceLeaf& b) const {
  if (int c = compare_keys(a.type, b.type)) return c;
  if (int c = compare_keys(a.name, b.name)) return c;
  return a.language < b.language ? -1 : a.language > b.language ? 1 : 0;
}

// Takes the first match in leaves_ order, which is the read or insertion order, not the sorted
// order.
const ResourceLeaf* ResourceTree::find(uint32_t type, uint32_t name) const {
  for (const ResourceLeaf& l : leaves_)
    if (!l.type.named && l.type.id == type && !l.name.named && l.name.id == name) return &l;
  return nullptr;
}

// Takes the minimum under compare_leaves rather than the first in leaves_. Named names therefore
// win over numbered ones, and the result matches the sorted order that build writes.
const ResourceLeaf* ResourceTree::first_of_type(uint32_t type) const {
  const ResourceLeaf* first = nullptr;
  for (const ResourceLeaf& l : leaves_)
    if (!l.type.named && l.type.id == type && (!first || compare_leaves(l, *first) < 0)) first = &l;
  return first;
}

// The loop keeps the last leaf that matches. A new leaf starts with codepage 0. The pointer into
// leaves_ is used before any later push could move it.
void ResourceTree::set(uint32_t type, uint32_t name, uint32_t language, const uint8_t* data, size_t size) {
  ResourceLeaf* target = nullptr;
  for (ResourceLeaf& l : leaves_)
    if (!l.type.named && l.type.id == type && !l.name.named && l.name.id == name && l.language == language)
      target = &l;
  if (!target) {
    ResourceLeaf l;
    l.type.id = type;
    l.name.id = name;
    l.language = language;
    leaves_.push(l);
    target = &leaves_[leaves_.size() - 1];
  }
  // The old bytes stay in the pool unused; build copies only what the leaves name.
  target->data_at = static_cast<uint32_t>(pool_.size());
  target->data_size = static_cast<uint32_t>(size);
  pool_.append(data, size);
}

// Compacts in place and keeps the relative order of the remaining leaves. Named types and names
// are never removed here.
void ResourceTree::remove(uint32_t type, uint32_t name) {
  size_t kept = 0;
  for (size_t i = 0; i < leaves_.size(); i++) {
    const ResourceLeaf& l = leaves_[i];
    if (!l.type.named && l.type.id == type && !l.name.named && l.name.id == name) continue;
    leaves_[kept++] = l;
  }
  leaves_.resize(kept);
}

// Output layout: all directory tables first, in the order they are written (root, then for each
// type its name table followed by one language table per name). Then come the 16-byte data entries
// in sorted leaf order, then the name strings, then the data, each piece padded to 8 bytes.
void ResourceTree::build(uint32_t section_rva, ByteArray& out) const {
  const size_t n = leaves_.size();
  GrowArray<uint32_t> order(n);
  for (size_t i = 0; i < n; i++) order[i] = static_cast<uint32_t>(i);
  std::sort(order.begin(), order.end(),
            [this](uint32_t a, uint32_t b) { return compare_leaves(leaves_[a], leaves_[b]) < 0; });

  // Groups: a new type starts where the type changes, a new name where type or name does.
  size_t type_count = 0, name_count = 0, strings = 0;
  for (size_t i = 0; i < n; i++) {
    const ResourceLeaf& l = leaves_[order[i]];
    bool new_type = i == 0 || compare_keys(leaves_[order[i - 1]].type, l.type) != 0;
    bool new_name = new_type || compare_keys(leaves_[order[i - 1]].name, l.name) != 0;
    if (new_type) {
      type_count++;
      if (l.type.named) strings += 2 + 2 * l.type.name_length;
    }
    if (new_name) {
      name_count++;
      if (l.name.named) strings += 2 + 2 * l.name.name_length;
    }
  }
  // For 1 type, 2 names and 3 leaves, this is 16 * 4 + 8 * 6 = 112. The data entries then start at
  // 112 and the strings at 112 + 48 = 160.
  const size_t tables = 16 * (1 + type_count + name_count) + 8 * (type_count + name_count + n);
  const size_t entries_at = tables;
  const size_t strings_at = entries_at + 16 * n;
  size_t data_at = align8(strings_at + strings);
  size_t total = data_at;
  for (size_t i = 0; i < n; i++) total = align8(total + leaves_[order[i]].data_size);
  out.resize(total);
  // Zero-filling leaves every field this code does not write, such as the table headers' first 12
  // bytes and the padding, set to zero.
  std::memset(out.data(), 0, total);
  uint8_t* o = out.data();

  auto write_string = [&](const ResourceKey& k, size_t* cursor) -> uint32_t {
    uint32_t at = static_cast<uint32_t>(*cursor);
    pe_put16(o + at, k.name_length);
    for (uint32_t i = 0; i < k.name_length; i++) pe_put16(o + at + 2 + 2 * i, names_[k.name_at + i]);
    *cursor += 2 + 2 * k.name_length;
    // The string's offset from the start of out, which is the tree's root, with the named bit set.
    return at | kNamedEntry;
  };
  // Counts of the table that a run of sorted leaves [begin, end) forms at one level.
  auto count_run = [&](size_t begin, size_t end, bool by_type, uint32_t* named, uint32_t* ids) {
    *named = *ids = 0;
    for (size_t i = begin; i < end; i++) {
      const ResourceLeaf& l = leaves_[order[i]];
      bool fresh = i == begin || (by_type ? compare_keys(leaves_[order[i - 1]].type, l.type)
                                          : compare_keys(leaves_[order[i - 1]].name, l.name)) != 0;
      if (!fresh) continue;
      const ResourceKey& k = by_type ? l.type : l.name;
      (k.named ? *named : *ids) += 1;
    }
  };
  // Named entries precede numbered ones in the sorted runs, which matches the header's order of
  // the two counts.
  auto table_header = [&](size_t at, uint32_t named, uint32_t ids) {
    pe_put16(o + at + 12, named);
    pe_put16(o + at + 14, ids);
  };

  uint32_t named = 0, ids = 0;
  count_run(0, n, true, &named, &ids);
  table_header(0, named, ids);
  // Tables are handed out depth-first from next_table, so their total matches the size reserved in
  // tables.
  size_t next_table = 16 + 8 * type_count;
  size_t string_cursor = strings_at;
  size_t type_slot = 16;
  for (size_t t_begin = 0; t_begin < n;) {
    size_t t_end = t_begin + 1;
    while (t_end < n && compare_keys(leaves_[order[t_end]].type, leaves_[order[t_begin]].type) == 0) t_end++;
    const ResourceLeaf& first = leaves_[order[t_begin]];
    size_t names_table = next_table;
    count_run(t_begin, t_end, false, &named, &ids);
    table_header(names_table, named, ids);
    next_table += 16 + 8 * (named + ids);
    pe_put32(o + type_slot, first.type.named ? write_string(first.type, &string_cursor) : first.type.id);
    pe_put32(o + type_slot + 4, static_cast<uint32_t>(names_table) | kSubdirectory);
    type_slot += 8;
    size_t name_slot = names_table + 16;
    for (size_t n_begin = t_begin; n_begin < t_end;) {
      size_t n_end = n_begin + 1;
      while (n_end < t_end && compare_keys(leaves_[order[n_end]].name, leaves_[order[n_begin]].name) == 0) n_end++;
      const ResourceLeaf& nf = leaves_[order[n_begin]];
      size_t langs_table = next_table;
      // Languages are always numeric, so a language table has no named entries.
      table_header(langs_table, 0, static_cast<uint32_t>(n_end - n_begin));
      next_table += 16 + 8 * (n_end - n_begin);
      pe_put32(o + name_slot, nf.name.named ? write_string(nf.name, &string_cursor) : nf.name.id);
      pe_put32(o + name_slot + 4, static_cast<uint32_t>(langs_table) | kSubdirectory);
      name_slot += 8;
      for (size_t i = n_begin; i < n_end; i++) {
        const ResourceLeaf& l = leaves_[order[i]];
        // The data entry's slot is the leaf's position in sorted order, which is unique across the
        // whole tree.
        size_t entry = entries_at + 16 * i;
        pe_put32(o + langs_table + 16 + 8 * (i - n_begin), l.language);
        pe_put32(o + langs_table + 16 + 8 * (i - n_begin) + 4, static_cast<uint32_t>(entry));
        // out becomes the section at section_rva, so a datum's image address is that address plus
        // its offset in out.
        pe_put32(o + entry, section_rva + static_cast<uint32_t>(data_at));
        pe_put32(o + entry + 4, l.data_size);
        pe_put32(o + entry + 8, l.codepage);
        // The copy is skipped for an empty datum.
        if (l.data_size) std::memcpy(o + data_at, pool_.data() + l.data_at, l.data_size);
        data_at = align8(data_at + l.data_size);
      }
      n_begin = n_end;
    }
    t_begin = t_end;
  }
}

}  // namespace kiv
