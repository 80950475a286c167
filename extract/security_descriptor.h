// A bounds check of the self-relative security descriptor carried by an "ACL" sub-block. The
// system call that applies a descriptor takes no length and follows the offsets inside it,
// so every part it will read must lie inside the bytes the archive delivered.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

bool descriptor_fits(const uint8_t* data, size_t size);

}  // namespace kiv
