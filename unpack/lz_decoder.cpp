// The method-29 decoder. The LZ inner loop keeps the window and bit positions in locals and
// goes back to the outer loop only for a refill, a flush or a block-level event, so the
// common step is a table decode, a store or a short copy.
#include "unpack/lz_decoder.h"

#include <cstring>
#include <new>

#include "platform/assertions.h"
#include "platform/error_state.h"
#include "platform/memory.h"
#include "unpack/filter_pipeline.h"
#include "unpack/ppm_block_decoder.h"

namespace kiv {
namespace {

// Fewer free bytes than this make the decoder flush before the next step.
constexpr uint32_t kFlushMargin = 260;

// Free window bytes before flushed_pos, minus one: a window may never fill completely, since a
// full one could not be told from an empty one.
inline uint32_t room(uint32_t flushed, uint32_t wpos) {
  return (flushed - wpos - 1) & LzDecoder::kWindowMask;
}

// The longest copy of an LZ step: the longest length slot with all its extra bits, plus the
// two bytes that far distances add.
constexpr uint32_t kLongestMatch = 3 + lz29::kLengthBase[lz29::kLengthSlots - 1] +
                                   (1u << lz29::kLengthBits[lz29::kLengthSlots - 1]) - 1 + 2;
static_assert(kLongestMatch == 260);
// An LZ step never writes more than the flush margin leaves free.
static_assert(kLongestMatch <= kFlushMargin);
// Bytes a wide copy may write past the end of its match (and put back afterwards).
constexpr uint32_t kCopySlack = 32;
// The most a fast step writes: a match, or a run of three literals.
constexpr uint32_t kStepOutput = kLongestMatch;
// A fast step's window position stays below this, so neither it nor a copy's slack wraps.
constexpr uint32_t kFastWindowEnd = LzDecoder::kWindowSize - kStepOutput - kCopySlack;

// The bit buffer is a machine word: 64 bits on 64-bit targets, 32 on the 32-bit module,
// where 64-bit shifts take several instructions and registers are few. A refill leaves at
// least kRefillBits bits. A main code and its length or short-distance field always fit one
// refill; on 64 bits two literal codes more fit before them, and within a match a refill comes
// only where the bits left are fewer than the next code with its extra bits needs (the
// distance code with its high bits, and its low bits when their code is plain; the
// low-distance code; the repeat-length code with its length bits), so a match right after a
// refill usually makes none. On 32 bits a refill comes before each main code, after the
// distance code and before the low-distance code.
using BitWord = uintptr_t;
constexpr uint32_t kWordBits = sizeof(BitWord) * 8;
constexpr uint32_t kRefillBits = kWordBits - 8;
constexpr uint32_t kMaxCode = lz29::kMaxCodeLength;
constexpr uint32_t kWidestShort = 6;       // extra bits of the last short-distance slot
constexpr uint32_t kWidestHigh = 18 - 4;   // high bits of the widest distance slot
constexpr uint32_t kWidestLength = 5;      // extra bits of the last length slot
static_assert(kWidestLength == lz29::kLengthBits[lz29::kLengthSlots - 1]);
constexpr bool kBudgetRefills = kWordBits == 64;
static_assert(kWidestShort == lz29::kShortBits[7]);
static_assert(kWidestHigh + 4 == lz29::kDistance.bits[lz29::kDistanceSlots - 1]);
constexpr uint32_t kExtraLiterals = (kRefillBits - kMaxCode - kWidestShort) / kMaxCode;
constexpr bool kRefillsInsideDistance = kRefillBits < kMaxCode + kWidestHigh + kMaxCode;
static_assert(kMaxCode + kWidestShort <= kRefillBits);
static_assert(kRefillsInsideDistance ? kWidestHigh <= kRefillBits && kMaxCode <= kRefillBits
                                     : kMaxCode + kWidestHigh + kMaxCode <= kRefillBits);
static_assert(kWordBits == 64 ? kExtraLiterals == 2 : kExtraLiterals == 0);
static_assert(!kBudgetRefills || (kMaxCode + kWidestHigh + lz29::kLowBits <= kRefillBits &&
                                  kMaxCode + kWidestLength <= kRefillBits));
// Input a fast step may consume, in bytes: the bound on both sides of its refills.
constexpr int32_t kStepInput =
    (kExtraLiterals * kMaxCode + kMaxCode + 5 + kMaxCode + kWidestHigh + kMaxCode + 7) / 8;
// The fast loop runs while the consumed input lies this far before the input's border.
constexpr int32_t kInputSlack = 16;
static_assert(kInputSlack >= kStepInput);
// A step's loads reach a word past what it has consumed, and all of it stays inside the input
// buffer's slack; and a step begun at the border ends before top.
static_assert(kStepInput + sizeof(BitWord) <= BitReader::kSlack);
static_assert(kStepInput <= PackedInput::kBorderMargin);

// Table entries keep in their low six bits the shift that consumes the code together with the
// extra bits that follow it, so one shift takes both and the extra bits are then read from the
// bit buffer as it was before (on 32 bits, distance entries consume their code alone: a refill
// leaves too few bits for the widest distance code with its high bits). Above them: the number
// of extra bits (kExtraShift), a base value (kBaseShift) and, in main entries, the symbol
// (kSymbolShift).
// Main entries of matches carry the base length with the 3 every match adds, those of short
// matches the base distance plus 1; repeat-length entries the base length plus 2. Distance
// entries carry the base distance plus 1 in bits 10..31 and the bits read before the low part;
// from slot 10 on (base at least kFirstLowBase) the low four bits come from their own table,
// unless that table is plain (Tables::plain_low): then the entry consumes them too.
constexpr uint32_t kExtraShift = 6;
constexpr uint32_t kBaseShift = 10;
constexpr uint32_t kSymbolShift = 18;
constexpr uint32_t kConsumeMask = HuffTable::kConsumeMask;
constexpr bool kDistanceExtraWithCode = kWordBits == 64;
static_assert(kMaxCode + kWidestHigh + (kDistanceExtraWithCode ? lz29::kLowBits : 0) < kWordBits);
constexpr uint32_t kFirstLowBase = lz29::kDistance.base[lz29::kFirstLowSlot] + 1;
struct Payloads {
  uint32_t main[lz29::kMainSymbols];
  uint32_t distance[lz29::kDistanceSlots];
  // For tables with a plain low-distance code: the slots from kFirstLowSlot on consume
  // their low four bits too (the count field still gives the high bits).
  uint32_t distance_plain_low[lz29::kDistanceSlots];
  uint32_t repeat_length[lz29::kLengthSlots];
};
constexpr Payloads make_payloads() {
  Payloads p{};
  for (uint32_t s = 0; s < static_cast<uint32_t>(lz29::kMainSymbols); s++) {
    uint32_t v = s << kSymbolShift;
    if (s >= lz29::kMatch) {
      uint32_t j = s - lz29::kMatch;
      v |= (lz29::kLengthBase[j] + 3u) << kBaseShift |
           static_cast<uint32_t>(lz29::kLengthBits[j]) * (1u << kExtraShift | 1);
    } else if (s >= lz29::kShortMatch) {
      uint32_t k = s - lz29::kShortMatch;
      v |= (lz29::kShortBase[k] + 1u) << kBaseShift |
           static_cast<uint32_t>(lz29::kShortBits[k]) * (1u << kExtraShift | 1);
    }
    p.main[s] = v;
  }
  for (uint32_t j = 0; j < static_cast<uint32_t>(lz29::kLengthSlots); j++)
    p.repeat_length[j] = j << kSymbolShift | (lz29::kLengthBase[j] + 2u) << kBaseShift |
                         static_cast<uint32_t>(lz29::kLengthBits[j]) * (1u << kExtraShift | 1);
  for (uint32_t t = 0; t < static_cast<uint32_t>(lz29::kDistanceSlots); t++) {
    uint32_t b = lz29::kDistance.bits[t];
    bool low = t >= lz29::kFirstLowSlot;  // the format's split: these take their low bits apart
    uint32_t n = low ? b - lz29::kLowBits : b;
    p.distance[t] = (lz29::kDistance.base[t] + 1) << kBaseShift | n << kExtraShift |
                    (kDistanceExtraWithCode ? n : 0);
    p.distance_plain_low[t] = p.distance[t] + (low && kDistanceExtraWithCode ? lz29::kLowBits : 0);
  }
  return p;
}
constexpr Payloads kPayloads = make_payloads();
// Main entries from these on are commands, and from the second on commands that copy.
constexpr uint32_t kFirstCommand = 256u << kSymbolShift;
constexpr uint32_t kFirstMatchCommand = lz29::kRepeatLast << kSymbolShift;
static_assert(lz29::kDistance.base[lz29::kDistanceSlots - 1] + 1 < (1u << (32 - kBaseShift)));
static_assert(lz29::kLengthBase[lz29::kLengthSlots - 1] + 3u < (1u << (kSymbolShift - kBaseShift)));
static_assert(lz29::kShortBits[7] < 16 && lz29::kDistance.bits[lz29::kDistanceSlots - 1] - 4 < 16);
static_assert(lz29::kMainSymbols <= (1 << (32 - kSymbolShift)));
static_assert((1u << kExtraShift) > kConsumeMask);

// One piece of n bytes, read whole before it is written.
template <size_t n>
inline void copy_piece(uint8_t* d, const uint8_t* s) {
  uint8_t t[n];
  std::memcpy(t, s, n);
  std::memcpy(d, t, n);
}

// lz29::length_bonus by distance / 0x2000 (both its steps fall on multiples of 0x2000), for
// distances up to the window size.
struct LengthBonus {
  uint8_t by_8k[(lz29::kMaxDistance >> 13) + 1];
};
constexpr LengthBonus make_length_bonus() {
  LengthBonus b{};
  for (uint32_t k = 0; k <= (lz29::kMaxDistance >> 13); k++)
    b.by_8k[k] = static_cast<uint8_t>(lz29::length_bonus(k << 13));
  return b;
}
constexpr LengthBonus kLengthBonus = make_length_bonus();
constexpr bool length_bonus_steps_at_8k() {  // it never falls, so its ends tell for a block
  for (uint32_t lo = 0; lo <= lz29::kMaxDistance; lo += 0x2000) {
    const uint32_t hi = lo + 0x1FFF < lz29::kMaxDistance ? lo + 0x1FFF : lz29::kMaxDistance;
    if (lz29::length_bonus(lo) != lz29::length_bonus(hi)) return false;
  }
  return true;
}
static_assert(length_bonus_steps_at_8k());

// Copies length bytes from s to d as a byte-by-byte copy would: a source shortly behind the
// destination repeats the latest bytes, one ahead of it (a distance that reaches around the
// circular window) is read before it is written. kCopySlack bytes behind both ends must lie
// inside the window: short matches are copied in whole pieces that run up to that far past
// the match, and the bytes past the destination are put back afterwards, since they are still
// history that a distance near the window size reads.
inline void copy_bytes(uint8_t* d, const uint8_t* s, uint32_t length) {
  uint8_t* const e = d + length;
  const uintptr_t behind = reinterpret_cast<uintptr_t>(d) - reinterpret_cast<uintptr_t>(s);
  if (__builtin_expect(s < d && behind >= 16, 1)) {
    // A source at least 16 bytes behind is never overtaken within one piece.
    if (__builtin_expect(length <= 32, 1)) {
      // Two pieces whatever the length, so that the one test, which waits for the length
      // (and so for the whole match decode), is rarely mispredicted: a miss there throws
      // away the steps decoded ahead of the copy. The bytes past the match are put back.
      uint8_t tail[32];
      std::memcpy(tail, e, 32);
      copy_piece<16>(d, s);
      copy_piece<16>(d + 16, s + 16);
      std::memcpy(e, tail, 32);
    } else {
      // The last piece ends with the match: the bytes it reads again were written by the
      // pieces before it (or lie before the destination) and come out as they were.
      uint8_t* const last = e - 16;
      do {
        copy_piece<16>(d, s);
        d += 16;
        s += 16;
      } while (d < last);
      copy_piece<16>(last, last - behind);
    }
  } else if (s >= d) {
    // One ahead is read piece by piece before the destination reaches it.
    uint8_t tail[16];
    std::memcpy(tail, e, 16);
    do {
      copy_piece<16>(d, s);
      d += 16;
      s += 16;
    } while (d < e);
    std::memcpy(e, tail, 16);
  } else if (behind >= 8) {
    uint64_t tail;
    std::memcpy(&tail, e, 8);
    do {
      copy_piece<8>(d, s);
      d += 8;
      s += 8;
    } while (d < e);
    std::memcpy(e, &tail, 8);
  } else {
    // A distance under 8 repeats its last `behind` bytes: eight bytes of that pattern are
    // written at steps of the largest multiple of `behind` that fits in 8.
    static constexpr uint8_t kStride[8] = {0, 8, 8, 6, 8, 5, 6, 7};
    uint64_t v;
    if (behind == 1) {
      v = *s * 0x0101010101010101ull;
    } else {
      std::memcpy(&v, s, 8);
      const uint32_t bits = static_cast<uint32_t>(behind) * 8;
      v &= (uint64_t{1} << bits) - 1;
      v |= v << bits;
      if (behind < 4) v |= v << (2 * bits);
      if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) v = __builtin_bswap64(v);
    }
    const uint32_t stride = kStride[behind];
    uint64_t tail;
    std::memcpy(&tail, e, 8);
    do {
      std::memcpy(d, &v, 8);
      d += stride;
    } while (d < e);
    std::memcpy(e, &tail, 8);
  }
}

// A match in the circular window, from position wpos; returns the position after the copy,
// not yet masked. PPM matches reach up to 16 MB back: what counts is the distance within the
// window (0: the byte about to be overwritten, i.e. a copy onto itself).
inline uint32_t window_copy(uint8_t* win, uint32_t wpos, uint32_t length, uint32_t distance) {
  uint32_t src = (wpos - distance) & LzDecoder::kWindowMask;
  if (wpos + length + kCopySlack <= LzDecoder::kWindowSize &&
      src + length + kCopySlack <= LzDecoder::kWindowSize) {
    copy_bytes(win + wpos, win + src, length);
    return wpos + length;
  }
  // Within a match of the window's end: byte by byte, each position masked.
  for (uint32_t i = 0; i < length; i++) {
    win[wpos] = win[src];
    wpos = (wpos + 1) & LzDecoder::kWindowMask;
    src = (src + 1) & LzDecoder::kWindowMask;
  }
  return wpos;
}

}  // namespace

