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
  mem_free(near3_);
  mem_free(tree_head_);
  mem_free(son_);
}

bool MatchFinder::init(int hash_bits, bool tree) {
  if (!buf_) {
    buf_ = static_cast<uint8_t*>(mem_alloc_zero(kBufferCapacity + kSlack));
    pair_ = static_cast<uint32_t*>(mem_alloc(sizeof(uint32_t) * 65536));
    near3_ = static_cast<uint32_t*>(mem_alloc(sizeof(uint32_t) << kNearBits));
  }
  // Only the index of the kind in use is kept.
  if (hash_bits != hash_bits_ || tree != tree_) {
    mem_free(head_);
    mem_free(tree_head_);
    head_ = nullptr;
    tree_head_ = nullptr;
    if (tree)
      tree_head_ = static_cast<uint32_t*>(mem_alloc(sizeof(uint32_t) << hash_bits));
    else
      head_ = static_cast<uint64_t*>(mem_alloc(sizeof(uint64_t) << hash_bits));
    hash_bits_ = hash_bits;
  }
  if (tree && !son_) son_ = static_cast<uint32_t*>(mem_alloc(sizeof(uint32_t) * 2 * kWindow));
  if (!tree && !prev_) prev_ = static_cast<uint64_t*>(mem_alloc(sizeof(uint64_t) * kWindow));
  if (tree) {
    mem_free(prev_);
    prev_ = nullptr;
  } else {
    mem_free(son_);
    son_ = nullptr;
  }
  tree_ = tree;
  if (!buf_ || !pair_ || !near3_) return false;
  if (tree ? !tree_head_ || !son_ : !head_ || !prev_) return false;
  if (tree)
    std::memset(tree_head_, 0, sizeof(uint32_t) << hash_bits_);
  else
    std::memset(head_, 0, sizeof(uint64_t) << hash_bits_);
  std::memset(pair_, 0, sizeof(uint32_t) * 65536);
  std::memset(near3_, 0, sizeof(uint32_t) << kNearBits);
  base_ = kFirstPosition;
  len_ = 0;
  history_start_ = kFirstPosition;
  return true;
}

void MatchFinder::forget() { history_start_ = end(); }

void MatchFinder::rewind(const Mark& m) {
  const uint32_t e = end();
  if (m.rebases != rebases_ || m.end < base_ || m.end > e || e - m.end >= kWindow / 2) {
    forget();
    return;
  }
  // Every index entry that points at or past the mark was made by a position since; each
  // such position's prefixes find them (the bytes after the data are the zeros they were).
  for (uint32_t pos = m.end; pos < e; pos++) {
    const uint32_t pre = prefix4(at(pos));
    const uint32_t h = hash4(pre);
    if (tree_) {
      if (tree_head_[h] >= m.end) tree_head_[h] = 0;
    } else {
      // A chain's links back past the mark are what the head was before.
      uint64_t link = head_[h];
      while (static_cast<uint32_t>(link) >= m.end) {
        const uint64_t next = prev_[static_cast<uint32_t>(link) & (kWindow - 1)];
        if (static_cast<uint32_t>(next) >= static_cast<uint32_t>(link)) {
          link = 0;
          break;
        }
        link = next;
      }
      head_[h] = link;
    }
    if (near3_[hash3(pre)] >= m.end) near3_[hash3(pre)] = 0;
    if (pair_[pre & 0xFFFF] >= m.end) pair_[pre & 0xFFFF] = 0;
  }
  len_ = m.end - base_;
  std::memset(buf_ + len_, 0, kSlack);
  // The positions since the mark took the index slots of the oldest ones.
  history_start_ = m.history_start;
  if (e > kWindow && e - kWindow > history_start_) history_start_ = e - kWindow;
}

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
  auto fix_link = [&](uint64_t l) {
    return (l & 0xFFFFFFFF00000000ull) | fix(static_cast<uint32_t>(l));
  };
  if (tree_) {
    for (uint32_t i = 0; i < (1u << hash_bits_); i++) tree_head_[i] = fix(tree_head_[i]);
    for (uint32_t i = 0; i < 2 * kWindow; i++) son_[i] = fix(son_[i]);
  } else {
    for (uint32_t i = 0; i < (1u << hash_bits_); i++) head_[i] = fix_link(head_[i]);
    for (uint32_t i = 0; i < kWindow; i++) prev_[i] = fix_link(prev_[i]);
  }
  for (uint32_t i = 0; i < 65536; i++) pair_[i] = fix(pair_[i]);
  for (uint32_t i = 0; i < (1u << kNearBits); i++) near3_[i] = fix(near3_[i]);
  base_ -= shift;
  rebases_++;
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

