// Package-merge: each of max_length - 1 rounds pairs up the cheapest items of the previous
// list into packages and merges them with the leaves; the first 2m - 2 items of the last list
// decide the lengths (a leaf's length is how often it occurs inside them).
#include "pack/huff_builder.h"

#include <algorithm>
#include <cstring>

namespace kiv {
namespace {

constexpr int kMaxSymbols = 320;
constexpr int kMaxLength = 15;

struct Item {
  uint64_t weight;
  int32_t leaf;   // symbol, or -1 for a package
  int32_t left;   // package: item indices in the pool
  int32_t right;
};

}  // namespace

void build_code_lengths(const uint32_t* freq, int n, int max_length, uint8_t* lengths) {
  std::memset(lengths, 0, static_cast<size_t>(n));
  int used[kMaxSymbols];
  int m = 0;
  for (int i = 0; i < n && i < kMaxSymbols; i++)
    if (freq[i]) used[m++] = i;
  if (m == 0) return;
  if (m == 1) {
    lengths[used[0]] = 1;
    return;
  }
  std::stable_sort(used, used + m, [&](int a, int b) { return freq[a] < freq[b]; });
  if (max_length > kMaxLength) max_length = kMaxLength;

  // At most 2m items per list, max_length lists.
  static thread_local Item pool[kMaxLength * 2 * kMaxSymbols + kMaxSymbols];
  int pool_size = 0;
  int leaves[kMaxSymbols];
  for (int i = 0; i < m; i++) {
    pool[pool_size] = {freq[used[i]], used[i], -1, -1};
    leaves[i] = pool_size++;
  }
  int list[2 * kMaxSymbols];
  int list_size = m;
  std::memcpy(list, leaves, sizeof(int) * static_cast<size_t>(m));
  for (int round = 1; round < max_length; round++) {
    int packages[kMaxSymbols];
    int np = 0;
    for (int i = 0; i + 1 < list_size; i += 2) {
      const Item& a = pool[list[i]];
      const Item& b = pool[list[i + 1]];
      pool[pool_size] = {a.weight + b.weight, -1, list[i], list[i + 1]};
      packages[np++] = pool_size++;
    }
    int merged[2 * kMaxSymbols];
    int i = 0, j = 0, k = 0;
    while (i < m || j < np) {
      if (j >= np || (i < m && pool[leaves[i]].weight <= pool[packages[j]].weight))
        merged[k++] = leaves[i++];
      else
        merged[k++] = packages[j++];
    }
    list_size = k;
    std::memcpy(list, merged, sizeof(int) * static_cast<size_t>(k));
  }
  // Count leaf occurrences in the first 2m - 2 items with an explicit stack.
  int stack[4 * kMaxLength + 4];  // depth-first: at most two entries per level
  for (int s = 0; s < 2 * m - 2; s++) {
    int top = 0;
    stack[top++] = list[s];
    while (top) {
      const Item& it = pool[stack[--top]];
      if (it.leaf >= 0) {
        lengths[it.leaf]++;
      } else {
        stack[top++] = it.left;
        stack[top++] = it.right;
      }
    }
  }
}

void make_canonical_codes(const uint8_t* lengths, int n, uint16_t* codes) {
  uint32_t count[16] = {};
  for (int i = 0; i < n; i++) count[lengths[i] & 15]++;
  count[0] = 0;
  uint32_t next[16];
  uint32_t code = 0;
  for (int len = 1; len < 16; len++) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  for (int i = 0; i < n; i++) {
    int len = lengths[i] & 15;
    codes[i] = len ? static_cast<uint16_t>(next[len]++) : 0;
  }
}

uint64_t coded_bits(const uint32_t* freq, const uint8_t* lengths, int n) {
  uint64_t bits = 0;
  for (int i = 0; i < n; i++) bits += static_cast<uint64_t>(freq[i]) * lengths[i];
  return bits;
}

}  // namespace kiv