LzDecoder::Tables::Tables()
    : main(kMainTableBits, kPayloads.main),
      distance(kDistanceTableBits, kPayloads.distance),
      low_distance(kLowTableBits),
      repeat_length(kRepeatTableBits, kPayloads.repeat_length),
      code_length(kCodeLengthTableBits) {}

LzDecoder::LzDecoder(DataPipe& data_pipe) : input(data_pipe), output(data_pipe) {
  void* block = mem_alloc(sizeof(FilterPipeline));
  if (!block) memory_error();
  own_filters_ = new (block) FilterPipeline;
  hooks.filters = own_filters_;
}

// Other hooks belong to their owners, who clean them up; they may already be gone here.
LzDecoder::~LzDecoder() {
  own_filters_->~FilterPipeline();
  mem_free(own_filters_);
  if (!window.external) mem_free(window.buffer);
  if (own_ppm_) {
    own_ppm_->~PpmBlockDecoder();
    mem_free(own_ppm_);
  }
}

void LzDecoder::attach_own_ppm() {
  void* block = mem_alloc(sizeof(PpmBlockDecoder));
  if (!block) memory_error();
  own_ppm_ = new (block) PpmBlockDecoder;
  hooks.ppm = own_ppm_;
}

void LzDecoder::set_window(uint8_t* buffer) {
  if (window.buffer && !window.external) mem_free(window.buffer);
  window.buffer = nullptr;
  if (buffer) {
    window.buffer = buffer;
    window.external = true;
  } else {
    window.buffer = static_cast<uint8_t*>(mem_alloc_zero(kWindowSize));
    if (!window.buffer) memory_error();
    window.external = false;
  }
  init_state(false);
}

