// Match finding over the packer's history: up to 4 MB of earlier data (the decoder's window)
// plus the data being packed, kept in one linear buffer that slides forward as data arrives.
// Two kinds of index: hash chains of four-byte prefixes (the faster levels), or binary trees
// of the positions sharing a four-byte hash, sorted by the bytes that follow (the higher
// levels: one walk finds the longest matches and keeps the tree sorted). Both keep the
// latest position of each three-byte and two-byte prefix for the short matches.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/assertions.h"
#include "unpack/lz_format.h"

namespace kiv {

struct MatchCandidate {
  uint32_t length;
  uint32_t distance;
};

class MatchFinder {
 public:
  static constexpr uint32_t kWindow = lz29::kWindowSize;
  static constexpr uint32_t kMaxChunk = lz29::kWindowSize;  // most bytes one append may bring
  static constexpr uint32_t kMaxLength = 257;

  MatchFinder() = default;
  ~MatchFinder();
  MatchFinder(const MatchFinder&) = delete;
  MatchFinder& operator=(const MatchFinder&) = delete;

  // False when the memory is not there. tree: the binary-tree index instead of chains.
  bool init(int hash_bits, bool tree = false);
  // Forgets all history: later matches reach back no further than the next byte appended.
  void forget();
  void append(const uint8_t* data, size_t size);

  // Where the data ends, to take back what is appended after it.
  struct Mark {
    uint32_t end = 0;
    uint32_t history_start = 0;
    uint32_t rebases = 0;
  };
  Mark mark() const { return {end(), history_start_, rebases_}; }
  // Takes back the data appended since the mark, with every index entry made for it: later
  // matches reach into the history before the mark, less its oldest part, whose index slots
  // that data reused. A position whose tree took in such data loses its tree (its order
  // cannot be taken back). When less than half a window came since the mark, and no positions
  // moved; otherwise all history is forgotten, which is as sound.
  void rewind(const Mark& m);

  // Positions are absolute stream offsets; data is available from history_start to end().
  uint32_t end() const { return base_ + len_; }
  const uint8_t* at(uint32_t pos) const { return buf_ + (pos - base_); }
  uint32_t history_start() const { return history_start_; }

  // Enters pos into the chains (needs 3 bytes of data from pos on).
  void insert(uint32_t pos) {
    const uint8_t* p = at(pos);
    uint32_t pre = prefix4(p);
    uint32_t h = hash4(pre);
    prev_[pos & (kWindow - 1)] = head_[h];
    head_[h] = uint64_t{pre} << 32 | pos;
    near3_[hash3(pre)] = pos;
    pair_[pre & 0xFFFF] = pos;
  }
  // Hints for the positions searched next: the chain head of one, the first link and data
  // of the other, so that their cache misses overlap with the current search.
  void prefetch_head(uint32_t pos) const {
    __builtin_prefetch(&head_[hash4(prefix4(at(pos)))]);
  }
  void prefetch_chain(uint32_t pos) const {
    uint32_t cand = static_cast<uint32_t>(head_[hash4(prefix4(at(pos)))]);
    __builtin_prefetch(&prev_[cand & (kWindow - 1)]);
    if (cand >= base_ && cand < pos) __builtin_prefetch(at(cand));
  }
  // Longer and longer matches at pos, walking at most max_chain links; stops at nice_length.
  // Returns the number written to out (each longer than the one before). pos is not entered.
  // near3: also try the latest position with the same three first bytes.
  int find(uint32_t pos, uint32_t limit, int max_chain, uint32_t nice_length,
           MatchCandidate* out, bool near3 = true) const {
    int n = chain_walk(pos, limit, max_chain, nice_length, out, near3);
    check_matches(pos, out, n, limit);
    return n;
  }
  // Tree index: enters pos and writes to out the longer and longer matches met on the way
  // (at most one per length, each longer than the one before; a match as long as nice is
  // extended as far as it goes), walking at most depth nodes. Returns the number written.
  // Every position is entered once, in order; positions with fewer than four bytes of data
  // after them are not searched, and those with fewer than nice bytes only searched, not
  // entered (the tree's order needs all nice bytes of every node).
  int find_tree(uint32_t pos, uint32_t nice, int depth, MatchCandidate* out) {
    int n = tree_walk(pos, nice, depth, out);
    check_matches(pos, out, n, kMaxLength);
    return n;
  }
  // The same without collecting matches, for positions covered by a long match.
  void skip_tree(uint32_t pos, uint32_t nice, int depth) { tree_walk(pos, nice, depth, nullptr); }

