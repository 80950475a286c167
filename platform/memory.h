// One small allocation helper over the process heap. Every function returns null on failure;
// callers that cannot go on without the memory call memory_error().
#pragma once
#include <cstddef>

namespace kiv {

void* mem_alloc(size_t size);                 // uninitialised block, or null
void* mem_alloc_zero(size_t size);            // zero-filled block, or null
void* mem_realloc(void* block, size_t size);  // null on failure; the old block stays valid
void mem_free(void* block);                   // null is allowed

// Overwrites a buffer so that the compiler cannot drop the stores (for passwords and keys).
void secure_wipe(void* block, size_t size);

}  // namespace kiv