void LzDecoder::decode_entry(int unpack_version, bool solid) {
  if (unpack_version != 29 && unpack_version != 36) return;
  if (!window.buffer) set_window(nullptr);
  decode29(solid);
}

void LzDecoder::init_state(bool solid) {
  if (!solid) {
    tables_.ready = false;
    tables_.history = {};
    std::memset(tables_.previous_lengths, 0, sizeof(tables_.previous_lengths));
    window.pos = window.flushed_pos = 0;
    hooks.ppm_escape = ppm_format::kDefaultEscape;
    if (hooks.filters) hooks.filters->reset_filters();
  }
  input.reset();
  output.written_size = 0;
  output.over_limit = false;
}

void LzDecoder::start_run() {
  work = {};
  own_filters_->vm_allowance = FilterVm::kBudget;
}

void LzDecoder::check_state() const {
  KIV_ASSERT(window.pos < kWindowSize && window.flushed_pos < kWindowSize);
  KIV_ASSERT(input.byte_pos >= 0 && input.bit_pos < 8);
  KIV_ASSERT(input.top >= 0 && input.top <= BitReader::kBufferSize);
  KIV_ASSERT(input.border == input.top - PackedInput::kBorderMargin || input.top == 0);
  KIV_ASSERT(output.written_size >= 0);
}

