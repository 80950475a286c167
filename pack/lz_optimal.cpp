// The best level's parse. The data is taken in stretches; for each, the matches of every
// position are found once (binary trees), then the cheapest way to code the stretch is found
// by walking forward over its positions: every literal, repeated distance, last-match symbol,
// short match and match (at every length up to the longest) is priced from each position,
// and each position keeps the cheapest step that reaches it together with the distance state
// that path leaves in the decoder. The prices come first from the tables in force, then from
// the symbol counts of the path found in the pass before.
#include <algorithm>
#include <cstring>

#include "pack/bit_packer.h"
#include "pack/lz_encoder.h"

namespace kiv {

using namespace lz29;

namespace {

constexpr uint32_t kStretch = 1u << 16;
constexpr uint32_t kNoCost = UINT32_MAX;

}  // namespace

void LzEncoder::prices_from_path(uint32_t start, LzPrices& p) {
  uint32_t main[kMainSymbols] = {}, dist[kDistanceSlots] = {}, low[kLowSymbols] = {},
           rep[kLengthSlots] = {};
  uint32_t pos = start;
  for (const PathNode& s : path_) {
    if (s.sym == 0) {
      main[*finder_.at(pos)]++;
    } else if (s.sym == kRepeatLast) {
      main[kRepeatLast]++;
    } else if (s.sym < kShortMatch) {
      main[s.sym]++;
      rep[length_slot(s.length - 2u)]++;
    } else if (s.sym == kShortMatch) {
      main[kShortMatch + short_slot(s.distance - 1)]++;
    } else {
      main[kMatch + length_slot(s.length - length_bonus(s.distance) - 3)]++;
      uint32_t slot = distance_slot(s.distance - 1);
      dist[slot]++;
      if (slot >= kFirstLowSlot) low[low_bits(s.distance - 1, slot)]++;
    }
    pos += s.sym == 0 ? 1 : s.length;
  }
  main[kEndOfBlock]++;
  p.from_counts(main, dist, low, rep);
}

// Enters every position of the stretch into the trees and keeps its matches; positions
// inside a match as long as nice_length are entered without a search, as are their matches.
void LzEncoder::find_stretch_matches(uint32_t start, uint32_t n) {
  stretch_matches_.resize(0);
  stretch_first_.resize(n + 1);
  MatchCandidate found[MatchFinder::kMaxLength + 2];
  uint32_t skip_to = start;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t pos = start + i;
    stretch_first_[i] = static_cast<uint32_t>(stretch_matches_.size());
    if (pos < skip_to) {
      finder_.skip_tree(pos, params_.nice_length, params_.max_chain);
      continue;
    }
    uint32_t pair = pos + 2 <= finder_.end() ? finder_.pair_distance(pos) : 0;
    int k = finder_.find_tree(pos, params_.nice_length, params_.max_chain, found);
    if (pair && pair <= 256 && (k == 0 || found[0].length > 2))
      stretch_matches_.push({2, pair});
    stretch_matches_.append(found, static_cast<size_t>(k));
    if (k && found[k - 1].length >= params_.nice_length) skip_to = pos + found[k - 1].length;
  }
  stretch_first_[n] = static_cast<uint32_t>(stretch_matches_.size());
}

