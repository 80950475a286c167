// The PPM model of method 29 (PPMd variant H): contexts up to order 64 with secondary escape
// estimation and a separate coding of one-symbol contexts, all inside the PpmAllocator heap.
// The packer runs the very same model, so every constant and update rule is part of the
// format. The model is written once over any coder: the LZ decoder's range decoder drives it
// through PpmBlockDecoder, the packer's range encoder drives encode_symbol, and tests drive
// it with other coders. It knows nothing of the LZ decoder around it.
#pragma once
#include <cstdint>
#include <cstring>

#include "unpack/ppm_allocator.h"
#include "unpack/range_coder.h"

namespace kiv {

struct SeeContext {
  uint16_t sum;
  uint8_t shift;
  uint8_t count;

  uint32_t mean() {
    uint32_t r = static_cast<uint32_t>(sum >> shift);
    sum = static_cast<uint16_t>(sum - r);
    return r + (r == 0);
  }
  void update() {
    if (shift < 7 && --count == 0) {
      sum = static_cast<uint16_t>(sum * 2);
      count = static_cast<uint8_t>(3u << shift++);
    }
  }
  void init(uint32_t v) {
    sum = static_cast<uint16_t>(v * 8);
    shift = 3;
    count = 4;
  }
};

class PpmModel final {
 public:
  static constexpr int kMaxOrder = 64;
  static constexpr uint32_t kMaxFreq = 124;
  static constexpr uint32_t kBinScale = range_coder::kBinScale;

  PpmModel();
  PpmModel(const PpmModel&) = delete;
  PpmModel& operator=(const PpmModel&) = delete;


  // A fresh model of this order (2..64) in a heap of heap_bytes (method 29: 1..256 MB).
  void start(int order, uint32_t heap_bytes);
  // Frees the heap; the model cannot decode until the next start.
  void stop();
  bool ready() const { return current != 0; }
  // A heap is there (a block may continue the model), even if the model failed since.
  bool has_heap() const { return alloc.has_heap(); }
  uint32_t heap_allocations() const { return alloc.allocations; }

  // The next symbol through any coder with get_count, decode and decode_bit; -1 on damage.
  template <class Coder>
  int decode_symbol(Coder& coder);
  // Codes c through any coder with encode and encode_bit; false when the coder cannot take
  // the model's counts (the stream would not decode).
  template <class Coder>
  bool encode_symbol(Coder& coder, uint8_t c);

  uint32_t restart_count = 0;  // restarts since start, for tests and statistics

 private:
  PpmContext* ctx(uint32_t r) const { return alloc.context(r); }
  PpmState* st(uint32_t r) const { return alloc.state(r); }
  PpmState* states_of(PpmContext* c) const { return alloc.state(c->states); }
  // A context reference that may be followed: inside the units side of the heap.
  bool inside(uint32_t r) const { return r > alloc.text_pos && r <= alloc.heap_end; }
  // A state array of n records that lies within the heap.
  bool array_inside(uint32_t r, uint32_t n) const {
    return inside(r) && r + n * 6 <= alloc.heap_size;
  }
  // Starts loading what r refers to (a context or text), which is usually not in the cache;
  // a reference outside the heap loads the heap start instead.
  void prefetch(uint32_t r) const {
    __builtin_prefetch(alloc.ptr(r <= alloc.heap_end ? r : 0));
  }
  // As prefetch, and once the context has arrived, also the line its first step reads next:
  // its states, or for a context of one symbol its suffix. Any r is safe: what is no
  // context only loads stray lines of the heap.
  void prefetch_next(uint32_t r) const {
    r = r <= alloc.heap_end ? r : 0;
    __builtin_prefetch(alloc.ptr(r));
    const PpmContext* x = ctx(r);
    uint32_t second = x->state_count != 1 ? x->states : x->suffix;
    __builtin_prefetch(alloc.ptr(second <= alloc.heap_end ? second : 0));
  }

  void restart();
  void rescale();
  void update_model();
  bool update_contexts();  // false: out of memory, the model restarts
  uint32_t create_successors(bool skip, PpmState* p1);
  int finish_symbol();

  uint16_t* binary_prob(PpmContext* c);
  SeeContext* see_for(PpmContext* c, uint32_t* scale);
  // The non-excluded states of c, in array order; false when c holds fewer than it should.
  bool collect_unmasked(PpmContext* c, PpmState** ps, uint32_t* count, uint32_t* sum);

  // Model updates after the coder has settled a choice.
  void first_hit(PpmContext* c, PpmState* p, uint32_t scale);
  void later_hit(PpmContext* c, PpmState* p);
  void context_escape(PpmContext* c);
  void binary_hit(PpmState* s, uint16_t* prob);
  void binary_escape(PpmState* s, uint16_t* prob);
  void masked_hit(PpmContext* c, PpmState* p, SeeContext* see);
  void masked_escape(PpmContext* c, PpmState** ps, uint32_t count, SeeContext* see,
                     uint32_t scale);
  // Moves to the next context with symbols left to code after an escape; false on damage.
  bool next_masked_context(PpmContext** c);