bool LzDecoder::read_tables() {
  check_state();
  if (!input.ensure(PackedInput::kTableHeaderMargin)) return false;
  input.align();
  uint32_t v = input.peek16();
  if (v & 0x8000) {
    tables_.coding = BlockCoding::kPpm;
    if (!hooks.ppm) attach_own_ppm();
    return hooks.ppm->read_block_header(*this);
  }
  tables_.coding = BlockCoding::kLz;
  tables_.last_low_distance = 0;
  tables_.low_repeat = 0;
  if (!(v & 0x4000)) std::memset(tables_.previous_lengths, 0, sizeof(tables_.previous_lengths));
  input.skip_bits(2);

  using namespace lz29;
  uint8_t code_lengths[kCodeLengthSymbols];
  for (int i = 0; i < kCodeLengthSymbols;) {
    uint32_t len = input.read_bits(kCodeLengthFieldBits);
    if (len == kCodeLengthEscape) {
      uint32_t zeros = input.read_bits(kCodeLengthFieldBits);
      if (zeros == 0) {
        code_lengths[i++] = kCodeLengthEscape;
      } else {
        for (uint32_t k = 0; k < zeros + 2 && i < kCodeLengthSymbols; k++) code_lengths[i++] = 0;
      }
    } else {
      code_lengths[i++] = static_cast<uint8_t>(len);
    }
  }
  tables_.code_length.build(code_lengths, kCodeLengthSymbols);

  uint8_t lengths[kTableSize];
  for (int i = 0; i < kTableSize;) {
    if (!input.ensure(PackedInput::kSymbolMargin)) return false;
    uint32_t n = tables_.code_length.decode(input);
    if (n < kRepeatFew) {
      lengths[i] = static_cast<uint8_t>((n + tables_.previous_lengths[i]) & 15);
      i++;
      continue;
    }
    const bool few = n == kRepeatFew || n == kZerosFew;
    uint32_t count = few ? kFewBase + input.read_bits(kFewBits) : kManyBase + input.read_bits(kManyBits);
    // A repeat before any length has nothing to repeat: it repeats a zero length.
    uint8_t value = n < kZerosFew && i > 0 ? lengths[i - 1] : 0;
    for (; count > 0 && i < kTableSize; count--) lengths[i++] = value;
  }
  tables_.ready = true;
  if (input.overrun()) return false;
  tables_.main.build(lengths, lz29::kMainSymbols);
  // Canonical codes of one length go to the symbols in order, so sixteen 4-bit codes are the
  // sixteen values as they stand. A writer codes the low bits so when they are spread evenly,
  // as they mostly are (ours, in nearly every block); such tables save the dependent lookup of
  // the low code in every far match.
  const uint8_t* low = lengths + lz29::kMainSymbols + lz29::kDistanceSlots;
  bool plain_low = kDistanceExtraWithCode && (low[lz29::kLowRepeatSymbol] & 15) == 0;
  for (uint32_t i = 0; i < lz29::kLowRepeatSymbol; i++) plain_low &= (low[i] & 15) == lz29::kLowBits;
  tables_.plain_low = plain_low;
  tables_.distance.set_payload(plain_low ? kPayloads.distance_plain_low : kPayloads.distance);
  tables_.distance.build(lengths + lz29::kMainSymbols, lz29::kDistanceSlots);
  tables_.low_distance.build(low, lz29::kLowSymbols);
  tables_.repeat_length.build(lengths + lz29::kTableLengths - lz29::kLengthSlots,
                              lz29::kLengthSlots);
  std::memcpy(tables_.previous_lengths, lengths, sizeof(tables_.previous_lengths));
  check_state();
  return true;
}