void LzEncoder::cheapest_path(uint32_t start, uint32_t n, const LzPrices& p) {
  nodes_.resize(n + 1);
  PathNode* nodes = nodes_.data();
  for (uint32_t i = 1; i <= n; i++) nodes[i].cost = kNoCost;
  PathNode& first = nodes[0];
  first.cost = 0;
  first.from = 0;
  first.sym = 0;
  first.state = history_;
  const uint32_t nice = params_.nice_length;
  uint32_t skip_until = 0;
  auto relax = [nodes](uint32_t to, uint32_t cost, uint32_t from, uint32_t sym, uint32_t length,
                       uint32_t distance) {
    PathNode& t = nodes[to];
    if (cost < t.cost) {
      t.cost = cost;
      t.from = from;
      t.sym = static_cast<uint16_t>(sym);
      t.length = static_cast<uint16_t>(length);
      t.distance = distance;
    }
  };
  for (uint32_t i = 0; i < n; i++) {
    PathNode& node = nodes[i];
    if (i > 0) {
      // The distance state this node's cheapest path leaves behind.
      DistanceHistory st = nodes[node.from].state;
      if (node.sym >= kShortMatch)
        st.push(node.distance, node.length);
      else if (node.sym >= kRepeatDistance)
        st.repeat(node.sym - kRepeatDistance, node.length);
      node.state = st;
    }
    const uint32_t pos = start + i;
    const uint32_t cost = node.cost;
    relax(i + 1, cost + p.literal(*finder_.at(pos)), i, 0, 1, 0);
    const uint32_t limit = std::min(n - i, MatchFinder::kMaxLength);
    if (limit < 2 || i < skip_until) continue;
    const DistanceHistory& st = node.state;
    uint32_t reach = pos - finder_.history_start();
    if (reach > kMaxDistance - 1) reach = kMaxDistance - 1;
    uint32_t longest = 0;
    if (st.last_length && st.last_length <= limit && st.last_distance &&
        st.last_distance <= reach &&
        finder_.match_length(pos, st.last_distance, st.last_length) == st.last_length)
      relax(i + st.last_length, cost + p.repeat_last(), i, kRepeatLast, st.last_length,
            st.last_distance);
    for (uint32_t k = 0; k < 4; k++) {
      uint32_t d = st.old[k];
      if (d == 0 || d > reach) continue;
      bool seen = false;
      for (uint32_t j = 0; j < k; j++) seen |= st.old[j] == d;
      if (seen) continue;
      uint32_t len = finder_.match_length(pos, d, limit);
      if (len < 2) continue;
      for (uint32_t l = 2; l <= len; l++)
        relax(i + l, cost + p.repeat_match(k, l), i, kRepeatDistance + k, l, d);
      longest = std::max(longest, len);
    }
    uint32_t done = 1;
    for (uint32_t m = stretch_first_[i]; m < stretch_first_[i + 1]; m++) {
      const MatchCandidate& c = stretch_matches_[m];
      uint32_t len = std::min(c.length, limit);
      if (len <= done) continue;
      const uint32_t d = c.distance;
      uint32_t l = done + 1;
      if (l == 2) {
        if (d <= 256) relax(i + 2, cost + p.short_match(d), i, kShortMatch, 2, d);
        l = 3;
      }
      const uint32_t bonus = length_bonus(d);
      if (l < 3 + bonus) l = 3 + bonus;
      if (l <= len) {
        // The distance's price is the same for every length: taken once.
        const uint32_t base = cost + p.match_distance(d);
        for (; l <= len; l++) relax(i + l, base + p.match_length[l - bonus], i, kMatch, l, d);
      }
      done = len;
    }
    longest = std::max(longest, done);
    // From inside a long match only literals are tried: the match is nearly always the way.
    if (longest >= nice) skip_until = i + longest;
  }
  path_.resize(0);
  for (uint32_t j = n; j > 0; j = nodes[j].from) path_.push(nodes[j]);
  std::reverse(path_.data(), path_.data() + path_.size());
}

void LzEncoder::parse_optimal(uint32_t start, uint32_t stop, BitPacker& bits, ByteSink& sink) {
  for (uint32_t seg = start; seg < stop;) {
    const uint32_t n = std::min(stop - seg, kStretch);
    find_stretch_matches(seg, n);
    prices_.from_lengths(lengths_);
    for (int pass = 0;; pass++) {
      cheapest_path(seg, n, prices_);
      if (pass + 1 >= params_.optimal_passes) break;
      prices_from_path(seg, prices_);
    }
    uint32_t pos = seg;
    for (const PathNode& s : path_) {
      if (tokens_.size() >= params_.block_tokens) flush_blocks(bits, sink, false);
      if (s.sym == 0) {
        records_before(pos, 1);
        Token t{};
        t.sym = *finder_.at(pos);
        t.low = kNoLow;
        tokens_.push(t);
        pos++;
      } else {
        records_before(pos, s.length);
        emit_match(Choice{0, s.length, s.distance, s.sym});
        pos += s.length;
      }
    }
    seg += n;
  }
}

}  // namespace kiv
