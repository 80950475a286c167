// Chain walking and the sliding buffer. Chains are never cleared: a link is followed only
// while it points strictly backwards, inside the window and after history_start, so stale
// links from slots that were reused simply end the walk.
#include "pack/match_finder.h"

#include <cstring>

#include "platform/memory.h"

namespace kiv {
namespace {

constexpr uint32_t kBufferCapacity = 2 * MatchFinder::kWindow;
constexpr uint32_t kSlack = 64;
constexpr uint32_t kFirstPosition = 0x10000;  // positions below are "none"
constexpr uint32_t kRebaseAt = 0xE0000000u;
constexpr uint32_t kGoodLength = 32;

}  // namespace

MatchFinder::~MatchFinder() {
  mem_free(buf_);
  mem_free(head_);
  mem_free(prev_);
  mem_free(pair_);
}

bool MatchFinder::init(int hash_bits) {
  if (!buf_) {
    buf_ = static_cast<uint8_t*>(mem_alloc_zero(kBufferCapacity + kSlack));
    prev_ = static_cast<uint32_t*>(mem_alloc(sizeof(uint32_t) * kWindow));
    pair_ = static_cast<uint32_t*>(mem_alloc(sizeof(uint32_t) * 65536));
  }
  if (hash_bits != hash_bits_) {
    mem_free(head_);
    head_ = static_cast<uint32_t*>(mem_alloc(sizeof(uint32_t) << hash_bits));
    hash_bits_ = hash_bits;
  }
  if (!buf_ || !prev_ || !pair_ || !head_) return false;
  std::memset(head_, 0, sizeof(uint32_t) << hash_bits_);
  std::memset(pair_, 0, sizeof(uint32_t) * 65536);
  base_ = kFirstPosition;
  len_ = 0;
  history_start_ = kFirstPosition;
  return true;
}

void MatchFinder::forget() { history_start_ = end(); }

void MatchFinder::append(const uint8_t* data, size_t size) {
  if (len_ + size > kBufferCapacity) {
    uint32_t keep = len_ < kWindow ? len_ : kWindow;
    std::memmove(buf_, buf_ + (len_ - keep), keep);
    base_ += len_ - keep;
    len_ = keep;
  }
  if (size) std::memcpy(buf_ + len_, data, size);
  len_ += static_cast<uint32_t>(size);
  std::memset(buf_ + len_, 0, kSlack);
  if (end() > kRebaseAt) rebase();
}

// Moves every position down by a multiple of the window, so prev_ slots keep their meaning.
void MatchFinder::rebase() {
  uint32_t shift = (base_ - kFirstPosition - kWindow) & ~(kWindow - 1);
  auto fix = [shift](uint32_t v) { return v >= shift + kFirstPosition ? v - shift : 0; };
  for (uint32_t i = 0; i < (1u << hash_bits_); i++) head_[i] = fix(head_[i]);
  for (uint32_t i = 0; i < kWindow; i++) prev_[i] = fix(prev_[i]);
  for (uint32_t i = 0; i < 65536; i++) pair_[i] = fix(pair_[i]);
  base_ -= shift;
  history_start_ = history_start_ > shift ? history_start_ - shift : 0;
  if (history_start_ < kFirstPosition) history_start_ = kFirstPosition;
}

uint32_t MatchFinder::common_prefix(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t n = 0;
  while (n + 8 <= limit) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    uint64_t d = x ^ y;
    if (d) return n + static_cast<uint32_t>(__builtin_ctzll(d) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) n++;
  return n;
}

int MatchFinder::find(uint32_t pos, uint32_t limit, int max_chain, uint32_t nice_length,
                      MatchCandidate* out) const {
  if (limit < 3) return 0;
  const uint8_t* cur = at(pos);
  uint32_t cand = head_[hash3(cur)];
  uint32_t lowest = pos - history_start_ < kWindow - 1 ? history_start_ : pos - (kWindow - 1);
  uint32_t best = 2;
  int found = 0;
  while (max_chain-- > 0 && cand >= lowest && cand < pos) {
    const uint8_t* c = at(cand);
    // The byte just past the best length must agree before a full compare is worth it.
    if (c[best] == cur[best] && c[0] == cur[0]) {
      uint32_t len = common_prefix(cur, c, limit);
      if (len > best) {
        // A good match makes a long search less worth it; shorten the rest of the walk.
        if (best < kGoodLength && len >= kGoodLength) max_chain >>= 2;
        best = len;
        out[found++] = {len, pos - cand};
        if (len >= nice_length || len >= limit) break;
      }
    }
    uint32_t next = prev_[cand & (kWindow - 1)];
    if (next >= cand) break;
    cand = next;
  }
  return found;
}

}  // namespace kiv
