// The writer's forms of an entry name with Unicode characters: UTF-8 (a field with no zero
// byte) and the compact form written after the OEM name and a zero byte. The compact form
// codes each unit against the OEM byte at the same position, with one common high byte.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/containers.h"

namespace kiv {

// Appends the UTF-8 form of the UTF-16 text; false when it holds a lone surrogate or a zero.
bool encode_utf8_name(const char16_t* wide, ByteArray& out);

// How often each of the four codes was used, for tests that want to see them all.
struct CompactCodeUse {
  unsigned count[4] = {};
};

// Appends the compact encoding of wide (without the OEM name and its zero byte) coded
// against the OEM name oem. Returns false for an empty wide name.
bool encode_compact_name(const char* oem, const char16_t* wide, ByteArray& out,
                         CompactCodeUse* use = nullptr);

}  // namespace kiv