  // Distance of the latest earlier position starting with the same two bytes, 0 if none.
  uint32_t pair_distance(uint32_t pos) const {
    const uint8_t* p = at(pos);
    uint32_t c = pair_[static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8];
    if (c < history_start_ || c >= pos) return 0;
    // Positions older than the buffer's start are no longer there to compare (nor used).
    KIV_ASSERT(c < base_ || (at(c)[0] == p[0] && at(c)[1] == p[1]));
    return pos - c;
  }
  // Length of the match at pos against distance, up to limit bytes.
  uint32_t match_length(uint32_t pos, uint32_t distance, uint32_t limit) const {
    return common_prefix(at(pos), at(pos - distance), limit);
  }

  static uint32_t common_prefix(const uint8_t* a, const uint8_t* b, uint32_t limit);

 private:
  // The first four bytes at p, first byte lowest. Links carry it, so that most candidates
  // are judged without touching their data.
  static uint32_t prefix4(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
  uint32_t hash4(uint32_t pre) const { return (pre * 2654435761u) >> (32 - hash_bits_); }
  static uint32_t hash3(uint32_t pre) {
    return ((pre & 0xFFFFFF) * 2654435761u) >> (32 - kNearBits);
  }
  static constexpr int kNearBits = 16;
  void rebase();
  int chain_walk(uint32_t pos, uint32_t limit, int max_chain, uint32_t nice_length,
                 MatchCandidate* out, bool near3) const;
  int tree_walk(uint32_t pos, uint32_t nice, int depth, MatchCandidate* out);
  // With assertions on: every match reported lies inside the history and the window, is no
  // longer than limit or the data, is longer than the one before, and really matches. The
  // parsers trust all of it: a wrong length is a wrong file, found only when it is unpacked.
  void check_matches(uint32_t pos, const MatchCandidate* out, int n, uint32_t limit) const {
#if KIV_ASSERTIONS
    uint32_t before = 0;
    for (int i = 0; i < n; i++) {
      const MatchCandidate& m = out[i];
      KIV_ASSERT(m.distance > 0 && m.distance < kWindow && pos - m.distance >= history_start_);
      KIV_ASSERT(m.length > before && m.length <= limit && m.length <= end() - pos);
      KIV_ASSERT(common_prefix(at(pos), at(pos - m.distance), m.length) == m.length);
      before = m.length;
    }
#else
    (void)pos, (void)out, (void)n, (void)limit;
#endif
  }

  uint8_t* buf_ = nullptr;  // capacity: two windows plus slack for word-wide compares
  uint32_t base_ = 0;       // absolute position of buf_[0]
  uint32_t len_ = 0;
  uint32_t history_start_ = 0;
  uint32_t rebases_ = 0;  // times every position moved down
  // Links: position in the low half, the prefix4 of that position in the high half.
  uint64_t* head_ = nullptr;
  uint64_t* prev_ = nullptr;  // indexed by position modulo the window
  uint32_t* near3_ = nullptr;  // latest position of each (hashed) three-byte prefix
  uint32_t* pair_ = nullptr;   // latest position of each two-byte pair
  // Tree index: the root of each hash's tree, and the two children (smaller, larger) of each
  // position, indexed by position modulo the window.
  uint32_t* tree_head_ = nullptr;
  uint32_t* son_ = nullptr;
  bool tree_ = false;
  int hash_bits_ = 0;
};

}  // namespace kiv
