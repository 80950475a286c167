// The allocation helper. The heap is the C runtime's, which on Windows is the process heap.
#include "platform/memory.h"

#include "platform/fault_injection.h"

#include <cstdlib>
#include <cstring>

namespace kiv {

void* mem_alloc(size_t size) {
  if (inject_fault(Fault::kAlloc)) return nullptr;
  return std::malloc(size ? size : 1);
}

void* mem_alloc_zero(size_t size) {
  if (inject_fault(Fault::kAlloc)) return nullptr;
  return std::calloc(size ? size : 1, 1);
}

void* mem_realloc(void* block, size_t size) {
  if (inject_fault(Fault::kAlloc)) return nullptr;
  return std::realloc(block, size ? size : 1);
}

void mem_free(void* block) { std::free(block); }

void secure_wipe(void* block, size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(block);
  while (size--) *p++ = 0;
}

}  // namespace kiv
