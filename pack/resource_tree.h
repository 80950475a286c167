// The resource section of a Windows program as a flat list of resources (type, name,
// language, bytes), read from the three-level directory tree of the image and written back as
// a fresh tree. Reading checks every offset against the section and refuses what does not fit.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/containers.h"

namespace kiv {

constexpr uint32_t kResourceIcon = 3;
constexpr uint32_t kResourceGroupIcon = 14;
constexpr uint32_t kResourceVersion = 16;
constexpr uint32_t kResourceManifest = 24;

// A type or name: a number, or a UTF-16 string kept in the tree's name pool.
struct ResourceKey {
  bool named = false;
  uint32_t id = 0;
  uint32_t name_at = 0;
  uint32_t name_length = 0;
};

struct ResourceLeaf {
  ResourceKey type;
  ResourceKey name;
  uint32_t language = 0;
  uint32_t codepage = 0;
  uint32_t data_at = 0;  // into the tree's data pool
  uint32_t data_size = 0;
};

class ResourceTree {
 public:
  // section: the bytes of the resource section, whose first byte has address section_rva.
  bool read(const uint8_t* section, size_t size, uint32_t section_rva, const char** error);
  // The section's new bytes for a section starting at section_rva.
  void build(uint32_t section_rva, ByteArray& out) const;

  size_t count() const { return leaves_.size(); }
  const ResourceLeaf& leaf(size_t i) const { return leaves_[i]; }
  const uint8_t* data(const ResourceLeaf& leaf) const { return pool_.data() + leaf.data_at; }
  // The first resource of a numbered type and name (any language), or null.
  const ResourceLeaf* find(uint32_t type, uint32_t name) const;
  // The resource of a numbered type that comes first in the built directory (names before
  // numbers, then the lowest number, then the lowest language), or null: the same resource
  // before a build and after reading the built section again, whatever order the file had.
  const ResourceLeaf* first_of_type(uint32_t type) const;
  // Replaces the resource of that type, name and language, or adds it.
  void set(uint32_t type, uint32_t name, uint32_t language, const uint8_t* data, size_t size);
  // Removes every language of a numbered type and name.
  void remove(uint32_t type, uint32_t name);

 private:
  bool read_key(const uint8_t* section, size_t size, uint32_t field, ResourceKey* key);
  int compare_keys(const ResourceKey& a, const ResourceKey& b) const;
  int compare_leaves(const ResourceLeaf& a, const ResourceLeaf& b) const;

  GrowArray<ResourceLeaf> leaves_;
  WideArray names_;
  ByteArray pool_;
};

}  // namespace kiv