bool LzDecoder::read_end_of_block() {
  uint32_t v = input.peek16();
  bool new_tables;
  bool entry_ends;
  if (v & 0x8000) {
    input.skip_bits(1);
    new_tables = true;
    entry_ends = false;
  } else {
    input.skip_bits(2);
    new_tables = (v & 0x4000) != 0;
    entry_ends = true;
  }
  tables_.ready = !new_tables;
  if (entry_ends) return false;
  if (new_tables) return read_tables();
  return true;
}

bool LzDecoder::read_filter_lz() { return hooks.filters && hooks.filters->read_filter_lz(*this); }

bool LzDecoder::read_filter_ppm() {
  return hooks.filters && hooks.filters->read_filter_ppm(*this);
}

void LzDecoder::flush() {
  if (hooks.filters) {
    hooks.filters->flush(*this);
    return;
  }
  write_area(window.flushed_pos, window.pos);
  window.flushed_pos = window.pos;
}

void LzDecoder::write_area(uint32_t start, uint32_t end) {
  if (end >= start) {
    write_data(window.buffer + start, end - start);
  } else {
    write_data(window.buffer + start, kWindowSize - start);
    write_data(window.buffer, end);
  }
}

void LzDecoder::write_data(const uint8_t* data, uint32_t size) {
  if (output.written_size < output.dest_size) {
    int64_t n = output.dest_size - output.written_size;
    if (n > size) n = size;
    output.pipe->write_unpacked(data, static_cast<uint32_t>(n));
  }
  output.written_size += size;
}

