// Packing one entry: the data is parsed into tokens (literals and matches, each already in
// the symbol class the decoder will see, so the distance state is tracked exactly), tokens
// are cut into blocks where the statistics change, and each block gets its own tables.
#include "pack/lz_encoder.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "pack/bit_packer.h"
#include "pack/huff_builder.h"
#include "unpack/lz_format.h"

namespace kiv {

using namespace lz29;

namespace {

constexpr int32_t kNotCodable = INT32_MIN;
constexpr uint32_t kMissesBeforeSkipping = 64;

// The table lengths as code-length symbols, against prev (deltas) with runs of repeats and
// zeros. Returns the count written to out (at most kTableLengths).
int code_length_symbols(const uint8_t* lengths, const uint8_t* prev,
                        LzEncoder::CodeLengthSymbol* out) {
  // Output symbols are either a run symbol with its extra bits or a plain 4-bit delta against
  // prev, and n counts both kinds.
  int n = 0;
  int i = 0;
  while (i < kTableLengths) {
    int run = 1;
    while (i + run < kTableLengths && lengths[i + run] == lengths[i]) run++;
    // Runs of zeros, or of the length before, as few / many symbols.
    const bool zeros = lengths[i] == 0;
    // A run is coded as run symbols only when it is zeros or repeats the length just before it,
    // and is at least kFewBase long. For a non-zero run, the first element differs from the one
    // before, so it goes out as a delta. The rest of the run is then caught as a repeat on the
    // next pass.
    if ((zeros || (i > 0 && lengths[i] == lengths[i - 1])) && run >= kFewBase) {
      const uint32_t few = zeros ? kZerosFew : kRepeatFew;
      const uint32_t many = zeros ? kZerosMany : kRepeatMany;
      while (run >= kFewBase) {
        // Runs of at least kManyBase take up to kMaxRun per many-symbol, and shorter ones use the
        // few-symbol. A remainder below kFewBase ends the loop and later goes out as single
        // deltas.
        int c = run >= kManyBase ? std::min(run, kMaxRun) : run;
        if (c >= kManyBase)
          out[n++] = {static_cast<uint8_t>(many), kManyBits, static_cast<uint8_t>(c - kManyBase)};
        else
          out[n++] = {static_cast<uint8_t>(few), kFewBits, static_cast<uint8_t>(c - kFewBase)};
        i += c;
        run -= c;
      }
      continue;
    }
    // The delta is taken modulo 16: a length of 3 against a previous 5 gives (3 - 5) & 15 = 14.
    out[n++] = {static_cast<uint8_t>((lengths[i] - prev[i]) & 15), 0, 0};
    i++;
  }
  return n;
}

// A table header: the block-kind bits, the code-length lengths and the table lengths coded
// with them. Walked by the writer and by the counter that prices a header before it is chosen.
template <class Bits>
void put_header(Bits& bits, const LzEncoder::TableHeader& h) {
  // The header starts byte-aligned, with a 0 bit for an LZ block and then the bit that says
  // whether the lengths are deltas against the decoder's previous ones.
  bits.align();
  bits.put(0, 1);  // LZ block
  bits.put(h.keep ? 1 : 0, 1);
  const uint8_t* cl = h.cl_lengths;
  constexpr int kField = kCodeLengthFieldBits;
  for (int i = 0; i < kCodeLengthSymbols;) {
    // A length equal to the escape value goes out as the escape with count 0. Zero runs never send
    // 0 here, because they send count - 2 with at least three zeros.
    if (cl[i] == kCodeLengthEscape) {
      bits.put(kCodeLengthEscape, kField);
      bits.put(0, kField);
      i++;
    } else if (cl[i] == 0) {
      int run = 1;
      while (i + run < kCodeLengthSymbols && cl[i + run] == 0) run++;
      if (run >= 3) {
        // The escape, then count - 2: runs of 3..16 (one or two zeros are cheaper plain).
        int z = std::min(run, 1 << kField);
        bits.put(kCodeLengthEscape, kField);
        bits.put(static_cast<uint32_t>(z - 2), kField);
        i += z;
      } else {
        bits.put(0, kField);
        i++;
      }
    } else {
      bits.put(cl[i], kField);
      i++;
    }
  }
  uint16_t codes[kCodeLengthSymbols];
  make_canonical_codes(cl, kCodeLengthSymbols, codes);
  for (int i = 0; i < h.count; i++) {
    const LzEncoder::CodeLengthSymbol& s = h.syms[i];
    // Each code-length symbol goes out with the code built for this header, then its extra bits,
    // in the same order code_length_symbols produced them.
    bits.put(codes[s.sym], cl[s.sym]);
    if (s.extra_bits) bits.put(s.extra, s.extra_bits);
  }
}

void plan_header(const uint8_t* lengths, const uint8_t* prev, bool keep,
                 LzEncoder::TableHeader& h) {
  // The fresh form codes every length as a delta against zero.
  static const uint8_t kZeros[kTableLengths] = {};
  h.keep = keep;
  h.count = code_length_symbols(lengths, keep ? prev : kZeros, h.syms);
  uint32_t freq[kCodeLengthSymbols] = {};
  for (int i = 0; i < h.count; i++) freq[h.syms[i].sym]++;
  // The code-length code is built per header from the symbols' own counts. Walking put_header
  // through a BitCounter then gives h.bits exactly as writing would.
  build_code_lengths(freq, kCodeLengthSymbols, kMaxCodeLength, h.cl_lengths);
  BitCounter counter;
  put_header(counter, h);
  h.bits = counter.bit_count();
}

struct Histogram {
  uint32_t main[kMainSymbols];
  uint32_t dist[kDistanceSlots];
  uint32_t low[kLowSymbols];
  uint32_t rep[kLengthSlots];
  uint64_t extra_bits;
};

// Counts the symbols of a block; raw_lows counts every long distance's low bits (for
// estimates, before the repeat symbol is decided).
void count_block(const LzEncoder::Token* t, size_t n, bool raw_lows, Histogram& h) {
  std::memset(&h, 0, sizeof(h));
  // End-of-block is counted once so it always gets a code, which closing the block or switching
  // tables needs.
  h.main[kEndOfBlock] = 1;
  for (size_t i = 0; i < n; i++) {
    const LzEncoder::Token& k = t[i];
    h.main[k.sym]++;
    // Filter record bodies are written raw at 8 bits a byte, so they only add extra bits.
    if (k.sym == kFilterRecord) h.extra_bits += 8u * k.len;
    // Symbols below the repeat-distance range have no parts beyond the main symbol.
    if (k.sym < kRepeatDistance) continue;
    if (k.sym < kShortMatch) {
      uint32_t j = length_slot(k.len - 2u);
      h.rep[j]++;
      h.extra_bits += kLengthBits[j];
    } else if (k.sym < kMatch) {
      h.extra_bits += kShortBits[k.sym - kShortMatch];
    } else {
      h.extra_bits += kLengthBits[k.sym - kMatch];
      uint32_t s = distance_slot(k.dist - 1);
      h.dist[s]++;
      uint32_t b = kDistance.bits[s];
      // Slots below kFirstLowSlot carry all their distance bits raw. Higher slots carry all but
      // the low kLowBits raw, and those go through the low table.
      if (s < kFirstLowSlot) {
        h.extra_bits += b;
      } else {
        h.extra_bits += b - kLowBits;
        // With raw_lows every long distance counts its low value. Otherwise only the symbols
        // decide_lows assigned are counted, so tokens covered by a repeat symbol add nothing.
        if (raw_lows)
          h.low[low_bits(k.dist - 1, s)]++;
        else if (k.low != LzEncoder::kNoLow)
          h.low[k.low]++;
      }
    }
  }
}

struct BlockTables {
  uint8_t lengths[kTableLengths];
};

// The four tables sit one after another (main, distance slots, low symbols, repeat-length slots),
// the same layout lengths_ and codes_ use.
void build_tables(const Histogram& h, uint8_t* lengths) {
  build_code_lengths(h.main, kMainSymbols, kMaxCodeLength, lengths);
  build_code_lengths(h.dist, kDistanceSlots, kMaxCodeLength, lengths + kMainSymbols);
  build_code_lengths(h.low, kLowSymbols, kMaxCodeLength, lengths + kMainSymbols + kDistanceSlots);
  build_code_lengths(h.rep, kLengthSlots, kMaxCodeLength,
                     lengths + kMainSymbols + kDistanceSlots + kLowSymbols);
}

// Gives the block's exact symbol bits under the given lengths plus its raw extra bits; the table
// header is not included.
uint64_t symbol_bits(const Histogram& h, const uint8_t* lengths) {
  return coded_bits(h.main, lengths, kMainSymbols) +
         coded_bits(h.dist, lengths + kMainSymbols, kDistanceSlots) +
         coded_bits(h.low, lengths + kMainSymbols + kDistanceSlots, kLowSymbols) +
         coded_bits(h.rep, lengths + kMainSymbols + kDistanceSlots + kLowSymbols, kLengthSlots) +
         h.extra_bits;
}

// Every symbol the block uses has a code in these lengths.
bool tables_cover(const Histogram& h, const uint8_t* lengths) {
  // Reused tables must give each counted symbol a non-zero length, or that symbol could not be
  // written.
  for (int i = 0; i < kMainSymbols; i++)
    if (h.main[i] && !lengths[i]) return false;
  for (int i = 0; i < kDistanceSlots; i++)
    if (h.dist[i] && !lengths[kMainSymbols + i]) return false;
  for (int i = 0; i < kLowSymbols; i++)
    if (h.low[i] && !lengths[kMainSymbols + kDistanceSlots + i]) return false;
  for (int i = 0; i < kLengthSlots; i++)
    if (h.rep[i] && !lengths[kMainSymbols + kDistanceSlots + kLowSymbols + i]) return false;
  return true;
}

}  // namespace

LzEncoder::LzEncoder() = default;
LzEncoder::~LzEncoder() = default;

bool LzEncoder::init(int level) {
  // Any int is accepted: it is clamped to the level range, and kLzLevels is indexed from level 1.
  level = std::clamp(level, kMinLevel, kMaxLevel);
  params_ = kLzLevels[level - 1];
  ready_ = finder_.init(params_.hash_bits, params_.finder == LzFinder::kBinaryTrees);
  history_ = {};
  last_low_ = 0;
  tables_ready_ = false;
  std::memset(lengths_, 0, sizeof(lengths_));
  std::memset(codes_, 0, sizeof(codes_));
  records_.reset();
  // Prices start from the all-zero lengths, before any table exists.
  table_prices_.from_lengths(lengths_);
  return ready_;
}

LzEncoder::Choice LzEncoder::classify(uint32_t length, uint32_t distance) const {
  const LzPrices& p = table_prices_;
  uint32_t cost = UINT32_MAX;
  uint32_t sym = 0;
  // Each codable form is priced from the current table prices and the cheapest one is kept.
  if (history_.last_length && length == history_.last_length &&
      distance == history_.last_distance) {
    cost = p.repeat_last();
    sym = kRepeatLast;
  }
  if (length <= LzPrices::kMaxRepeatLength) {
    // Only the first history slot holding the distance is tried, because of the break, and only
    // for lengths up to kMaxRepeatLength.
    for (uint32_t k = 0; k < 4; k++) {
      if (history_.old[k] != distance) continue;
      uint32_t c = p.repeat_match(k, length);
      if (c < cost) cost = c, sym = kRepeatDistance + k;
      break;
    }
  }
  if (length == 2 && distance <= 256) {
    uint32_t c = p.short_match(distance);
    if (c < cost) cost = c, sym = kShortMatch;
  }
  // The coded length is the length minus the distance's bonus; the plain match form exists only
  // when that lies in 3..kMaxMatchLength.
  uint32_t coded = length - length_bonus(distance);
  if (coded >= 3 && coded <= LzPrices::kMaxMatchLength) {
    uint32_t c = p.match(coded, distance);
    if (c < cost) cost = c, sym = kMatch;
  }
  if (cost == UINT32_MAX) return {kNotCodable, length, distance, 0};
  // Gain is what the literals would cost minus the form's cost. A length of 5 with literal_average
  // 128 and a cost of 300 gives 640 - 300 = 340.
  int32_t gain = static_cast<int32_t>(length * p.literal_average) - static_cast<int32_t>(cost);
  return {gain, length, distance, sym};
}

LzEncoder::Choice LzEncoder::best_choice(uint32_t pos, uint32_t stop) {
  // The baseline is one literal with gain 0, so a match has to show positive gain to replace it.
  Choice best{0, 1, 0, 0};
  uint32_t limit = std::min(stop - pos, MatchFinder::kMaxLength);
  if (limit < 2) return best;
  // reach caps distances at the bytes the finder still holds and at kMaxDistance - 1.
  uint32_t reach = pos - finder_.history_start();
  if (reach > kMaxDistance - 1) reach = kMaxDistance - 1;
  auto consider = [&](uint32_t length, uint32_t distance) {
    Choice c = classify(length, distance);
    if (c.gain > best.gain) best = c;
  };
  const uint32_t last_length = history_.last_length, last_distance = history_.last_distance;
  // The last match is offered only when its whole length matches again here, since kRepeatLast
  // carries no length of its own.
  if (last_length && last_distance && last_distance <= reach && last_length <= limit &&
      finder_.match_length(pos, last_distance, last_length) == last_length)
    consider(last_length, last_distance);
  for (int k = 0; k < 4; k++) {
    uint32_t d = history_.old[k];
    if (d == 0 || d > reach) continue;
    uint32_t len = finder_.match_length(pos, d, limit);
    if (len >= 2) consider(len, d);
  }
  MatchCandidate cands[MatchFinder::kMaxLength + 1];
  int n = finder_.find(pos, limit, params_.max_chain, params_.nice_length, cands, params_.near3);
  for (int i = 0; i < n; i++) {
    uint32_t len = cands[i].length;
    uint32_t d = cands[i].distance;
    consider(len, d);
    // A long distance needs a longer match; the longest one may still pay off shortened.
    uint32_t need = 3 + length_bonus(d);
    // A match longer than 258 plus the bonus is also tried cut to that length, which may have a
    // coded form when the full length does not.
    if (len > 258 + length_bonus(d)) consider(258 + length_bonus(d), d);
    (void)need;
  }
  // A length-2 pair is considered only when nothing of length 3 or more won, and only for
  // distances of 256 or less.
  if (best.length < 3) {
    uint32_t d = finder_.pair_distance(pos);
    if (d && d <= 256) consider(2, d);
  }
  return best;
}

void LzEncoder::emit_match(const Choice& c) {
  Token t{};
  uint32_t d = c.distance;
  // kRepeatLast leaves the distance history unchanged and carries no length or distance.
  if (c.sym == kRepeatLast) {
    t.sym = kRepeatLast;
  } else if (c.sym >= kRepeatDistance && c.sym < kShortMatch) {
    KIV_ASSERT(history_.old[c.sym - kRepeatDistance] == d);
    // The history is updated the way the decoder will update it for this symbol, so the state seen
    // by later choices stays exact.
    history_.repeat(c.sym - kRepeatDistance, c.length);
    t.sym = static_cast<uint16_t>(c.sym);
    t.len = static_cast<uint16_t>(c.length);
  } else {
    if (c.sym == kShortMatch) {
      // A short match keeps its distance slot in the symbol. A long match keeps the slot of coded
      // length - 3 in the symbol and the coded length in len.
      t.sym = static_cast<uint16_t>(kShortMatch + short_slot(d - 1));
    } else {
      uint32_t coded = c.length - length_bonus(d);
      t.sym = static_cast<uint16_t>(kMatch + length_slot(coded - 3));
      t.len = static_cast<uint16_t>(coded);
    }
    t.dist = d;
    history_.push(d, c.length);
  }
  // Low symbols are decided later, per block, by decide_lows.
  t.low = kNoLow;
  tokens_.push(t);
}

// Records go in front of the token whose bytes hold their block's first byte; the block start
// is then a few bytes ahead of the decoder's position at most.
void LzEncoder::records_before(uint32_t pos, uint32_t length) {
  // at is the offset in the entry. It is right even when the subtraction wraps, as long as
  // entry_base_ was taken modulo 2^32 too.
  const uint32_t at = pos - entry_base_;
  while (filter_next_ < filter_count_) {
    const FilterBlock& b = filter_blocks_[filter_next_];
    // Each block starting before the end of this token's bytes gets its record now, so a block
    // starting inside a match has its record ahead of the whole match.
    if (b.start >= at + length) break;
    size_t offset = record_bytes_.size();
    // The planner only makes blocks of types that have a program; anything else is a bug
    // that would leave transformed bytes without their filter.
    if (!records_.write(b, b.start - at, record_bytes_)) std::abort();
    Token t{};
    t.sym = static_cast<uint16_t>(kFilterRecord);
    t.low = kNoLow;
    // The token keeps the record's size and its offset in record_bytes_; encode_block writes the
    // bytes from there, and flush_blocks clears them only after encoding.
    t.len = static_cast<uint16_t>(record_bytes_.size() - offset);
    t.dist = static_cast<uint32_t>(offset);
    tokens_.push(t);
    filter_next_++;
  }
}

void LzEncoder::parse_chunk(uint32_t start, uint32_t stop, BitPacker& bits, ByteSink& sink,
                            bool final_chunk) {
  // The price-based parse does its own flushing, but the entry's final flush still happens here.
  if (params_.strategy == LzStrategy::kOptimal) {
    parse_optimal(start, stop, bits, sink);
    if (final_chunk) flush_blocks(bits, sink, true);
    return;
  }
  uint32_t pos = start;
  // catch_up enters only positions with at least 3 bytes before data_end, which keeps the hash
  // within the data.
  uint32_t inserted = start;  // positions below this are in the chains
  uint32_t misses = 0;
  const uint32_t data_end = finder_.end();
  auto catch_up = [&](uint32_t to) {
    for (; inserted < to; inserted++)
      if (inserted + 3 <= data_end) finder_.insert(inserted);
  };
  auto literal = [&](uint32_t p) {
    records_before(p, 1);
    Token t{};
    t.sym = *finder_.at(p);
    t.low = kNoLow;
    tokens_.push(t);
  };
  while (pos < stop) {
    // A block's worth of tokens is flushed before this position's tokens are added.
    if (tokens_.size() >= params_.block_tokens) flush_blocks(bits, sink, false);
    catch_up(pos);
    if (pos + 6 < data_end) {
      finder_.prefetch_chain(pos + 1);
      finder_.prefetch_head(pos + 2);
    }
    Choice c = best_choice(pos, stop);
    const int lazy = lazy_steps(params_.strategy);
    // A chosen match is deferred while the next position offers more gain, which emits a literal
    // here. Deferring stops for matches of lazy_limit or longer.
    while (lazy && c.gain > 0 && c.length < params_.lazy_limit && pos + 1 < stop) {
      catch_up(pos + 1);
      Choice next = best_choice(pos + 1, stop);
      if (next.gain > c.gain) {
        literal(pos);
        pos++;
        c = next;
        continue;
      }
      if (lazy >= 2 && pos + 2 < stop) {
        catch_up(pos + 2);
        Choice after = best_choice(pos + 2, stop);
        // Skipping two positions costs two literals, so the match there must gain more than half a
        // literal average extra; with literal_average 128 that is 64.
        if (after.gain > c.gain + static_cast<int32_t>(table_prices_.literal_average / 2)) {
          literal(pos);
          literal(pos + 1);
          pos += 2;
          c = after;
          continue;
        }
      }
      break;
    }
    if (c.gain > 0) {
      records_before(pos, c.length);
      emit_match(c);
      // The fastest level enters only the first positions of a long match.
      if (params_.insert_limit && c.length > params_.insert_limit) {
        catch_up(pos + params_.insert_limit);
        inserted = pos + c.length;
      }
      pos += c.length;
      misses = 0;
    } else {
      literal(pos);
      pos++;
      // Incompressible stretches are searched more and more sparsely; the skipped positions
      // are not entered either, which is where the time would go.
      if (++misses > kMissesBeforeSkipping) {
        // The skip grows by one every 32 misses past the threshold: 96 misses give 1 + (32 >> 5) =
        // 2, and from 1056 misses it stays at 32. One position is always left for the normal loop.
        uint32_t skip = std::min(1 + ((misses - kMissesBeforeSkipping) >> 5), 32u);
        for (uint32_t i = 0; i < skip && pos + 1 < stop; i++) literal(pos++);
        // Moving inserted past the skipped positions keeps catch_up from entering them later.
        if (inserted < pos) inserted = pos;
      }
    }
  }
  // The chunk's last positions are entered so that matches in the next chunk can reach them.
  catch_up(stop);
  if (final_chunk) flush_blocks(bits, sink, true);
}

void LzEncoder::decide_lows(Token* t, size_t n, uint32_t* last_low) {
  // Long distances with their own low symbol, in order; a run of 16 equal to the last low
  // value is written as the repeat symbol once.
  scratch_.resize(0);
  for (size_t i = 0; i < n; i++) {
    // scratch_ holds the indices, in order, of the tokens whose distance slot has a low symbol.
    if (t[i].sym >= kMatch && distance_slot(t[i].dist - 1) >= kFirstLowSlot) scratch_.push(static_cast<uint32_t>(i));
  }
  size_t m = scratch_.size();
  run_.resize(m);
  auto low_of = [&](size_t k) {
    const Token& x = t[scratch_[k]];
    return low_bits(x.dist - 1, distance_slot(x.dist - 1));
  };
  // Going backwards, run_[k] counts the equal lows from k on: lows 5, 5, 7 give 2, 1, 1.
  for (size_t k = m; k-- > 0;) {
    uint32_t low = low_of(k);
    run_[k] = (k + 1 < m && low_of(k + 1) == low) ? run_[k + 1] + 1 : 1;
  }
  uint32_t ll = *last_low;
  uint32_t repeat = 0;
  for (size_t k = 0; k < m; k++) {
    Token& x = t[scratch_[k]];
    uint32_t low = low_of(k);
    // Tokens covered by an earlier repeat symbol write no low at all.
    if (repeat > 0) {
      repeat--;
      x.low = kNoLow;
    } else if (low == ll && run_[k] >= kLowRepeatCount) {
      x.low = kLowRepeatSymbol;
      repeat = kLowRepeatCount - 1;
    } else {
      x.low = static_cast<uint8_t>(low);
      // ll tracks the last low written plainly. A repeat does not change it, because its low
      // already equals ll.
      ll = low;
    }
  }
  *last_low = ll;
}

// The cheaper of the two header forms (fresh or delta against the decoder's lengths), in
// header_.
void LzEncoder::best_header(const uint8_t* lengths) {
  // The fresh form codes against zeros and the delta form against lengths_, the decoder's previous
  // lengths. other_header_ only holds the loser of the comparison.
  plan_header(lengths, lengths_, false, header_);
  plan_header(lengths, lengths_, true, other_header_);
  if (other_header_.bits < header_.bits) header_ = other_header_;
}

// This estimate uses raw lows and only the fresh header, which is cheaper to compute. It is used
// to choose cut points, and it overwrites header_.
uint64_t LzEncoder::estimate_block_bits(const Token* t, size_t n) {
  Histogram h;
  count_block(t, n, true, h);
  uint8_t lengths[kTableLengths];
  build_tables(h, lengths);
  plan_header(lengths, lengths_, false, header_);
  return symbol_bits(h, lengths) + header_.bits;
}

void LzEncoder::split_blocks(size_t begin, size_t end, int depth, GrowArray<size_t>& cuts) {
  // A range of fewer than 4096 tokens, or any range at depth 0, becomes one block.
  if (depth == 0 || end - begin < 4096) {
    cuts.push(end);
    return;
  }
  const Token* t = tokens_.data();
  uint64_t whole = estimate_block_bits(t + begin, end - begin);
  uint64_t best_cost = whole;
  size_t best_split = 0;
  // The best level tries twice as many cut points.
  const int parts = params_.split_parts;
  for (int q = 1; q < parts; q++) {
    // Cut points are evenly spaced: with 4 parts over tokens 0..16384 they are 4096, 8192 and
    // 12288.
    size_t s = begin + (end - begin) * static_cast<size_t>(q) / static_cast<size_t>(parts);
    uint64_t c = estimate_block_bits(t + begin, s - begin) + estimate_block_bits(t + s, end - s);
    if (c < best_cost) best_cost = c, best_split = s;
  }
  // A split is kept only if it saves more than 256 bits. Left halves recurse first, so cuts come
  // out ascending and end with end.
  if (best_split && best_cost + 256 < whole) {
    split_blocks(begin, best_split, depth - 1, cuts);
    split_blocks(best_split, end, depth - 1, cuts);
  } else {
    cuts.push(end);
  }
}

void LzEncoder::encode_block(Token* t, size_t n, BitPacker& bits, bool last_in_entry) {
  Histogram h;
  const bool first = !entry_started_;
  bool reuse = false;
  // Only the first block of a solid entry, while the decoder holds tables, can go on without a
  // header.
  if (first && solid_entry_ && tables_ready_) {
    // A solid entry may go on with the tables it inherits when they can code it and that is
    // cheaper than new ones.
    uint32_t ll = last_low_;
    // The first trial prices the block under the inherited tables, continuing from the inherited
    // last low value.
    decide_lows(t, n, &ll);
    count_block(t, n, false, h);
    if (tables_cover(h, lengths_)) {
      uint64_t reuse_bits = symbol_bits(h, lengths_);
      Histogram fresh;
      uint32_t zero = 0;
      // Fresh tables start from low value 0, as the non-reuse path below does. This rerun
      // overwrites the token lows set by the first trial.
      decide_lows(t, n, &zero);
      count_block(t, n, false, fresh);
      uint8_t lengths[kTableLengths];
      build_tables(fresh, lengths);
      best_header(lengths);
      // new_bits also counts the inherited end-of-block code that switching tables writes first.
      uint64_t new_bits = header_.bits + symbol_bits(fresh, lengths) + lengths_[kEndOfBlock] + 5;
      reuse = reuse_bits <= new_bits;
    }
  }
  uint32_t ll = 0;
  if (reuse) {
    ll = last_low_;
    // The lows are decided again because the fresh trial overwrote them.
    decide_lows(t, n, &ll);
  } else {
    // When tables are already active in the decoder's stream, a switch is an end-of-block code and
    // then a 1 bit. The first block of a non-solid entry, or of a solid one without tables, starts
    // straight with the header.
    if (!first || (solid_entry_ && tables_ready_)) {
      bits.put(codes_[kEndOfBlock], lengths_[kEndOfBlock]);
      bits.put(1, 1);  // new tables follow
    }
    decide_lows(t, n, &ll);
    count_block(t, n, false, h);
    uint8_t lengths[kTableLengths];
    build_tables(h, lengths);
    best_header(lengths);
    put_header(bits, header_);
    // lengths_ becomes the base for the next delta header, for reuse checks and for prices.
    std::memcpy(lengths_, lengths, sizeof(lengths_));
    make_canonical_codes(lengths_, kMainSymbols, codes_);
    make_canonical_codes(lengths_ + kMainSymbols, kDistanceSlots, codes_ + kMainSymbols);
    make_canonical_codes(lengths_ + kMainSymbols + kDistanceSlots, kLowSymbols,
                         codes_ + kMainSymbols + kDistanceSlots);
    make_canonical_codes(lengths_ + kMainSymbols + kDistanceSlots + kLowSymbols, kLengthSlots,
                         codes_ + kMainSymbols + kDistanceSlots + kLowSymbols);
    table_prices_.from_lengths(lengths_);
    uint64_t lit_count = 0, lit_bits = 0;
    // literal_average is the mean literal code length in kUnit steps: 10 literals costing 75 bits
    // give 7.5 bits. It keeps its old value when the block has no literals.
    for (int i = 0; i < 256; i++) lit_count += h.main[i], lit_bits += uint64_t{h.main[i]} * lengths_[i];
    if (lit_count)
      table_prices_.literal_average = static_cast<uint32_t>(lit_bits * LzPrices::kUnit / lit_count);
  }

  const uint8_t* len_main = lengths_;
  const uint16_t* code_main = codes_;
  const uint8_t* len_dist = lengths_ + kMainSymbols;
  const uint16_t* code_dist = codes_ + kMainSymbols;
  const uint8_t* len_low = len_dist + kDistanceSlots;
  const uint16_t* code_low = code_dist + kDistanceSlots;
  const uint8_t* len_rep = len_low + kLowSymbols;
  const uint16_t* code_rep = code_low + kLowSymbols;
  for (size_t i = 0; i < n; i++) {
    const Token& k = t[i];
    // For each token the main symbol comes first, then that symbol's own parts.
    bits.put(code_main[k.sym], len_main[k.sym]);
    if (k.sym == kFilterRecord) {
      const uint8_t* r = record_bytes_.data() + k.dist;
      for (uint32_t j = 0; j < k.len; j++) bits.put(r[j], 8);
      continue;
    }
    // Symbols up to kRepeatLast, literals among them, consist of the main symbol alone.
    if (k.sym <= kRepeatLast) continue;
    if (k.sym < kShortMatch) {
      uint32_t x = k.len - 2u;
      uint32_t j = length_slot(x);
      bits.put(code_rep[j], len_rep[j]);
      if (kLengthBits[j]) bits.put(x - kLengthBase[j], kLengthBits[j]);
    } else if (k.sym < kMatch) {
      uint32_t s = k.sym - kShortMatch;
      bits.put(k.dist - 1 - kShortBase[s], kShortBits[s]);
    } else {
      uint32_t j = k.sym - kMatch;
      if (kLengthBits[j]) bits.put(k.len - 3u - kLengthBase[j], kLengthBits[j]);
      uint32_t v = k.dist - 1;
      uint32_t s = distance_slot(v);
      bits.put(code_dist[s], len_dist[s]);
      uint32_t b = kDistance.bits[s];
      uint32_t x = v - kDistance.base[s];
      if (s < kFirstLowSlot) {
        if (b) bits.put(x, static_cast<int>(b));
      } else {
        // The high distance bits go out raw, then the low symbol unless decide_lows left it out.
        if (b > kLowBits) bits.put(x >> kLowBits, static_cast<int>(b - kLowBits));
        if (k.low != kNoLow) bits.put(code_low[k.low], len_low[k.low]);
      }
    }
  }
  // last_low_ carries the low state to a following block that may reuse these tables.
  last_low_ = ll;
  entry_started_ = true;
  // An entry closes with end-of-block and two 0 bits, after which a following solid entry may
  // reuse these tables.
  if (last_in_entry) {
    bits.put(code_main[kEndOfBlock], len_main[kEndOfBlock]);
    bits.put(0, 1);  // the entry ends here
    bits.put(0, 1);  // and the next solid entry may go on with these tables
    tables_ready_ = true;
  }
}

void LzEncoder::flush_blocks(BitPacker& bits, ByteSink& sink, bool last) {
  size_t n = tokens_.size();
  cuts_.resize(0);
  if (params_.split_depth > 0)
    split_blocks(0, n, params_.split_depth, cuts_);
  else
    cuts_.push(n);
  size_t begin = 0;
  for (size_t i = 0; i < cuts_.size(); i++) {
    size_t cut = cuts_[i];
    // Only the final cut of the final flush is marked as the end of the entry.
    encode_block(tokens_.data() + begin, cut - begin, bits, last && i + 1 == cuts_.size());
    begin = cut;
  }
  // Record tokens point into record_bytes_, so the two are cleared together.
  tokens_.resize(0);
  record_bytes_.resize(0);
  // Completed bytes are passed on as soon as they exist, so the sink can be drained between
  // pieces, and written_ keeps the entry's total.
  if (out_.size()) {
    sink.put(out_.data(), out_.size());
    written_ += out_.size();
    out_.resize(0);
  }
}

uint64_t LzEncoder::encode_entry(const uint8_t* data, size_t size, ByteSink& sink, bool solid) {
  return encode_entry(data, size, sink, solid, nullptr, 0);
}

uint64_t LzEncoder::encode_entry(const uint8_t* data, size_t size, ByteSink& sink, bool solid,
                                 const FilterBlock* blocks, size_t block_count) {
  begin_entry(sink, solid);
  size_t done = 0, first_block = 0;
  // The do-while makes even an empty entry call add_data once with last set. That entry still gets
  // one block with its header and closing end-of-block.
  do {
    size_t n = std::min(size - done, static_cast<size_t>(MatchFinder::kMaxChunk));
    // The blocks that start in this piece.
    size_t end_block = first_block;
    while (end_block < block_count && blocks[end_block].start < done + n) end_block++;
    add_data(data + done, n, done + n == size, blocks + first_block, end_block - first_block);
    first_block = end_block;
    done += n;
  } while (done < size);
  return end_entry();
}

void LzEncoder::begin_entry(ByteSink& sink, bool solid) {
  // An encoder that was never initialised is set up at level 3, and memory_error is called if that
  // fails.
  if (!ready_ && !init(3)) memory_error();
  solid_entry_ = solid;
  sink_ = &sink;
  entry_size_ = 0;
  filter_blocks_ = nullptr;
  filter_count_ = 0;
  filter_next_ = 0;
  record_bytes_.resize(0);
  // A non-solid entry forgets the window, the distances, the records and the tables.
  if (!solid) {
    records_.reset();
    finder_.forget();
    history_ = {};
    last_low_ = 0;
    tables_ready_ = false;
    std::memset(lengths_, 0, sizeof(lengths_));
    // Nothing of the entries before may steer this one: it packs the same on a fresh
    // encoder, which is what lets entries go to any of several workers.
    table_prices_.from_lengths(lengths_);
  }
  // The output state is reset for every entry, solid or not.
  entry_started_ = false;
  tokens_.resize(0);
  out_.resize(0);
  bits_.reset();
  written_ = 0;
}

void LzEncoder::add_data(const uint8_t* data, size_t size, bool last, const FilterBlock* blocks,
                         size_t block_count) {
  filter_blocks_ = blocks;
  filter_count_ = block_count;
  // These blocks are in effect only during this call, and records_before starts again from the
  // first of them.
  filter_next_ = 0;
  size_t done = 0;
  do {
    // The piece is cut further into chunks of at most kMaxChunk before each append.
    size_t n = std::min(size - done, static_cast<size_t>(MatchFinder::kMaxChunk));
    finder_.append(data + done, n);
    // Taken after the append, which may move every position down.
    uint32_t start = finder_.end() - static_cast<uint32_t>(n);
    // Positions in the entry are taken modulo 2^32, as the filter records count them.
    entry_base_ = start - static_cast<uint32_t>(entry_size_);
    entry_size_ += n;
    done += n;
    // Only the last chunk of the last piece flushes the entry's end; earlier chunks leave tokens
    // buffered until a block fills.
    parse_chunk(start, finder_.end(), bits_, *sink_, last && done == size);
  } while (done < size);
  filter_blocks_ = nullptr;
  filter_count_ = 0;
}

uint64_t LzEncoder::end_entry() {
  // bits_.finish is called before out_'s remaining bytes go to the sink.
  bits_.finish();
  if (out_.size()) {
    sink_->put(out_.data(), out_.size());
    written_ += out_.size();
    out_.resize(0);
  }
  // The sink is dropped, so a new begin_entry is needed before more data.
  sink_ = nullptr;
  return written_;
}

}  // namespace kiv
