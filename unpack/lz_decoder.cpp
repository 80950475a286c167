// The method-29 decoder. The LZ inner loop keeps the window and bit positions in locals and
// goes back to the outer loop only for a refill, a flush or a block-level event, so the
// common step is a table decode, a store or a short copy.
#include "unpack/lz_decoder.h"

#include <cstring>
#include <new>

#include "platform/error_state.h"
#include "platform/memory.h"
#include "unpack/filter_pipeline.h"
#include "unpack/ppm_model.h"

namespace kiv {
namespace {

using lz29::kDistance;
using lz29::kLengthBase;
using lz29::kLengthBits;
using lz29::kShortBase;
using lz29::kShortBits;

// Both ends of a copy below this limit need no masking: the longest copy (a PPM match of 287)
// plus a word of slack stays inside the window.
constexpr uint32_t kUnmaskedLimit = LzDecoder::kWindowSize - 320;
// Fewer free bytes than this make the decoder flush before the next step.
constexpr uint32_t kFlushMargin = 260;

// Free window bytes before flushed_pos, minus one: a window may never fill completely, since a
// full one could not be told from an empty one.
inline uint32_t room(uint32_t flushed, uint32_t wpos) {
  return (flushed - wpos - 1) & LzDecoder::kWindowMask;
}

// Copies length bytes from distance back, byte by byte in effect, so overlapping copies repeat
// the latest bytes. The caller has made sure the window has room for length bytes.
inline uint32_t window_copy(uint8_t* win, uint32_t wpos, uint32_t length, uint32_t distance) {
  // PPM matches reach up to 16 MB back; what counts is the distance within the window
  // (0: the byte about to be overwritten, i.e. a copy onto itself).
  distance &= LzDecoder::kWindowMask;
  uint32_t src = (wpos - distance) & LzDecoder::kWindowMask;
  if (wpos < kUnmaskedLimit && src < kUnmaskedLimit) {
    uint8_t* d = win + wpos;
    const uint8_t* s = win + src;
    if (distance >= 8 || distance == 0) {
      // Eight bytes at a time reproduces the byte-wise result: a source before the
      // destination is at least a word behind, and one after it (distance beyond the start
      // of the window) is read before it is written.
      uint32_t i = 0;
      for (; i + 8 <= length; i += 8) {
        uint64_t t;
        std::memcpy(&t, s + i, 8);
        std::memcpy(d + i, &t, 8);
      }
      for (; i < length; i++) d[i] = s[i];
    } else if (distance == 1) {
      std::memset(d, d[-1], length);
    } else {
      for (uint32_t i = 0; i < length; i++) d[i] = s[i];
    }
    return wpos + length;
  }
  for (uint32_t i = 0; i < length; i++) {
    win[wpos] = win[src];
    wpos = (wpos + 1) & LzDecoder::kWindowMask;
    src = (src + 1) & LzDecoder::kWindowMask;
  }
  return wpos;
}

}  // namespace

LzDecoder::LzDecoder(DataPipe& data_pipe) : pipe(&data_pipe) {
  void* block = mem_alloc(sizeof(FilterPipeline));
  if (!block) memory_error();
  own_filters = new (block) FilterPipeline;
  filter_hook = own_filters;
}

// Other hooks belong to their owners, who clean them up; they may already be gone here.
LzDecoder::~LzDecoder() {
  own_filters->~FilterPipeline();
  mem_free(own_filters);
  if (!external_window) mem_free(window);
  if (own_ppm) {
    own_ppm->~PpmModel();
    mem_free(own_ppm);
  }
}

void LzDecoder::attach_own_ppm() {
  void* block = mem_alloc(sizeof(PpmModel));
  if (!block) memory_error();
  own_ppm = new (block) PpmModel;
  ppm_hook = own_ppm;
}

void LzDecoder::set_window(uint8_t* buffer) {
  if (window && !external_window) mem_free(window);
  window = nullptr;
  if (buffer) {
    window = buffer;
    external_window = true;
  } else {
    window = static_cast<uint8_t*>(mem_alloc_zero(kWindowSize));
    if (!window) memory_error();
    external_window = false;
  }
  init_state(false);
}

void LzDecoder::decode_entry(int unpack_version, bool solid) {
  if (unpack_version != 29 && unpack_version != 36) return;
  if (!window) set_window(nullptr);
  decode29(solid);
}

void LzDecoder::init_state(bool solid) {
  if (!solid) {
    tables_ready = false;
    std::memset(old_distances, 0, sizeof(old_distances));
    last_distance = last_length = 0;
    std::memset(previous_lengths, 0, sizeof(previous_lengths));
    window_pos = flushed_pos = 0;
    ppm_escape = 2;
    if (filter_hook) filter_hook->reset_filters();
  }
  input.byte_pos = 0;
  input.bit_pos = 0;
  read_top = read_border = 0;
  written_size = 0;
}

bool LzDecoder::refill() {
  int32_t left = read_top - input.byte_pos;
  if (left < 0) return false;
  if (input.byte_pos > BitReader::kBufferSize / 2) {
    if (left > 0) std::memmove(input.buffer, input.buffer + input.byte_pos, left);
    input.byte_pos = 0;
    read_top = left;
  }
  int32_t n = pipe->read_packed(input.buffer + read_top,
                                static_cast<uint32_t>(BitReader::kBufferSize - read_top) & ~15u);
  if (n > 0) read_top += n;
  read_border = read_top - 30;
  return n != -1;
}

bool LzDecoder::read_tables() {
  if (input.byte_pos > read_top - 25 && !refill()) return false;
  input.align();
  uint32_t v = input.peek16();
  if (v & 0x8000) {
    block_coding = 1;
    if (!ppm_hook) attach_own_ppm();
    return ppm_hook->read_block_header(*this);
  }
  block_coding = 0;
  last_low_distance = 0;
  low_repeat = 0;
  if (!(v & 0x4000)) std::memset(previous_lengths, 0, sizeof(previous_lengths));
  input.skip_bits(2);

  uint8_t code_lengths[20];
  for (int i = 0; i < 20;) {
    uint32_t len = input.read_bits(4);
    if (len == 15) {
      uint32_t zeros = input.read_bits(4);
      if (zeros == 0) {
        code_lengths[i++] = 15;
      } else {
        for (uint32_t k = 0; k < zeros + 2 && i < 20; k++) code_lengths[i++] = 0;
      }
    } else {
      code_lengths[i++] = static_cast<uint8_t>(len);
    }
  }
  code_length_table.build(code_lengths, 20);

  uint8_t lengths[kTableSize];
  for (int i = 0; i < kTableSize;) {
    if (input.byte_pos > read_top - 5 && !refill()) return false;
    uint32_t n = code_length_table.decode(input);
    if (n < 16) {
      lengths[i] = static_cast<uint8_t>((n + previous_lengths[i]) & 15);
      i++;
    } else if (n < 18) {
      uint32_t count = n == 16 ? 3 + input.read_bits(3) : 11 + input.read_bits(7);
      // A repeat before any length has nothing to repeat: it repeats a zero length.
      uint8_t prev = i > 0 ? lengths[i - 1] : 0;
      for (; count > 0 && i < kTableSize; count--) lengths[i++] = prev;
    } else {
      uint32_t count = n == 18 ? 3 + input.read_bits(3) : 11 + input.read_bits(7);
      for (; count > 0 && i < kTableSize; count--) lengths[i++] = 0;
    }
  }
  tables_ready = true;
  if (input.byte_pos > read_top) return false;
  main_table.build(lengths, lz29::kMainSymbols);
  distance_table.build(lengths + lz29::kMainSymbols, lz29::kDistanceSlots);
  low_distance_table.build(lengths + lz29::kMainSymbols + lz29::kDistanceSlots, lz29::kLowSymbols);
  repeat_length_table.build(lengths + lz29::kTableLengths - lz29::kLengthSlots, lz29::kLengthSlots);
  std::memcpy(previous_lengths, lengths, sizeof(previous_lengths));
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
  tables_ready = !new_tables;
  if (entry_ends) return false;
  if (new_tables) return read_tables();
  return true;
}

bool LzDecoder::read_filter_lz() { return filter_hook && filter_hook->read_filter_lz(*this); }

bool LzDecoder::read_filter_ppm() { return filter_hook && filter_hook->read_filter_ppm(*this); }

void LzDecoder::flush() {
  if (filter_hook) {
    filter_hook->flush(*this);
    return;
  }
  write_area(flushed_pos, window_pos);
  flushed_pos = window_pos;
}

void LzDecoder::write_area(uint32_t start, uint32_t end) {
  if (end >= start) {
    write_data(window + start, end - start);
  } else {
    write_data(window + start, kWindowSize - start);
    write_data(window, end);
  }
}

void LzDecoder::write_data(const uint8_t* data, uint32_t size) {
  if (written_size < dest_size) {
    int64_t n = dest_size - written_size;
    if (n > size) n = size;
    pipe->write_unpacked(data, static_cast<uint32_t>(n));
  }
  written_size += size;
}

void LzDecoder::copy_match(uint32_t length, uint32_t distance) {
  // The step began with at least kFlushMargin free bytes, which only an LZ match of the
  // longest kind (or a long PPM match) can use up; flushing first keeps such a copy from
  // filling the window and overwriting bytes that were never written out.
  if (length > room(flushed_pos, window_pos)) flush();
  window_pos = window_copy(window, window_pos, length, distance) & kWindowMask;
}

void LzDecoder::decode29(bool solid) {
  init_state(solid);
  if (!refill()) return;
  if ((!solid || !tables_ready) && !read_tables()) return;
  for (;;) {
    window_pos &= kWindowMask;
    if (input.byte_pos > read_border && !refill()) break;
    if (room(flushed_pos, window_pos) < kFlushMargin - 1) {
      flush();
      if (written_size > dest_size) return;
    }
    bool go_on = block_coding == 0 ? decode_lz_run() : ppm_step();
    if (!go_on) break;
  }
  flush();
}

// Runs LZ steps until the outer loop has work (refill, flush, a new block kind) or the entry
// ends; false leaves the outer loop.
//
// Bits are taken from a 64-bit buffer, most significant first, refilled with one unaligned
// 8-byte load. Every step starts at or before read_top (the outer loop refills or stops
// otherwise); within a step the loads reach at most 23 bytes past that point, and the input
// buffer has BitReader::kSlack bytes behind its end, so no load leaves the allocation.
bool LzDecoder::decode_lz_run() {
  uint8_t* const win = window;
  const uint8_t* const in = input.buffer;
  uint32_t wpos = window_pos;
  const int32_t border = read_border;
  uint32_t flushed = flushed_pos;

  // pos: next byte to load; bitbuf holds bitsleft valid bits, left-aligned.
  int32_t pos = input.byte_pos;
  uint64_t bitbuf = 0;
  uint32_t bitsleft = 0;  // always below 64 before a refill
  auto refill_bits = [&]() {
    uint64_t v;
    std::memcpy(&v, in + pos, 8);
    bitbuf |= __builtin_bswap64(v) >> bitsleft;
    pos += static_cast<int32_t>((63 - bitsleft) >> 3);
    bitsleft |= 56;
  };
  refill_bits();
  bitbuf <<= input.bit_pos;
  bitsleft -= input.bit_pos;
  // The distance state lives in locals: window stores could alias the fields, which would
  // make the compiler reload them after every byte written.
  uint32_t od0 = old_distances[0], od1 = old_distances[1], od2 = old_distances[2],
           od3 = old_distances[3];
  uint32_t last_dist = last_distance, last_len = last_length;
  uint32_t low_rep = low_repeat, last_low = last_low_distance;
  auto consumed_byte = [&]() { return pos - static_cast<int32_t>((bitsleft + 7) >> 3); };
  auto save = [&]() {
    int32_t bits_used = pos * 8 - static_cast<int32_t>(bitsleft);
    window_pos = wpos;
    input.byte_pos = bits_used >> 3;
    input.bit_pos = static_cast<uint32_t>(bits_used) & 7;
    old_distances[0] = od0, old_distances[1] = od1, old_distances[2] = od2, old_distances[3] = od3;
    last_distance = last_dist, last_length = last_len;
    low_repeat = low_rep, last_low_distance = last_low;
  };
  auto take = [&](uint32_t n) {  // n <= 16
    uint32_t v = static_cast<uint32_t>(bitbuf >> 32) >> (32 - n);
    bitbuf <<= n;
    bitsleft -= n;
    return v;
  };
  auto decode = [&](const HuffTable& t) {
    uint32_t len;
    uint32_t sym = t.decode_peek(static_cast<uint32_t>(bitbuf >> 48), &len);
    bitbuf <<= len;
    bitsleft -= len;
    return sym;
  };
  auto copy = [&](uint32_t length, uint32_t distance) {
    uint32_t r = room(flushed, wpos);
    if (length > r) {  // see copy_match
      save();
      flush();
      flushed = flushed_pos;
      r = room(flushed, wpos);
    }
    uint32_t src = (wpos - distance) & kWindowMask;
    if (distance >= 16 && length + 16 <= r && wpos < kUnmaskedLimit && src < kUnmaskedLimit) {
      // 16-byte pieces, running up to 15 bytes past the match; a source at least 16 bytes
      // behind is never overtaken within one piece. The bytes past the match are written back
      // afterwards: they are still history that a distance near the window size reads.
      uint8_t* d = win + wpos;
      const uint8_t* s = win + src;
      uint8_t* const e = d + length;
      uint8_t tail[16];
      std::memcpy(tail, e, 16);
      do {
        uint8_t t[16];
        std::memcpy(t, s, 16);
        std::memcpy(d, t, 16);
        d += 16;
        s += 16;
      } while (d < e);
      std::memcpy(e, tail, 16);
      wpos = (wpos + length) & kWindowMask;
    } else if (distance >= 8 && length + 8 <= r && wpos < kUnmaskedLimit &&
               src < kUnmaskedLimit) {
      // Whole words, running up to 7 bytes past the match, which are written back as above.
      uint8_t* d = win + wpos;
      const uint8_t* s = win + src;
      uint8_t* const e = d + length;
      uint64_t tail;
      std::memcpy(&tail, e, 8);
      do {
        uint64_t t;
        std::memcpy(&t, s, 8);
        std::memcpy(d, &t, 8);
        d += 8;
        s += 8;
      } while (d < e);
      std::memcpy(e, &tail, 8);
      wpos = (wpos + length) & kWindowMask;
    } else {
      wpos = window_copy(win, wpos, length, distance) & kWindowMask;
    }
  };

  // Up to three symbols per refill while the last check showed that two more literals could
  // not have tripped it: 56 fresh bits cover two 15-bit literal codes and still leave 11 for a
  // third code plus a length or short-distance field (the repeat path refills for its second
  // code). The exits thus happen at exactly the steps they would without batching.
  bool batch = false;
  for (;;) {
    refill_bits();
    uint32_t s = decode(main_table);
    if (s < 256) {
      win[wpos] = static_cast<uint8_t>(s);
      wpos = (wpos + 1) & kWindowMask;
      if (batch) {
        s = decode(main_table);
        if (s < 256) {
          win[wpos] = static_cast<uint8_t>(s);
          wpos = (wpos + 1) & kWindowMask;
          s = decode(main_table);
          if (s < 256) {
            win[wpos] = static_cast<uint8_t>(s);
            wpos = (wpos + 1) & kWindowMask;
            goto checks;
          }
        }
      } else {
        goto checks;
      }
    }
    if (s >= lz29::kMatch) {
      uint32_t j = s - lz29::kMatch;
      uint32_t length = kLengthBase[j] + 3u;
      if (kLengthBits[j]) length += take(kLengthBits[j]);
      refill_bits();
      uint32_t t = decode(distance_table);
      uint32_t d = kDistance.base[t] + 1;
      uint32_t b = kDistance.bits[t];
      if (t <= 9) {
        if (b) d += take(b);
      } else {
        if (b > 4) d += take(b - 4) << 4;
        if (low_rep > 0) {
          low_rep--;
          d += last_low;
        } else {
          refill_bits();
          uint32_t l = decode(low_distance_table);
          if (l == lz29::kLowRepeatCount) {
            low_rep = lz29::kLowRepeatCount - 1;
            d += last_low;
          } else {
            d += l;
            last_low = l;
          }
        }
      }
      length += lz29::length_bonus(d);
      od3 = od2, od2 = od1, od1 = od0, od0 = d;
      last_dist = d;
      last_len = length;
      copy(length, d);
    } else if (s >= lz29::kShortMatch) {
      uint32_t k = s - lz29::kShortMatch;
      uint32_t d = kShortBase[k] + 1u + take(kShortBits[k]);
      od3 = od2, od2 = od1, od1 = od0, od0 = d;
      last_dist = d;
      last_len = 2;
      copy(2, d);
    } else if (s >= lz29::kRepeatDistance) {
      uint32_t d;
      switch (s - lz29::kRepeatDistance) {
        case 0: d = od0; break;
        case 1: d = od1, od1 = od0; break;
        case 2: d = od2, od2 = od1, od1 = od0; break;
        default: d = od3, od3 = od2, od2 = od1, od1 = od0; break;
      }
      od0 = d;
      refill_bits();
      uint32_t j = decode(repeat_length_table);
      uint32_t length = kLengthBase[j] + 2u;
      if (kLengthBits[j]) length += take(kLengthBits[j]);
      last_dist = d;
      last_len = length;
      copy(length, d);
    } else if (s == lz29::kRepeatLast) {
      if (last_len != 0) copy(last_len, last_dist);
    } else {
      save();
      // The outer loop reloads everything after a block-level event.
      return s == lz29::kEndOfBlock ? read_end_of_block() : read_filter_lz();
    }
  checks:
    int32_t used = consumed_byte();
    uint32_t r = room(flushed, wpos);
    if (used > border || r < kFlushMargin - 1) {
      save();
      return true;
    }
    batch = used <= border - 4 && r >= kFlushMargin + 1;
  }
}

bool LzDecoder::ppm_step() {
  if (!ppm_hook) return false;
  // As many plain characters as the outer loop would let through one step at a time: it
  // flushes once fewer than kFlushMargin - 1 bytes are free, and refills at read_border.
  uint32_t limit = room(flushed_pos, window_pos) - (kFlushMargin - 2);
  if (limit > kWindowSize - window_pos) limit = kWindowSize - window_pos;
  uint32_t stored = 0;
  int c = ppm_hook->decode_run(*this, window + window_pos, limit, &stored);
  window_pos = (window_pos + stored) & kWindowMask;
  if (c < 0) return c == LzPpmHook::kRunPaused;
  // The escape character: the next one says what follows.
  int e = ppm_hook->decode_char(*this);
  switch (e) {
    case 0:
      return read_tables();
    case 2:
    case -1:
      return false;
    case 3:
      return read_filter_ppm();
    case 4: {
      uint32_t distance = 0;
      for (int i = 0; i < 3; i++) {
        int ch = ppm_hook->decode_char(*this);
        if (ch < 0) return false;
        distance = (distance << 8) | static_cast<uint32_t>(ch);
      }
      int length = ppm_hook->decode_char(*this);
      if (length < 0) return false;
      copy_match(static_cast<uint32_t>(length) + 32, distance + 2);
      return true;
    }
    case 5: {
      int length = ppm_hook->decode_char(*this);
      if (length < 0) return false;
      copy_match(static_cast<uint32_t>(length) + 4, 1);
      return true;
    }
    default:
      break;  // any other value stands for the escape character itself
  }
  window[window_pos] = static_cast<uint8_t>(c);
  window_pos = (window_pos + 1) & kWindowMask;
  return true;
}

}  // namespace kiv