void LzDecoder::copy_match(uint32_t length, uint32_t distance) {
  // The step began with at least kFlushMargin free bytes, which only an LZ match of the
  // longest kind (or a long PPM match) can use up; flushing first keeps such a copy from
  // filling the window and overwriting bytes that were never written out.
  if (length > room(window.flushed_pos, window.pos)) flush();
  window.pos = window_copy(window.buffer, window.pos, length, distance) & kWindowMask;
}

void LzDecoder::decode29(bool solid) {
  init_state(solid);
  if (!input.refill()) return;
  if ((!solid || !tables_.ready) && !read_tables()) return;
  for (;;) {
    window.pos &= kWindowMask;
    if (input.past_border() && !input.refill()) break;
    if (room(window.flushed_pos, window.pos) < kFlushMargin - 1) {
      flush();
      if (output.written_size > output.dest_size) return;
    }
    if (output.over_limit) return;
    bool go_on = tables_.coding == BlockCoding::kLz ? decode_lz_run() : ppm_step();
    if (!go_on) break;
  }
  if (!output.over_limit) flush();
  check_state();
}

// Runs LZ steps until the outer loop has work (refill, flush, a new block kind) or the entry
// ends; false leaves the outer loop.
//
// Bits are taken from a 64-bit buffer, most significant first, refilled with one unaligned
// 8-byte load. Two loops share the work. The fast loop runs while both limits, computed once
// when it starts, are far enough away that no step of it can reach them: the input position
// kInputSlack bytes before the input's border, and the window position kStepOutput bytes before the
// point where the outer loop would flush or the window would wrap. It then tests one bound
// per side and step, never masks a window position and never flushes. Near a limit the exact
// loop takes one step at a time with the checks the outer loop relies on, so refills and
// flushes happen at exactly the steps where a plain step-by-step decoder makes them.
//
// Every step starts at or before the input's top (the outer loop refills or stops otherwise); within
// a step the loads reach at most kStepInput + 8 bytes past that point, and the input buffer
// has BitReader::kSlack bytes behind its end, so no load leaves the allocation.
bool LzDecoder::decode_lz_run() {
  uint8_t* const win = window.buffer;
  const uint8_t* const in = input.buffer;
  uint32_t wpos = window.pos;
  const int32_t border = input.border;
  uint32_t flushed = window.flushed_pos;

  // pos: next byte to load; bitbuf holds bitsleft valid bits, left-aligned.
  int32_t pos = input.byte_pos;
  BitWord bitbuf = 0;
  uint32_t bitsleft = 0;  // always below kWordBits before a refill
  auto refill_bits = [&]() {
    BitWord v;
    std::memcpy(&v, in + pos, sizeof v);
    if constexpr (kWordBits == 64)
      v = static_cast<BitWord>(__builtin_bswap64(v));
    else
      v = static_cast<BitWord>(__builtin_bswap32(static_cast<uint32_t>(v)));
    bitbuf |= v >> bitsleft;
    pos += static_cast<int32_t>((kWordBits - 1 - bitsleft) >> 3);
    bitsleft |= kRefillBits;
  };
  refill_bits();
  bitbuf <<= input.bit_pos;
  bitsleft -= input.bit_pos;
  // The distance state lives in locals: window stores could alias the fields, which would
  // make the compiler reload them after every byte written.
  lz29::DistanceHistory h = tables_.history;
  uint32_t low_rep = tables_.low_repeat, last_low = tables_.last_low_distance;
  // New tables come only after this run returns; the 32-bit module never has plain ones.
  const bool plain_low = kDistanceExtraWithCode && tables_.plain_low;
  auto consumed_byte = [&]() { return pos - static_cast<int32_t>((bitsleft + 7) >> 3); };
  auto save = [&]() {
    int32_t bits_used = pos * 8 - static_cast<int32_t>(bitsleft);
    window.pos = wpos;
    input.byte_pos = bits_used >> 3;
    input.bit_pos = static_cast<uint32_t>(bits_used) & 7;
    tables_.history = h;
    tables_.low_repeat = low_rep, tables_.last_low_distance = last_low;
  };
  // n <= 16 bits; 0 gives 0.
  auto take = [&](uint32_t n) {
    uint32_t v = static_cast<uint32_t>((bitbuf >> (kWordBits - 1 - n)) >> 1);
    bitbuf <<= n;
    bitsleft -= n;
    return v;
  };
  // On 64 bits a match refills only when the bits left are too few for what comes next.
  auto ensure = [&](uint32_t n) __attribute__((always_inline)) {
    if (bitsleft < n) refill_bits();
  };
  // The bit buffer before the last consume: the extra bits of its entry are read from there.
  BitWord before = 0;
  auto consume = [&](uint32_t e) {
    uint32_t len = e & kConsumeMask;
    before = bitbuf;
    bitbuf <<= len;
    bitsleft -= len;
    return e;
  };
  auto next_main = [&]() { return consume(tables_.main.lookup_bits<kMainTableBits>(bitbuf)); };
  // The extra bits of entry e, consumed with its code by the last consume: the last of the
  // (e & kConsumeMask) bits it took, of which (e >> kExtraShift) & 15 are extra bits.
  auto extra = [&](uint32_t e) {
    const uint32_t n = (e >> kExtraShift) & 15;
    return static_cast<uint32_t>(before >> (kWordBits - (e & kConsumeMask))) & ((1u << n) - 1);
  };
  auto base = [&](uint32_t e) { return (e >> kBaseShift) & 0xFF; };

  // The match command of main entry e (symbols 258..298), consumed by the last consume with
  // its length or short-distance field: sets length and distance and updates the distance
  // state. False for symbol 258 before any match (nothing to copy).
  auto command = [&](uint32_t e, uint32_t& length, uint32_t& distance) __attribute__((always_inline)) {
    const uint32_t s = e >> kSymbolShift;
    if (s >= lz29::kMatch) {
      length = base(e) + extra(e);
      if constexpr (kBudgetRefills) ensure(kMaxCode + kWidestHigh + lz29::kLowBits); else refill_bits();
      uint32_t de = consume(tables_.distance.lookup_bits<kDistanceTableBits>(bitbuf));
      if constexpr (kRefillsInsideDistance) refill_bits();
      uint32_t d = de >> kBaseShift;
      if (plain_low && d >= kFirstLowBase) {
        // The high bits and the low four in one field.
        const uint32_t n = ((de >> kExtraShift) & 15) + lz29::kLowBits;
        const uint32_t v =
            static_cast<uint32_t>(before >> (kWordBits - (de & kConsumeMask))) & ((1u << n) - 1);
        d += v;
        last_low = v & 15;
        length += kLengthBonus.by_8k[d >> 13];
        h.push(d, length);
        distance = d;
        return true;
      }
      const uint32_t high = kDistanceExtraWithCode ? extra(de) : take((de >> kExtraShift) & 15);
      if (d < kFirstLowBase) {
        d += high;
      } else {
        d += high << 4;
        if (low_rep > 0) {
          low_rep--;
          d += last_low;
        } else {
          if constexpr (kRefillsInsideDistance) refill_bits();
          else if constexpr (kBudgetRefills) ensure(kMaxCode);
          uint32_t l = consume(tables_.low_distance.lookup_bits<kLowTableBits>(bitbuf)) >> 16;
          if (l == lz29::kLowRepeatSymbol) {
            low_rep = lz29::kLowRepeatCount - 1;
            d += last_low;
          } else {
            d += l;
            last_low = l;
          }
        }
      }
      length += kLengthBonus.by_8k[d >> 13];
      h.push(d, length);
      distance = d;
      return true;
    }
    if (s >= lz29::kShortMatch) {
      distance = base(e) + extra(e);
      length = 2;
      h.push(distance, length);
      return true;
    }
    if (s >= lz29::kRepeatDistance) {
      const uint32_t k = s - lz29::kRepeatDistance;
      distance = h.old[k];
      if constexpr (kBudgetRefills) ensure(kMaxCode + kWidestLength); else refill_bits();
      uint32_t re = consume(tables_.repeat_length.lookup_bits<kRepeatTableBits>(bitbuf));
      length = base(re) + extra(re);
      h.repeat(k, length);
      return true;
    }
    length = h.last_length;  // 258: the last match again
    distance = h.last_distance;
    return length != 0;
  };

  for (;;) {
    // The fast loop's limits. The outer loop flushes once fewer than kFlushMargin - 1 free
    // bytes are left after a step; a fast step starts with room for its longest output on top.
    {
      const int32_t in_end = border - kInputSlack;
      const uint32_t r = room(flushed, wpos);
      uint32_t out_end = 0;
      if (r >= kFlushMargin - 1 + kStepOutput) {
        out_end = wpos + (r - (kFlushMargin - 1) - kStepOutput) + 1;
        if (out_end > kFastWindowEnd) out_end = kFastWindowEnd;
      }
      // The load position is never behind the consumed input.
      // The main entry of the next step is looked up (not consumed) at the end of the step
      // before, ahead of the window copy, so that the copy and the next lookup overlap. The
      // refill that goes with it is the one the next step (or the exact step) would make
      // first, at the same position; an entry left over when the loop ends is dropped.
      // A refill only fills bits below the bitsleft valid ones, so with at least
      // kMainTableBits of them the lookup reads the bits before the refill and need not
      // wait for its load.
      auto peek_main = [&]() __attribute__((always_inline)) {
        if (__builtin_expect(bitsleft < kMainTableBits, 0)) {
          refill_bits();
          return tables_.main.first_level<kMainTableBits>(bitbuf);
        }
        const uint32_t e = tables_.main.first_level<kMainTableBits>(bitbuf);
        refill_bits();
        return e;
      };
      uint32_t next = peek_main();
      while (wpos < out_end && pos <= in_end) {
        uint32_t e = consume(tables_.main.resolve(next, bitbuf));
        if (e < kFirstCommand) {
          // Literal runs: kExtraLiterals more codes fit the bits of this refill.
          win[wpos++] = static_cast<uint8_t>(e >> kSymbolShift);
          uint32_t more = kExtraLiterals;
          for (; more > 0; more--) {
            e = next_main();
            if (e >= kFirstCommand) break;
            win[wpos++] = static_cast<uint8_t>(e >> kSymbolShift);
          }
          if (more == 0) {
            next = peek_main();
            continue;
          }
        }
        if (e < kFirstMatchCommand) {
          save();
          return (e >> kSymbolShift) == lz29::kEndOfBlock ? read_end_of_block() : read_filter_lz();
        }
        uint32_t length, distance;
        const bool copy = command(e, length, distance);
        next = peek_main();
        if (copy) {
          // Here a match and its slack end before the window's end, and so do those of a
          // source behind the window position.
          if (__builtin_expect(distance <= wpos, 1)) {
            copy_bytes(win + wpos, win + (wpos - distance), length);
            wpos += length;
          } else {
            wpos = window_copy(win, wpos, length, distance);
          }
        }
      }
    }

    // One exact step.
    refill_bits();
    uint32_t e = next_main();
    if (e < kFirstCommand) {
      win[wpos] = static_cast<uint8_t>(e >> kSymbolShift);
      wpos = (wpos + 1) & kWindowMask;
    } else if (e < kFirstMatchCommand) {
      save();
      return (e >> kSymbolShift) == lz29::kEndOfBlock ? read_end_of_block() : read_filter_lz();
    } else {
      uint32_t length, distance;
      if (command(e, length, distance)) {
        if (length > room(flushed, wpos)) {  // see copy_match
          save();
          flush();
          flushed = window.flushed_pos;
        }
        wpos = window_copy(win, wpos, length, distance) & kWindowMask;
      }
    }
    if (consumed_byte() > border || room(flushed, wpos) < kFlushMargin - 1) {
      save();
      return true;
    }
  }
}

