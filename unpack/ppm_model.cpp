// The PPM model's updates: the shared steps after each coded choice, the model update with
// its successor contexts, rescaling, restart, and the block header of method 29.
//
// Every rule below runs alike in the packer and the decoder, so each is part of the format:
// a count changed by one, or two states left in another order, gives another cumulative
// count for the next symbol, and from there every later symbol of every archive written
// before decodes to other bytes. The notes on each rule say what it is for; none of them
// may be "improved" on that account.
#include "unpack/ppm_model.h"

namespace kiv {
namespace {

// The starting escape probabilities of binary contexts, by the column group that the found
// count, the last hit and the symbols' high bits select (scaled down as the count grows).
constexpr uint16_t kSingleEscapeInit[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                           0x64A1, 0x5ABC, 0x6632, 0x6051};
// The escape count a binary context starts with once it gains a second symbol, by the top
// bits of its escape probability: a context that escaped often expects to go on escaping.
constexpr uint8_t kEscapeScale[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

inline void swap_states(PpmState* a, PpmState* b) {
  PpmState t;
  std::memcpy(&t, a, sizeof t);
  std::memcpy(a, b, sizeof t);
  std::memcpy(b, &t, sizeof t);
}

}  // namespace

PpmModel::PpmModel() {
  for (int n = 1; n <= 256; n++) {
    count_to_bin_column[n - 1] = n == 1 ? 0 : n == 2 ? 2 : n <= 11 ? 4 : 6;
  }
  count_to_see_row[0] = 0, count_to_see_row[1] = 1, count_to_see_row[2] = 2;
  for (int i = 3, value = 3, left = 1; i < 256; i++) {
    count_to_see_row[i] = static_cast<uint8_t>(value);
    if (--left == 0) {
      value++;
      left = value - 2;
    }
  }
  for (int i = 0; i < 256; i++) high_byte_flag[i] = i < 0x40 ? 0 : 8;
  std::memset(see, 0, sizeof see);
  std::memset(single_prob, 0, sizeof single_prob);
}

void PpmModel::stop() {
  alloc.stop_heap();
  current = longest = found = 0;
}

void PpmModel::start(int order, uint32_t heap_bytes) {
  alloc.start_heap(heap_bytes);
  restart_count = 0;
  mask_stamp = 1;
  max_order = static_cast<uint32_t>(order);
  restart();
  see_fallback.shift = 7;
}

// A fresh model: one order-0 context holding all 256 symbols with count 1 (nothing is ever
// new there, so a symbol can always be coded), and the binary and SEE tables at their
// starting estimates. Also what the model falls back to when its heap is full: both sides
// restart at the same symbol, and the model keeps learning instead of freezing.
void PpmModel::restart() {
  std::memset(mask_stamps, 0, sizeof mask_stamps);
  alloc.init_heap();
  run_length_init = -static_cast<int32_t>(max_order < 12 ? max_order : 12) - 1;
  current = longest = alloc.alloc_context();
  PpmContext* c = ctx(current);
  c->suffix = 0;
  c->state_count = 256;
  c->freq_sum = 257;
  c->states = alloc.alloc_units(128);
  found = c->states;
  order_fall = max_order;
  run_length = run_length_init;
  last_hit = 0;
  PpmState* s = st(c->states);
  for (int i = 0; i < 256; i++) {
    s[i].symbol = static_cast<uint8_t>(i);
    s[i].freq = 1;
    s[i].successor = 0;
  }
  for (int i = 0; i < 128; i++) {
    for (int k = 0; k < 8; k++) {
      uint16_t v = static_cast<uint16_t>(kBinScale - kSingleEscapeInit[k] / (i + 2));
      for (int m = 0; m < 64; m += 8) single_prob[i][k + m] = v;
    }
  }
  for (int i = 0; i < 25; i++) {
    for (int k = 0; k < 16; k++) see[i][k].init(5 * i + 10);
  }
}

uint16_t* PpmModel::binary_prob(PpmContext* c) {
  PpmState* s = c->single();
  high_bits = high_byte_flag[st(found)->symbol];
  uint32_t suffix_count = ctx(c->suffix)->state_count;
  uint32_t column = last_hit + count_to_bin_column[(suffix_count - 1) & 0xFF] + high_bits +
                    2u * high_byte_flag[s->symbol] + (run_length < 0 ? 32u : 0u);
  return &single_prob[(s->freq - 1u) & 127][column];
}

// The symbol was the first (most frequent) of its context. +4 to it and to the total is the
// model's step of learning; last_hit records whether it held more than half the total, and
// run_length counts such predicted symbols in a row: both select the binary contexts' column,
// so a model that has been right lately trusts one-symbol contexts more. Past kMaxFreq the
// context is halved (rescale), which keeps counts in a byte and lets recent text weigh more.
void PpmModel::first_hit(PpmContext* c, PpmState* p, uint32_t scale) {
  last_hit = 2u * p->freq > scale;
  run_length += last_hit;
  found = alloc.ref(p);
  p->freq = static_cast<uint8_t>(p->freq + 4);
  c->freq_sum = static_cast<uint16_t>(c->freq_sum + 4);
  if (p->freq > kMaxFreq) rescale();
}

// Found further down the list: the same +4, and one step up past a neighbour it now
// outweighs. States stay roughly sorted by count, which puts the likely symbols first in the
// search and makes "first" in first_hit mean "most frequent"; one step, not a full sort, is
// the rule, and the order is part of every later cumulative count.
void PpmModel::later_hit(PpmContext* c, PpmState* p) {
  last_hit = 0;
  found = alloc.ref(p);
  p->freq = static_cast<uint8_t>(p->freq + 4);
  c->freq_sum = static_cast<uint16_t>(c->freq_sum + 4);
  if (p[0].freq > p[-1].freq) {
    swap_states(p, p - 1);
    found = alloc.ref(p - 1);
    if (p[-1].freq > kMaxFreq) rescale();
  }
}

// Not in this context: all its symbols are masked (stamped) for the shorter contexts that
// follow, which code only what is left. Without the exclusion the shorter context would spend
// probability on symbols already known not to come.
void PpmModel::context_escape(PpmContext* c) {
  PpmState* p = states_of(c);
  last_hit = 0;
  masked_count = c->state_count;
  for (uint32_t i = 0; i < c->state_count; i++) mask_stamps[p[i].symbol] = mask_stamp;
  found = 0;
}

// A context with one symbol codes a binary decision whose probability (on the 2^14 scale)
// moves a 1/128 of the way towards "hit" each time: a moving average, fast enough for text
// whose contexts change meaning. The symbol's count is capped at 128 so it fits the byte
// that create_successors and update_contexts read it from.
void PpmModel::binary_hit(PpmState* s, uint16_t* prob) {
  uint32_t b = *prob;
  found = alloc.ref(s);
  if (s->freq < 128) s->freq++;
  *prob = static_cast<uint16_t>(b + 128 - ((b + 32) >> 7));
  last_hit = 1;
  run_length++;
}

// The same average towards "escape". escape_init remembers how likely escapes were here: when
// update_contexts gives such a context its second symbol, the new context's escape count
// starts from it instead of a constant.
void PpmModel::binary_escape(PpmState* s, uint16_t* prob) {
  uint32_t b = *prob;
  b -= (b + 32) >> 7;
  *prob = static_cast<uint16_t>(b);
  escape_init = kEscapeScale[(b >> 10) & 15];
  masked_count = 1;
  mask_stamps[s->symbol] = mask_stamp;
  last_hit = 0;
  found = 0;
}

// After an escape, the next shorter context that still has an unmasked symbol; contexts whose
// symbols are all masked have nothing to code and are passed without a decision. order_fall
// counts the steps down, for update_contexts to add the symbol to each context passed.
bool PpmModel::next_masked_context(PpmContext** c) {
  PpmContext* x = *c;
  do {
    order_fall++;
    current = x->suffix;
    if (!inside(current)) return false;
    x = ctx(current);
  } while (x->state_count == masked_count);
  if (!array_inside(x->states, x->state_count)) return false;
  *c = x;
  return true;
}

bool PpmModel::collect_unmasked(PpmContext* c, PpmState** ps, uint32_t* count, uint32_t* sum) {
  uint32_t n = c->state_count;
  uint32_t want = n - masked_count;
  if (n > 256) return false;
  PpmState* p = states_of(c);
  // Without branches: every state is written to the next free slot, which only a state
  // that is not excluded keeps.
  uint32_t k = 0, h = 0;
  for (uint32_t i = 0; i < n && k < want; i++) {
    uint32_t keep = mask_stamps[p[i].symbol] != mask_stamp;
    ps[k] = p + i;
    k += keep;
    h += p[i].freq & (0u - keep);
  }
  *count = k;
  *sum = h;
  return k == want && k > 0;
}

// The escape count of a context with masked symbols, from an adaptive table (secondary escape
// estimation) instead of the context's own total: it depends on how many symbols are left,
// whether the shorter context knows more, whether the counts are still low, and whether
// most symbols are masked, which predicts escapes far better than one context's history.
// The full order-0 context (all 256 symbols) never escapes: a fixed entry with scale 1.
SeeContext* PpmModel::see_for(PpmContext* c, uint32_t* scale) {
  uint32_t n = c->state_count;
  if (n == 256) {
    *scale = 1;
    return &see_fallback;
  }
  uint32_t d = n - masked_count;
  uint32_t suffix_count = ctx(c->suffix)->state_count;
  uint32_t column = (d < suffix_count - n) + 2u * (c->freq_sum < 11 * n) +
                    4u * (masked_count > d) + high_bits;
  SeeContext* e = &see[count_to_see_row[(d - 1) & 0xFF]][column];
  *scale = e->mean();
  return e;
}

// Found after an escape: the SEE entry learns (its precision grows with use), the symbol gets
// the usual +4, the masks end (a new stamp unmasks every symbol at once), and run_length
// starts below zero again, so the binary contexts know a miss came recently.
void PpmModel::masked_hit(PpmContext* c, PpmState* p, SeeContext* see_ctx) {
  see_ctx->update();
  found = alloc.ref(p);
  p->freq = static_cast<uint8_t>(p->freq + 4);
  c->freq_sum = static_cast<uint16_t>(c->freq_sum + 4);
  if (p->freq > kMaxFreq) rescale();
  mask_stamp++;
  run_length = run_length_init;
}

// Escaped again: the symbols just offered are masked too, and the SEE entry's sum grows by
// the scale it gave, so that the next escape in a like situation is thought likelier.
void PpmModel::masked_escape(PpmContext* c, PpmState** ps, uint32_t count, SeeContext* see_ctx,
                             uint32_t scale) {
  for (uint32_t i = 0; i < count; i++) mask_stamps[ps[i]->symbol] = mask_stamp;
  see_ctx->sum = static_cast<uint16_t>(see_ctx->sum + scale);
  masked_count = c->state_count;
}

// After each symbol: when it came from the longest context and already leads to a real
// context, the model simply moves there (nothing to learn); else the contexts are updated.
// The mask stamp wraps after 2^32 symbols with masks, when the stamps must really be cleared.
int PpmModel::finish_symbol() {
  PpmState* fs = st(found);
  int c = fs->symbol;
  if (order_fall == 0 && fs->successor > alloc.text_pos) {
    current = longest = fs->successor;
  } else {
    update_model();
    if (mask_stamp == 0) {
      mask_stamp = 1;
      std::memset(mask_stamps, 0, sizeof mask_stamps);
    }
  }
  return c;
}

// Halving a context once a count passes kMaxFreq: the found symbol first moves to the front
// and gets its +4; every count is halved (rounded up in shorter contexts, where symbols should
// survive), the list is sorted again, and symbols down to zero leave, their counts adding to
// the escape estimate. Counts stay within a byte and totals within 16 bits, and old text
// weighs half as much as new. A context left with one symbol becomes a binary one.
void PpmModel::rescale() {
  PpmContext* c = ctx(current);
  PpmState* p = states_of(c);
  uint32_t n = c->state_count;
  for (PpmState* s = st(found); s != p; s--) swap_states(s, s - 1);
  p[0].freq = static_cast<uint8_t>(p[0].freq + 4);
  c->freq_sum = static_cast<uint16_t>(c->freq_sum + 4);
  uint32_t esc = c->freq_sum - p[0].freq;
  uint32_t a = order_fall != 0;
  p[0].freq = static_cast<uint8_t>((p[0].freq + a) >> 1);
  uint32_t sum = p[0].freq;
  for (uint32_t k = 1; k < n; k++) {
    esc -= p[k].freq;
    p[k].freq = static_cast<uint8_t>((p[k].freq + a) >> 1);
    sum += p[k].freq;
    if (p[k].freq > p[k - 1].freq) {
      PpmState t;
      std::memcpy(&t, p + k, sizeof t);
      uint32_t j = k;
      do {
        std::memcpy(p + j, p + j - 1, sizeof t);
      } while (--j != 0 && t.freq > p[j - 1].freq);
      std::memcpy(p + j, &t, sizeof t);
    }
  }
  if (p[n - 1].freq == 0) {
    uint32_t z = 0;
    while (z < n && p[n - 1 - z].freq == 0) z++;
    esc += z;
    uint32_t old_n = n;
    n -= z;
    c->state_count = static_cast<uint16_t>(n);
    if (n == 1) {
      PpmState t;
      std::memcpy(&t, p, sizeof t);
      do {
        t.freq = static_cast<uint8_t>(t.freq - (t.freq >> 1));
        esc >>= 1;
      } while (esc > 1);
      alloc.free_units(c->states, (old_n + 1) >> 1);
      std::memcpy(c->single(), &t, sizeof t);
      found = alloc.ref(c->single());
      return;
    }
    uint32_t n0 = (old_n + 1) >> 1, n1 = (n + 1) >> 1;
    if (n0 != n1) c->states = alloc.shrink_units(c->states, n0, n1);
  }
  c->freq_sum = static_cast<uint16_t>(sum + esc - (esc >> 1));
  found = c->states;
}

// The contexts one order longer than those that just saw the symbol, made only now that the
// text after the symbol has been seen a second time (until then a successor points into the
// raw text, which costs no context memory). Each new context starts with the one symbol that
// followed, its count estimated from that symbol's share in the shorter context: a fresh
// context predicts as well as its parent did, rather than from a flat 1.
uint32_t PpmModel::create_successors(bool skip, PpmState* p1) {
  PpmContext* pc = ctx(current);
  const uint32_t up = st(found)->successor;
  const uint8_t symbol = st(found)->symbol;
  PpmState* list[kMaxOrder];
  uint32_t listed = 0;
  if (!skip) list[listed++] = st(found);
  if (pc->suffix) {
    PpmState* p = p1;
    bool first = p1 != nullptr;
    for (;;) {
      pc = ctx(pc->suffix);
      if (!first) {
        if (pc->state_count != 1) {
          if (!array_inside(pc->states, pc->state_count)) return 0;
          p = states_of(pc);
          uint32_t k = 0;
          while (k < pc->state_count && p[k].symbol != symbol) k++;
          if (k == pc->state_count) return 0;
          p += k;
        } else {
          p = pc->single();
        }
      }
      first = false;
      if (p->successor != up) {
        pc = ctx(p->successor);
        break;
      }
      if (listed == kMaxOrder) return 0;
      list[listed++] = p;
      if (!pc->suffix) break;
    }
  }
  if (listed == 0) return alloc.ref(pc);

  PpmState u;
  u.symbol = *alloc.ptr(up);
  u.successor = up + 1;
  // A successor that is no context (which a sound model never meets here) ends the update
  // as if memory had run out, before anything is read through it.
  if (!inside(alloc.ref(pc))) return 0;
  if (pc->state_count != 1) {
    if (!array_inside(pc->states, pc->state_count)) return 0;
    PpmState* q = states_of(pc);
    uint32_t k = 0;
    while (k < pc->state_count && q[k].symbol != u.symbol) k++;
    if (k == pc->state_count) return 0;
    uint32_t cf = q[k].freq - 1u;
    uint32_t s0 = pc->freq_sum - pc->state_count - cf;
    uint32_t s = s0 ? s0 : 1;
    u.freq = static_cast<uint8_t>(1 + (2 * cf <= s0 ? (5 * cf > s0) : (2 * cf + 3 * s0 - 1) / (2 * s)));
  } else {
    u.freq = pc->single()->freq;
  }
  uint32_t r = alloc.ref(pc);
  do {
    uint32_t nc = alloc.alloc_context();
    if (!nc) return 0;
    PpmContext* x = ctx(nc);
    x->state_count = 1;
    std::memcpy(x->single(), &u, sizeof u);
    x->suffix = r;
    list[--listed]->successor = nc;
    r = nc;
  } while (listed != 0);
  return r;
}

// A full heap ends the update: the model restarts (see restart), on both sides at once.
void PpmModel::update_model() {
  if (!update_contexts()) {
    restart_count++;
    restart();
    mask_stamp = 0;
  }
}

// The update after a symbol that needed escapes or led nowhere yet:
// - the next shorter context also counts the symbol (+2, or +1 in a binary context, while
//   small), so shorter contexts keep learning though they were not asked;
// - with no escape (order_fall 0), only the successor contexts are made;
// - else the symbol is appended to the raw text, and every context passed on the way down
//   gains the symbol, with a count estimated from its weight in the context that coded it
//   against that context's total, and a total grown for the escapes such a context will see.
bool PpmModel::update_contexts() {
  PpmState fs;
  std::memcpy(&fs, st(found), sizeof fs);
  const uint8_t sym = fs.symbol;
  PpmState* p = nullptr;
  PpmContext* cur = ctx(current);
  // Most updates end in the found symbol's successor context, or read the text it points to:
  // its first touch is a likely cache miss that can overlap with the work below.
  prefetch(fs.successor);
  // The shorter context's count, only while the found count is small: once the longer
  // context predicts the symbol well, the shorter one need not hear of it.
  if (fs.freq < kMaxFreq / 4 && cur->suffix) {
    PpmContext* s = ctx(cur->suffix);
    if (s->state_count != 1) {
      if (array_inside(s->states, s->state_count)) {
        PpmState* q = states_of(s);
        uint32_t k = 0;
        while (k < s->state_count && q[k].symbol != sym) k++;
        if (k < s->state_count) {
          p = q + k;
          if (k != 0 && p[0].freq >= p[-1].freq) {
            swap_states(p, p - 1);
            p--;
          }
          if (p->freq < kMaxFreq - 9) {
            p->freq = static_cast<uint8_t>(p->freq + 2);
            s->freq_sum = static_cast<uint16_t>(s->freq_sum + 2);
          }
        }
      }
    } else {
      p = s->single();
      if (p->freq < 32) p->freq++;
    }
  }

  if (order_fall == 0) {
    uint32_t r = create_successors(true, p);
    if (!r) return false;
    current = longest = r;
    st(found)->successor = r;
    return true;
  }

  *alloc.ptr(alloc.text_pos) = sym;
  alloc.text_pos++;
  uint32_t succ = alloc.text_pos;
  if (alloc.text_pos >= alloc.text_limit) return false;
  if (fs.successor) {
    if (fs.successor <= alloc.text_pos) {
      fs.successor = create_successors(false, p);
      if (!fs.successor) return false;
    }
    if (--order_fall == 0) {
      succ = fs.successor;
      if (longest != current) alloc.text_pos--;
    }
  } else {
    st(found)->successor = succ;
    fs.successor = current;
  }

  uint32_t ns = cur->state_count;
  uint32_t s0 = cur->freq_sum - ns - (fs.freq - 1u);
  for (uint32_t r = longest; r != current; r = ctx(r)->suffix) {
    if (!inside(r)) return false;
    PpmContext* pc = ctx(r);
    uint32_t k = pc->state_count;
    if (k != 1) {
      if ((k & 1) == 0) {
        uint32_t a = alloc.expand_units(pc->states, k >> 1);
        if (!a) return false;
        pc->states = a;
      }
      // A context with far fewer symbols than the one that coded will likely escape more.
      pc->freq_sum = static_cast<uint16_t>(pc->freq_sum + (2 * k < ns) +
                                           2 * ((4 * k <= ns) & (pc->freq_sum <= 8 * k)));
    } else {
      uint32_t a = alloc.alloc_units(1);
      if (!a) return false;
      PpmState* s = st(a);
      std::memcpy(s, pc->single(), sizeof *s);
      pc->states = a;
      // A binary context's count meant little on the 2-symbol scale: doubled, capped.
      s->freq = static_cast<uint8_t>(s->freq < kMaxFreq / 4 - 1 ? s->freq * 2 : kMaxFreq - 4);
      pc->freq_sum = static_cast<uint16_t>(s->freq + escape_init + (ns > 3));
    }
    // The new symbol's count: its share where it was found (fs.freq of s0 + its count),
    // carried over to this context's total; a small share gives 1..3 and a total of +3, a
    // large one 4..7 and the total grown by as much.
    uint32_t cf = 2u * fs.freq * (pc->freq_sum + 6u);
    uint32_t sf = s0 + pc->freq_sum;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      pc->freq_sum = static_cast<uint16_t>(pc->freq_sum + 3);
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      pc->freq_sum = static_cast<uint16_t>(pc->freq_sum + cf);
    }
    PpmState* added = st(pc->states) + k;
    added->symbol = sym;
    added->freq = static_cast<uint8_t>(cf);
    added->successor = succ;
    pc->state_count = static_cast<uint16_t>(k + 1);
  }
  current = longest = fs.successor;
  return true;
}

}  // namespace kiv
