// One small allocation helper over the process heap. Every function returns null on failure;
// callers that cannot go on without the memory call memory_error().
#pragma once
#include <cstddef>

namespace kiv {

void* mem_alloc(size_t size);                 // uninitialised block, or null
void* mem_alloc_zero(size_t size);            // zero-filled block, or null
void* mem_realloc(void* block, size_t size);  // null on failure; the old block stays valid
void mem_free(void* block);                   // null is allowed
// A large block for a structure that is read at random (the PPM model's heap): where the
// system offers it, backed by large pages, which spare most of the address translation
// misses. Uninitialised, or null; freed with mem_free.
void* mem_alloc_large(size_t size);

// Overwrites a buffer so that the compiler cannot drop the stores (for passwords and keys).
void secure_wipe(void* block, size_t size);

}  // namespace kiv