bool LzDecoder::ppm_step() {
  if (!hooks.ppm) return false;
  // As many plain characters as the outer loop would let through one step at a time: it
  // flushes once fewer than kFlushMargin - 1 bytes are free, and refills at the border.
  uint32_t limit = room(window.flushed_pos, window.pos) - (kFlushMargin - 2);
  if (limit > kWindowSize - window.pos) limit = kWindowSize - window.pos;
  uint32_t stored = 0;
  int c = hooks.ppm->decode_run(*this, window.buffer + window.pos, limit, &stored);
  window.pos = (window.pos + stored) & kWindowMask;
  if (c < 0) return c == LzPpmHook::kRunPaused;
  // The escape character: the next one says what follows.
  int e = hooks.ppm->decode_char(*this);
  switch (e) {
    case ppm_format::kEscapeNewTables:
      return read_tables();
    case ppm_format::kEscapeEndOfEntry:
    case -1:
      return false;
    case ppm_format::kEscapeFilter:
      return read_filter_ppm();
    case ppm_format::kEscapeMatch: {
      uint32_t distance = 0;
      for (int i = 0; i < 3; i++) {
        int ch = hooks.ppm->decode_char(*this);
        if (ch < 0) return false;
        distance = (distance << 8) | static_cast<uint32_t>(ch);
      }
      int length = hooks.ppm->decode_char(*this);
      if (length < 0) return false;
      copy_match(static_cast<uint32_t>(length) + ppm_format::kMatchLengthBias,
                 distance + ppm_format::kMatchDistanceBias);
      return true;
    }
    case ppm_format::kEscapeRepeat: {
      int length = hooks.ppm->decode_char(*this);
      if (length < 0) return false;
      copy_match(static_cast<uint32_t>(length) + ppm_format::kRepeatLengthBias, 1);
      return true;
    }
    default:
      break;  // any other value stands for the escape character itself
  }
  window.buffer[window.pos] = static_cast<uint8_t>(c);
  window.pos = (window.pos + 1) & kWindowMask;
  return true;
}

}  // namespace kiv
