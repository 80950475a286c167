// The heap of the PPM model: one allocation of 1..256 MB split into a text area growing up from
// the bottom and an area of 12-byte units, handed out from both ends of a shrinking gap and
// recycled through 38 size classes. Packer and unpacker must run out of memory at the same
// character, so every size and rule here is part of the format. References are 32-bit offsets
// from the heap start on every host, so records keep their sizes and the heap its unit count.
#pragma once
#include <cstdint>
#include <cstring>

namespace kiv {

// A symbol of a context: 6 bytes, unaligned within the heap.
struct __attribute__((packed, may_alias)) PpmState {
  uint8_t symbol;
  uint8_t freq;
  uint32_t successor;  // a context, a text position, or 0
};

// One unit. A context with one symbol keeps that symbol's state in place of freq_sum and
// states (single()).
struct __attribute__((packed, may_alias)) PpmContext {
  uint16_t state_count;
  uint16_t freq_sum;
  uint32_t states;
  uint32_t suffix;

  PpmState* single() { return reinterpret_cast<PpmState*>(reinterpret_cast<uint8_t*>(this) + 2); }
};
static_assert(sizeof(PpmState) == 6 && sizeof(PpmContext) == 12);

class PpmAllocator {
 public:
  static constexpr uint32_t kUnitSize = 12;
  static constexpr int kIndexCount = 38;
  static constexpr uint32_t kMaxMegabytes = 256;

  PpmAllocator();
  ~PpmAllocator();
  PpmAllocator(const PpmAllocator&) = delete;
  PpmAllocator& operator=(const PpmAllocator&) = delete;

  // Allocations after which a heap no longer gives memory back: a smaller heap then lives in
  // the larger allocation, so a stream that keeps changing the size cannot make the system
  // allocate at every block header. Packers change the size at most once or twice per run.
  static constexpr uint32_t kReturningAllocations = 8;

  // A heap of this many bytes (1..256 MB in method 29); the same size again keeps the
  // allocation. Without the memory it ends the process through memory_error. True when it
  // allocated (at most kReturningAllocations + 256 times: past that, only growth does).
  bool start_heap(uint32_t bytes);
  void stop_heap();
  void init_heap();
  bool has_heap() const { return heap_size != 0; }

  uint8_t* ptr(uint32_t ref) const { return heap + ref; }
  PpmContext* context(uint32_t ref) const { return reinterpret_cast<PpmContext*>(heap + ref); }
  PpmState* state(uint32_t ref) const { return reinterpret_cast<PpmState*>(heap + ref); }
  uint32_t ref(const void* p) const {
    return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - heap);
  }

  uint32_t alloc_context() {
    if (high_unit != low_unit) return high_unit -= kUnitSize;
    if (free_lists[0]) return remove_node(0);
    return alloc_units_fallback(0);
  }
  // A block of n (1..128) units, or 0.
  uint32_t alloc_units(uint32_t n) {
    int i = index_of[n - 1];
    if (free_lists[i]) return remove_node(i);
    uint32_t bytes = units_of[i] * kUnitSize;
    if (bytes <= high_unit - low_unit) {
      uint32_t r = low_unit;
      low_unit += bytes;
      return r;
    }
    return alloc_units_fallback(i);
  }
  uint32_t expand_units(uint32_t block, uint32_t n);
  uint32_t shrink_units(uint32_t block, uint32_t m, uint32_t k);
  void free_units(uint32_t block, uint32_t n) { insert_node(block, index_of[n - 1]); }

  uint32_t heap_size = 0;
  uint32_t allocations = 0;  // heaps allocated so far
  uint32_t text_pos = 0;
  uint32_t units_start = 0;
  uint32_t heap_end = 0;
  uint32_t text_limit = 0;
  uint32_t low_unit = 0;
  uint32_t high_unit = 0;
  uint8_t glue_countdown = 0;
  uint32_t free_lists[kIndexCount] = {};
  uint8_t units_of[kIndexCount];
  uint8_t index_of[128];

 private:
  void insert_node(uint32_t block, int i) {
    std::memcpy(heap + block, &free_lists[i], 4);
    free_lists[i] = block;
  }
  uint32_t remove_node(int i) {
    uint32_t block = free_lists[i];
    std::memcpy(&free_lists[i], heap + block, 4);
    return block;
  }
  uint32_t alloc_units_fallback(int i);
  void split_block(uint32_t block, int i0, int i1);
  void merge_free_blocks();

  void release();

  uint8_t* heap = nullptr;
  uint32_t capacity_ = 0;  // bytes of the allocation, without the tail
};

}  // namespace kiv
