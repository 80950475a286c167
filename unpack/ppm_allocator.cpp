// The PPM heap. The rare paths (merging free blocks, borrowing from the text area) live here;
// the common allocations are inline in the header.
#include "unpack/ppm_allocator.h"

#include "platform/error_state.h"
#include "platform/memory.h"

namespace kiv {
namespace {

// Bytes kept behind the last unit. They stay zero, so the "block" that starts right after the
// units area never reads as free while merging; the merge's list head lives there too.
constexpr uint32_t kTailBytes = 32;
// The merge list head sits 16 bytes past heap_size, so its 12 bytes lie inside the zeroed tail.
constexpr uint32_t kHeadOffset = 16;  // from heap_size
constexpr uint16_t kFreeStamp = 0xFFFF;

// A free block while merging.
struct __attribute__((packed, may_alias)) MergeNode {
  uint16_t stamp;
  uint16_t unit_count;
  uint32_t next;
  uint32_t prev;
};

}  // namespace

PpmAllocator::PpmAllocator() {
  // The classes are 1-4 units, 6-12 by 2, 15-24 by 3 and 28-128 by 4. index_of[n - 1] is the
  // smallest class that holds n units, so n = 5 gives class 4 (6 units).
  int i = 0;
  for (int u = 1; u <= 4; u++) units_of[i++] = static_cast<uint8_t>(u);
  for (int u = 6; u <= 12; u += 2) units_of[i++] = static_cast<uint8_t>(u);
  for (int u = 15; u <= 24; u += 3) units_of[i++] = static_cast<uint8_t>(u);
  for (int u = 28; u <= 128; u += 4) units_of[i++] = static_cast<uint8_t>(u);
  for (int n = 1, k = 0; n <= 128; n++) {
    if (units_of[k] < n) k++;
    index_of[n - 1] = static_cast<uint8_t>(k);
  }
}

PpmAllocator::~PpmAllocator() { release(); }

bool PpmAllocator::start_heap(uint32_t bytes) {
  if (bytes == heap_size) return false;
  heap_size = 0;
  // It reallocates when there is no heap, when the heap grows, or when it shrinks before
  // kReturningAllocations allocations; otherwise the buffer is reused.
  const bool allocate = !heap || bytes > capacity_ ||
                        (bytes < capacity_ && allocations < kReturningAllocations);
  if (allocate) {
    release();
    heap = static_cast<uint8_t*>(mem_alloc_large(static_cast<size_t>(bytes) + kTailBytes));
    if (!heap) memory_error();
    capacity_ = bytes;
    allocations++;
  }
  // This zeros what follows the last whole unit, plus the tail. For 1 MB the units end at 1048572,
  // so 36 bytes are cleared.
  std::memset(heap + bytes / kUnitSize * kUnitSize, 0, bytes % kUnitSize + kTailBytes);
  heap_end = bytes / kUnitSize * kUnitSize;
  heap_size = bytes;
  return allocate;
}

void PpmAllocator::stop_heap() {
  heap_size = 0;
  // Once the limit is reached, the buffer stays for the next heap.
  if (allocations < kReturningAllocations) release();
}

void PpmAllocator::release() {
  heap_size = 0;
  capacity_ = 0;
  mem_free(heap);
  heap = nullptr;
}

void PpmAllocator::init_heap() {
  std::memset(free_lists, 0, sizeof(free_lists));
  text_pos = 0;
  // The units area gets 7/8 of the heap in whole units at the top and the text area gets the rest.
  // For 1 MB, s2 = 917448 and s1 = 131128.
  uint32_t s2 = 7 * kUnitSize * (heap_size / 8 / kUnitSize);
  uint32_t s1 = heap_size - s2;
  units_start = low_unit = text_limit = s1;
  high_unit = low_unit + s2;
  glue_countdown = 0;
}

uint32_t PpmAllocator::expand_units(uint32_t block, uint32_t n) {
  int i0 = index_of[n - 1];
  int i1 = index_of[n];
  // On failure this returns 0, and the old block stays allocated.
  if (i0 == i1) return block;
  uint32_t b = alloc_units(n + 1);
  if (b) {
    std::memcpy(heap + b, heap + block, n * kUnitSize);
    insert_node(block, i0);
  }
  return b;
}

uint32_t PpmAllocator::shrink_units(uint32_t block, uint32_t m, uint32_t k) {
  int i0 = index_of[m - 1];
  int i1 = index_of[k - 1];
  // It moves to a free block of the smaller class if there is one; otherwise it frees the tail in
  // place.
  if (i0 == i1) return block;
  if (free_lists[i1]) {
    uint32_t b = remove_node(i1);
    std::memcpy(heap + b, heap + block, k * kUnitSize);
    insert_node(block, i0);
    return b;
  }
  split_block(block, i0, i1);
  return block;
}

void PpmAllocator::split_block(uint32_t block, int i0, int i1) {
  // The tail beyond class i1 is freed, split in two when no class fits it. Cutting 15 units to 6
  // leaves 9, which is freed as 8 + 1.
  uint32_t d = units_of[i0] - units_of[i1];
  uint32_t p = block + units_of[i1] * kUnitSize;
  int k = index_of[d - 1];
  if (units_of[k] != d) {
    insert_node(p, k - 1);
    p += units_of[k - 1] * kUnitSize;
    d -= units_of[k - 1];
  }
  insert_node(p, index_of[d - 1]);
}

uint32_t PpmAllocator::alloc_units_fallback(int i) {
  // Merging runs at the first fallback, then again after 255 more fallbacks that reach the
  // countdown below.
  if (glue_countdown == 0) {
    glue_countdown = 255;
    merge_free_blocks();
    if (free_lists[i]) return remove_node(i);
  }
  int j = i + 1;
  while (j < kIndexCount && !free_lists[j]) j++;
  if (j < kIndexCount) {
    uint32_t b = remove_node(j);
    split_block(b, j, i);
    return b;
  }
  glue_countdown--;
  uint32_t b = units_of[i] * kUnitSize;
  // The block comes from the top of the text area, and at least one byte of text room must remain.
  if (text_limit - text_pos > b) {
    text_limit -= b;
    units_start -= b;
    return units_start;
  }
  return 0;
}

void PpmAllocator::merge_free_blocks() {
  auto node = [this](uint32_t r) { return reinterpret_cast<MergeNode*>(heap + r); };
  const uint32_t head = heap_size + kHeadOffset;
  node(head)->next = node(head)->prev = head;
  // The zero keeps a free block that ends at low_unit from merging into the gap.
  if (low_unit != high_unit) heap[low_unit] = 0;

  for (int i = 0; i < kIndexCount; i++) {
    while (free_lists[i]) {
      uint32_t p = remove_node(i);
      MergeNode* n = node(p);
      n->next = node(head)->next;
      n->prev = head;
      node(node(head)->next)->prev = p;
      node(head)->next = p;
      n->stamp = kFreeStamp;
      n->unit_count = units_of[i];
    }
  }

  for (uint32_t p = node(head)->next; p != head; p = node(p)->next) {
    MergeNode* n = node(p);
    for (;;) {
      MergeNode* after = node(p + n->unit_count * kUnitSize);
      // It absorbs the following blocks that are stamped free, and stops before the 16-bit unit
      // count would overflow.
      if (after->stamp != kFreeStamp || n->unit_count + after->unit_count >= 0x10000) break;
      node(after->prev)->next = after->next;
      node(after->next)->prev = after->prev;
      n->unit_count = static_cast<uint16_t>(n->unit_count + after->unit_count);
    }
  }

  while (node(head)->next != head) {
    uint32_t p = node(head)->next;
    MergeNode* n = node(p);
    node(head)->next = n->next;
    node(n->next)->prev = head;
    uint32_t s = n->unit_count;
    for (; s > 128; s -= 128, p += 128 * kUnitSize) insert_node(p, kIndexCount - 1);
    // The remainder is either an exact class or one class plus at most 3 units. Classes 0..3 hold
    // 1..4 units, so rest - 1 is the index for rest.
    int k = index_of[s - 1];
    if (units_of[k] != s) {
      k--;
      uint32_t rest = s - units_of[k];
      insert_node(p + units_of[k] * kUnitSize, static_cast<int>(rest) - 1);
    }
    insert_node(p, k);
  }
}

}  // namespace kiv