int MatchFinder::chain_walk(uint32_t pos, uint32_t limit, int max_chain, uint32_t nice_length,
                            MatchCandidate* out, bool near3) const {
  if (limit < 3) return 0;
  const uint8_t* cur = at(pos);
  const uint32_t cur4 = prefix4(cur);
  uint32_t lowest = pos - history_start_ < kWindow - 1 ? history_start_ : pos - (kWindow - 1);
  uint32_t best = 2;
  int found = 0;
  // The nearest three-byte match first: chains hold only four-byte matches.
  uint32_t near = near3 ? near3_[hash3(cur4)] : 0;
  if (near >= lowest && near < pos && ((prefix4(at(near)) ^ cur4) & 0xFFFFFF) == 0) {
    uint32_t len = common_prefix(cur, at(near), limit);
    best = len;
    out[found++] = {len, pos - near};
    if (len >= nice_length || len >= limit) return found;
  }
  uint64_t link = head_[hash4(cur4)];
  for (;;) {
    uint32_t cand = static_cast<uint32_t>(link);
    if (max_chain-- <= 0 || cand < lowest || cand >= pos) break;
    // All four bytes must agree (the link carries them), then the byte just past the best
    // length, before a full compare is worth it.
    if (static_cast<uint32_t>(link >> 32) == cur4) {
      const uint8_t* c = at(cand);
      if (c[best] == cur[best]) {
        uint32_t len = common_prefix(cur, c, limit);
        if (len > best) {
          // A good match makes a long search less worth it; shorten the rest of the walk.
          if (best < kGoodLength && len >= kGoodLength) max_chain >>= 2;
          best = len;
          out[found++] = {len, pos - cand};
          if (len >= nice_length || len >= limit) break;
        }
      }
    }
    if (max_chain <= 0) break;
    uint64_t next = prev_[cand & (kWindow - 1)];
    if (static_cast<uint32_t>(next) >= cand) break;
    link = next;
  }
  return found;
}

// The tree walk: the new position becomes the root of its hash's tree, and the old tree is
// split around it, smaller suffixes to its left and larger ones to its right, as the walk
// goes down. Every node of the subtree still to be walked shares at least min(len0, len1)
// bytes with the new position, so comparing starts there. A node as long as the limit is
// replaced by the new position, which takes over its children; so every order in the tree
// rests on a byte among the first nice that really differs.
//
// That holds only if every position is entered with all nice bytes after it there. One with
// fewer (near the end of the data so far) would take over a node it matches only as far as its
// data goes, and with it children ordered by a later byte, which the next append (the next
// chunk, the next solid entry) may bring different: the shared prefix that later walks take
// for granted would then be wrong, and so would the lengths they report. Such a position is
// searched without being entered.
int MatchFinder::tree_walk(uint32_t pos, uint32_t nice, int depth, MatchCandidate* out) {
  const uint32_t avail = end() - pos;
  if (avail < 4) return 0;
  const uint8_t* cur = at(pos);
  const uint32_t cur4 = prefix4(cur);
  const uint32_t lowest =
      pos - history_start_ < kWindow - 1 ? history_start_ : pos - (kWindow - 1);
  const uint32_t max_len = avail < kMaxLength ? avail : kMaxLength;
  const uint32_t len_limit = nice < max_len ? nice : max_len;
  int found = 0;
  uint32_t best = 1;
  const uint32_t h3 = hash3(cur4);
  if (out) {
    uint32_t near = near3_[h3];
    if (near >= lowest && near < pos && ((prefix4(at(near)) ^ cur4) & 0xFFFFFF) == 0) {
      best = common_prefix(cur, at(near), max_len);
      out[found++] = {best, pos - near};
    }
  }
  near3_[h3] = pos;
  pair_[cur4 & 0xFFFF] = pos;
  const uint32_t h = hash4(cur4);
  uint32_t cand = tree_head_[h];
  const bool enter = len_limit == nice;
  uint32_t unused[2];
  uint32_t* ptr1 = unused;  // where the next smaller node goes
  if (enter) {
    tree_head_[h] = pos;
    ptr1 = &son_[2 * (pos & (kWindow - 1))];
  }
  uint32_t* ptr0 = ptr1 + 1;  // where the next larger node goes
  uint32_t len0 = 0, len1 = 0;
  for (;;) {
    if (depth-- <= 0 || cand < lowest || cand >= pos) {
      *ptr0 = *ptr1 = 0;
      break;
    }
    uint32_t* pair = &son_[2 * (cand & (kWindow - 1))];
    const uint8_t* pb = at(cand);
    uint32_t len = len0 < len1 ? len0 : len1;
    if (pb[len] == cur[len]) {
      len++;
      len += common_prefix(cur + len, pb + len, len_limit - len);
      if (out && len > best) {
        best = len;
        out[found++] = {len, pos - cand};
      }
      if (len == len_limit) {
        *ptr1 = pair[0];
        *ptr0 = pair[1];
        break;
      }
    }
    // A search that does not enter pos only goes down: its pointers stay in unused.
    if (pb[len] < cur[len]) {
      if (enter) *ptr1 = cand, ptr1 = pair + 1;
      cand = pair[1];
      len1 = len;
    } else {
      if (enter) *ptr0 = cand, ptr0 = pair;
      cand = pair[0];
      len0 = len;
    }
  }
  if (found && out[found - 1].length == len_limit && len_limit < max_len) {
    MatchCandidate& m = out[found - 1];
    m.length = common_prefix(cur, cur - m.distance, max_len);
  }
  return found;
}

}  // namespace kiv
