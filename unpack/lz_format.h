// The symbol alphabet of method-29 LZ blocks, shared by the decoder and the packer: main
// symbols, length and distance slots with their extra bits, short distances, the limits
// that follow from them, and the distance history every match updates. The slot-finding
// helpers at the end serve the packer.
#pragma once
#include <cstdint>

namespace kiv::lz29 {

constexpr int kMainSymbols = 299;  // 0..255 literals, then the commands below
constexpr int kDistanceSlots = 60;
constexpr int kLowSymbols = 17;  // low 4 bits of long distances, 16 = repeat the last one
constexpr int kLengthSlots = 28;
constexpr int kTableLengths = kMainSymbols + kDistanceSlots + kLowSymbols + kLengthSlots;
constexpr int kCodeLengthSymbols = 20;
constexpr int kMaxCodeLength = 15;

// The table header. The code-length code's own lengths come first, four bits each, where 15
// is followed by four more: 0 for the length 15 itself, else that many zero lengths less 2.
constexpr uint32_t kCodeLengthEscape = 15;
constexpr int kCodeLengthFieldBits = 4;
// The table lengths follow in code-length symbols: 0..15 add to the previous table's length
// (modulo 16); the others repeat the length before (16, 17) or write zeros (18, 19), a few
// times (3 + 3 bits) or many (11 + 7 bits).
constexpr uint32_t kRepeatFew = 16;
constexpr uint32_t kRepeatMany = 17;
constexpr uint32_t kZerosFew = 18;
constexpr uint32_t kZerosMany = 19;
constexpr int kFewBits = 3, kFewBase = 3;
constexpr int kManyBits = 7, kManyBase = 11;
constexpr int kMaxRun = kManyBase + (1 << kManyBits) - 1;  // 138

constexpr uint32_t kEndOfBlock = 256;
constexpr uint32_t kFilterRecord = 257;
constexpr uint32_t kRepeatLast = 258;
constexpr uint32_t kRepeatDistance = 259;  // 259..262: old distance 0..3
constexpr uint32_t kShortMatch = 263;      // 263..270: length 2, distance up to 256
constexpr uint32_t kMatch = 271;           // 271..298: length slot 0..27

constexpr uint32_t kWindowSize = 0x400000;
constexpr uint32_t kMaxDistance = kWindowSize;
constexpr uint32_t kLowRepeatSymbol = 16;  // the last low bits again, for this distance
constexpr uint32_t kLowRepeatCount = 16;   // and the next 15 that take low bits
// Distance slots below this one send all their extra bits in the stream; from it on the low
// four bits have a Huffman code of their own (kLowSymbols), since they are the ones that
// repeat in tables of fixed-size records.
constexpr uint32_t kFirstLowSlot = 10;
constexpr uint32_t kLowBits = 4;

// Length slots: the offset from the base length (3 for matches, 2 for repeated distances).
constexpr uint8_t kLengthBase[kLengthSlots] = {0,  1,  2,  3,  4,  5,  6,   7,   8,   10,
                                               12, 14, 16, 20, 24, 28, 32,  40,  48,  56,
                                               64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t kLengthBits[kLengthSlots] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                               2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

// Short matches: distance - 1 in one of eight ranges.
constexpr uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

struct DistanceTable {
  uint32_t base[kDistanceSlots];
  uint8_t bits[kDistanceSlots];
};
// Widths 0..18 have 4, 2 (x15), 14, 0 and 12 slots; each slot's base is the running sum, so
// the last slot ends exactly at the window size.
constexpr DistanceTable make_distance_table() {
  DistanceTable t{};
  int slot = 0;
  uint32_t base = 0;
  for (int w = 0; w <= 18; w++) {
    int n = w == 0 ? 4 : w <= 15 ? 2 : w == 16 ? 14 : w == 17 ? 0 : 12;
    for (int i = 0; i < n; i++, slot++) {
      t.base[slot] = base;
      t.bits[slot] = static_cast<uint8_t>(w);
      base += 1u << w;
    }
  }
  return t;
}
inline constexpr DistanceTable kDistance = make_distance_table();
static_assert(kDistance.base[kDistanceSlots - 1] + (1u << kDistance.bits[kDistanceSlots - 1]) == kWindowSize);
static_assert(kDistance.bits[kFirstLowSlot - 1] < kLowBits && kDistance.bits[kFirstLowSlot] >= kLowBits);
static_assert(kLowSymbols == (1 << kLowBits) + 1);

// The low four bits of distance - 1 (v) in slot s, for slots from kFirstLowSlot on.
constexpr uint32_t low_bits(uint32_t v, uint32_t s) { return (v - kDistance.base[s]) & 15; }

// What the matches so far leave for the next one: the four latest distances, newest first
// (symbols kRepeatDistance + k), and the last match (kRepeatLast). The decoder and the
// packer's parsers must change it alike after every match, or the packer would code
// distances the decoder reads differently.
struct DistanceHistory {
  uint32_t old[4] = {};
  uint32_t last_distance = 0;
  uint32_t last_length = 0;

  // A match of a new distance (long or short): it enters in front and the oldest drops out.
  void push(uint32_t distance, uint32_t length) { use(3, distance, length); }
  // Old distance k again: it moves to the front, those newer than it move back by one.
  void repeat(uint32_t k, uint32_t length) { use(k, old[k], length); }
  // kRepeatLast changes nothing.

 private:
  void use(uint32_t k, uint32_t distance, uint32_t length) {
    for (; k > 0; k--) old[k] = old[k - 1];
    old[0] = distance;
    last_distance = distance;
    last_length = length;
  }
};

// Slot of distance - 1 (0 .. kWindowSize - 1).
inline uint32_t distance_slot(uint32_t v) {
  if (v < 4) return v;
  if (v < 0x20000) {
    uint32_t hb = 31 - static_cast<uint32_t>(__builtin_clz(v));
    return 2 * hb + ((v >> (hb - 1)) & 1);
  }
  if (v < 0x100000) return 32 + (v >> 16);
  return 44 + (v >> 18);
}

// Slot of a length offset 0..255.
inline uint32_t length_slot(uint32_t x) {
  if (x < 8) return x;
  uint32_t hb = 31 - static_cast<uint32_t>(__builtin_clz(x));
  return 8 + (hb - 3) * 4 + ((x >> (hb - 2)) & 3);
}

inline uint32_t short_slot(uint32_t v) {  // v = distance - 1, 0..255
  return v < 4 ? 0 : v < 8 ? 1 : v < 16 ? 2 : v < 32 ? 3 : v < 64 ? 4 : v < 128 ? 5 : v < 192 ? 6 : 7;
}

// A long match's length is coded shorter by one from distance 0x2000 and by two from 0x40000.
constexpr uint32_t length_bonus(uint32_t distance) {
  return (distance >= 0x2000) + (distance >= 0x40000);
}

}  // namespace kiv::lz29