  PpmAllocator alloc;
  SeeContext see[25][16];
  SeeContext see_fallback{};
  uint32_t current = 0;
  uint32_t longest = 0;
  uint32_t found = 0;
  uint32_t masked_count = 0;
  uint32_t escape_init = 0;
  uint32_t order_fall = 0;
  uint32_t max_order = 0;
  int32_t run_length = 0;
  int32_t run_length_init = 0;
  uint8_t mask_stamps[256] = {};
  uint8_t mask_stamp = 0;
  uint8_t last_hit = 0;
  uint8_t high_bits = 0;
  uint16_t single_prob[128][64];
  uint8_t count_to_see_row[256];
  uint8_t count_to_bin_column[256];
  uint8_t high_byte_flag[256];
};

// Kept out of the run loop of decode_run: inlined there, decoding measured about 5 % slower.
template <class Coder>
__attribute__((noinline)) int PpmModel::decode_symbol(Coder& coder) {
  if (!inside(current)) return -1;
  PpmContext* c = ctx(current);
  if (c->state_count != 1) {
    if (!array_inside(c->states, c->state_count)) return -1;
    // An escape, and the model update after most symbols, visit the suffix next.
    prefetch(c->suffix);
    PpmState* p = states_of(c);
    // The two likeliest symbols: their successors start to load whichever comes.
    prefetch(p[0].successor);
    prefetch(p[1].successor);
    uint32_t scale = c->freq_sum;
    uint32_t t = coder.get_count(scale);
    if (t >= scale) return -1;
    uint32_t hi = p->freq;
    if (t < hi) {
      coder.decode(0, hi);
      first_hit(c, p, scale);
    } else {
      if (!found) return -1;
      uint32_t k = 1;
      for (; k < c->state_count; k++) {
        hi += p[k].freq;
        if (hi > t) break;
      }
      if (k < c->state_count) {
        prefetch(p[k].successor);
        coder.decode(hi - p[k].freq, hi);
        later_hit(c, p + k);
      } else {
        high_bits = high_byte_flag[st(found)->symbol];
        coder.decode(hi, scale);
        context_escape(c);
      }
    }
  } else {
    if (!found) return -1;
    PpmState* s = c->single();
    // The one symbol is the likely outcome: its successor, and what that needs first, load
    // while the suffix is read.
    prefetch_next(s->successor);
    uint16_t* prob = binary_prob(c);
    if (coder.decode_bit(*prob) == 0) {
      binary_hit(s, prob);
    } else {
      binary_escape(s, prob);
    }
  }
  while (!found) {
    if (!next_masked_context(&c)) return -1;
    PpmState* ps[256];
    uint32_t count, h, scale;
    if (!collect_unmasked(c, ps, &count, &h)) return -1;
    // As above, the two likeliest.
    prefetch(ps[0]->successor);
    prefetch(ps[count > 1]->successor);
    SeeContext* see_ctx = see_for(c, &scale);
    scale += h;
    uint32_t t = coder.get_count(scale);
    if (t >= scale) return -1;
    if (t < h) {
      uint32_t hi = 0, k = 0;
      for (;; k++) {
        hi += ps[k]->freq;
        if (hi > t) break;
      }
      prefetch(ps[k]->successor);
      coder.decode(hi - ps[k]->freq, hi);
      masked_hit(c, ps[k], see_ctx);
    } else {
      coder.decode(h, scale);
      masked_escape(c, ps, count, see_ctx, scale);
    }
  }
  return finish_symbol();
}

template <class Coder>
bool PpmModel::encode_symbol(Coder& coder, uint8_t sym) {
  if (!inside(current)) return false;
  PpmContext* c = ctx(current);
  if (c->state_count != 1) {
    if (!array_inside(c->states, c->state_count)) return false;
    PpmState* p = states_of(c);
    uint32_t scale = c->freq_sum;
    if (p->symbol == sym) {
      if (!coder.encode(0, p->freq, scale)) return false;
      first_hit(c, p, scale);
    } else {
      if (!found) return false;
      uint32_t lo = p->freq, k = 1;
      for (; k < c->state_count; k++) {
        if (p[k].symbol == sym) break;
        lo += p[k].freq;
      }
      if (k < c->state_count) {
        if (!coder.encode(lo, lo + p[k].freq, scale)) return false;
        later_hit(c, p + k);
      } else {
        high_bits = high_byte_flag[st(found)->symbol];
        if (!coder.encode(lo, scale, scale)) return false;
        context_escape(c);
      }
    }
  } else {
    if (!found) return false;
    PpmState* s = c->single();
    uint16_t* prob = binary_prob(c);
    if (s->symbol == sym) {
      coder.encode_bit(*prob, 0);
      binary_hit(s, prob);
    } else {
      coder.encode_bit(*prob, 1);
      binary_escape(s, prob);
    }
  }
  while (!found) {
    if (!next_masked_context(&c)) return false;
    PpmState* ps[256];
    uint32_t count, h, scale;
    if (!collect_unmasked(c, ps, &count, &h)) return false;
    SeeContext* see_ctx = see_for(c, &scale);
    scale += h;
    uint32_t lo = 0, k = 0;
    for (; k < count; k++) {
      if (ps[k]->symbol == sym) break;
      lo += ps[k]->freq;
    }
    if (k < count) {
      if (!coder.encode(lo, lo + ps[k]->freq, scale)) return false;
      masked_hit(c, ps[k], see_ctx);
    } else {
      if (!coder.encode(h, scale, scale)) return false;
      masked_escape(c, ps, count, see_ctx, scale);
    }
  }
  return finish_symbol() >= 0;
}

}  // namespace kiv
