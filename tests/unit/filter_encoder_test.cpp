// The packer's filters: the programs it writes (length, CRC-32 and checksum byte that a
// decoder recognises), the filter records, and each forward transform against the routine
// it must invert, written out here once more from the routines' descriptions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypt/crc32.h"
#include "pack/bit_packer.h"
#include "pack/filter_choice.h"
#include "pack/filter_programs.h"
#include "pack/filter_records.h"
#include "pack/filter_transforms.h"
#include "unpack/bit_reader.h"
#include "support/archive_test_util.h"

namespace kiv {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- the decoder's routines, as the format describes them (M = block, O = output)

int32_t get32(const uint8_t* p) {
  // Builds a little-endian 32-bit value; p[3] goes through uint32_t before the shift by 24, so a
  // top byte of 0x80 or more cannot overflow a signed int.
  return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Undoes the call filter in place. After each E8 (or E9 when jumps is set), offset is the address
// field's position plus r6. Negative addresses get 0x1000000 added when address plus offset is not
// negative. Addresses in 0..0xFFFFFF get offset subtracted. Any other address stays as it is. For
// example, {E8, FF FF FF FF} with r6 = 0 has offset 1 and a = -1, and a + offset = 0, so the
// stored address becomes 0x00FFFFFF.
void x86_inverse(Bytes& m, uint32_t r6, bool jumps) {
  uint32_t n = static_cast<uint32_t>(m.size());
  // Blocks of 0x3C000 bytes or more are returned untouched, the same limit the forward transform
  // keeps.
  if (n >= 0x3C000) return;
  uint32_t i = 0;
  // The opcode needs four address bytes after it inside the block, so none of the last four bytes
  // is ever read as an opcode.
  while (i + 4 < n) {
    uint8_t b = m[i++];
    if (b == 0xE8 || (jumps && b == 0xE9)) {
      int32_t offset = static_cast<int32_t>(i + r6);
      int32_t a = get32(&m[i]);
      int32_t store = a;
      bool write = false;
      if (a < 0) {
        if (static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(offset)) >= 0)
          store = static_cast<int32_t>(static_cast<uint32_t>(a) + 0x1000000), write = true;
      } else if (a < 0x1000000) {
        store = static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(offset));
        write = true;
      }
      if (write)
        for (int k = 0; k < 4; k++) m[i + k] = static_cast<uint8_t>(static_cast<uint32_t>(store) >> (8 * k));
      // Skips the address just handled, so its bytes are never taken as another opcode, whether or
      // not it was rewritten.
      i += 4;
    }
  }
}

// The filtered data holds each of the k channels one after another, and channel j goes back to
// positions j, j+k, and so on. Each output is the previous output of that channel minus the next
// input, with the previous output starting at 0. For example, input 1, 1, 1 with k = 1 gives FF,
// FE, FD.
Bytes delta_inverse(const Bytes& m, uint32_t k) {
  uint32_t n = static_cast<uint32_t>(m.size());
  Bytes o(n);
  uint32_t s = 0;
  for (uint32_t j = 0; j < k; j++) {
    uint8_t p = 0;
    for (uint32_t d = j; d < n; d += k) {
      p = static_cast<uint8_t>(p - m[s++]);
      o[d] = p;
    }
  }
  return o;
}

// Rebuilds three interleaved channels whose bytes are read channel by channel. r0 is the row width
// in bytes. Where u = i - (r0 - 3) is at least 3, the predictor picks whichever of left (p), o[u]
// and o[u-3] is closest to left + o[u] - o[u-3]. Ties go to left first, then o[u]. For example,
// with r0 = 15 and i = 20, it compares o[8] and o[5].
Bytes rgb_inverse(const Bytes& m, uint32_t r0, uint32_t r1) {
  int n = static_cast<int>(m.size());
  Bytes o(n);
  int s = 0;
  for (int j = 0; j < 3; j++) {
    int p = 0;
    for (int i = j; i < n; i += 3) {
      int u = i - (static_cast<int>(r0) - 3);
      int pred = p;
      if (u >= 3) {
        int above = o[u], al = o[u - 3];
        int guess = p + above - al;
        int pa = std::abs(guess - p), pb = std::abs(guess - above), pc = std::abs(guess - al);
        pred = pa <= pb && pa <= pc ? p : pb <= pc ? above : al;
      }
      // The masking keeps p in 0..255, so the next guess never works from a value that has gone
      // out of byte range.
      p = (pred - m[s++]) & 0xFF;
      o[i] = static_cast<uint8_t>(p);
    }
  }
  // A second pass, starting at r1 in steps of 3, adds the middle byte of each triple to its first
  // and third bytes. The bound n - 2 keeps o[i+2] inside the block.
  for (int i = static_cast<int>(r1); i < n - 2; i += 3) {
    o[i] = static_cast<uint8_t>(o[i] + o[i + 1]);
    o[i + 2] = static_cast<uint8_t>(o[i + 2] + o[i + 1]);
  }
  return o;
}

// Undoes the audio predictor for each of k channels. The guess is (8p + k1·d1 + k2·d2 + k3·d3) >>
// 3, where d1..d3 are recent sample differences. The output is the guess minus the input. Seven
// running error sums track how each weight change would have done. Each weight stays within
// -17..16.
Bytes audio_inverse(const Bytes& m, uint32_t k) {
  uint32_t n = static_cast<uint32_t>(m.size());
  Bytes o(n);
  uint32_t s = 0;
  for (uint32_t j = 0; j < k; j++) {
    int p = 0, delta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    unsigned e[7] = {};
    unsigned count = 0;
    for (uint32_t i = j; i < n; i += k) {
      d3 = d2;
      d2 = delta - d1;
      d1 = delta;
      // The sum is cast to unsigned before the shift, so a negative total shifts as its bit
      // pattern and &0xFF keeps the low byte.
      int guess = static_cast<int>((static_cast<unsigned>(8 * p + k1 * d1 + k2 * d2 + k3 * d3) >> 3) & 0xFF);
      int x = m[s++];
      int v = guess - x;
      o[i] = static_cast<uint8_t>(v);
      delta = static_cast<int8_t>(static_cast<uint8_t>(v - p));
      p = v & 0xFF;
      // The input byte is taken as signed and scaled by 8, which matches the scale of the guess
      // before its shift.
      int ex = static_cast<int8_t>(static_cast<uint8_t>(x)) * 8;
      int diffs[7] = {ex, ex - d1, ex + d1, ex - d2, ex + d2, ex - d3, ex + d3};
      for (int t = 0; t < 7; t++) e[t] += static_cast<unsigned>(std::abs(diffs[t]));
      // The check fires at count 0, 32, 64, and so on. The first adjustment therefore comes right
      // after the first sample. The sums are cleared each time.
      if ((count & 31) == 0) {
        int low = 0;
        // The strict < lets the lowest index win a tie. A tie with e[0] therefore changes no
        // weight.
        for (int t = 1; t < 7; t++)
          if (e[t] < e[low]) low = t;
        for (auto& v2 : e) v2 = 0;
        if (low == 1 && k1 >= -16) k1--;
        if (low == 2 && k1 < 16) k1++;
        if (low == 3 && k2 >= -16) k2--;
        if (low == 4 && k2 < 16) k2++;
        if (low == 5 && k3 >= -16) k3--;
        if (low == 6 && k3 < 16) k3++;
      }
      count++;
    }
  }
  return o;
}

// Takes the low byte of each mt19937 output, so a given seed always gives the same block.
Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Slowly changing samples: what the predictors are made for.
Bytes smooth_bytes(size_t n, uint32_t seed, uint32_t lanes) {
  // Makes lanes interleaved random walks that start at 128 and move by -3..+3 per step. The cast
  // to uint8_t wraps any level outside 0..255.
  std::mt19937 rng(seed);
  Bytes b(n);
  std::vector<int> level(lanes, 128);
  for (size_t i = 0; i < n; i++) {
    int& l = level[i % lanes];
    l += static_cast<int>(rng() % 7) - 3;
    b[i] = static_cast<uint8_t>(l);
  }
  return b;
}

// ---- programs

TEST(FilterPrograms, EveryWrittenTypeIsRecognisedByLengthCrcAndChecksum) {
  const FilterType kTypes[] = {FilterType::kX86Calls, FilterType::kX86CallsJumps,
                               FilterType::kRgbPredict, FilterType::kAudioPredict,
                               FilterType::kByteDelta};
  // This array and kCrcs run parallel to kTypes: each program is pinned by its exact size and
  // CRC-32.
  const uint32_t kLengths[] = {53, 57, 149, 216, 29};
  const uint32_t kCrcs[] = {0xAD576887, 0x3CD7E57E, 0x1C2C5DC8, 0xBC85E701, 0x0E06077D};
  for (int i = 0; i < 5; i++) {
    SCOPED_TRACE(i);
    FilterCode c = filter_code(kTypes[i]);
    ASSERT_NE(c.bytes, nullptr);
    EXPECT_EQ(c.size, kLengths[i]);
    EXPECT_EQ(crc32(c.bytes, c.size), kCrcs[i]);
    EXPECT_TRUE(filter_code_checksum_ok(c.bytes, c.size));
    // The same bytes every time (the archive must not depend on the run).
    FilterCode again = filter_code(kTypes[i]);
    // The pointers are compared, not the contents, so each call must hand back the same stored
    // program.
    EXPECT_EQ(again.bytes, c.bytes);
  }
  EXPECT_TRUE(filter_code(FilterType::kX86Calls).genuine);
  EXPECT_TRUE(filter_code(FilterType::kX86CallsJumps).genuine);
  EXPECT_TRUE(filter_code(FilterType::kRgbPredict).genuine);
  EXPECT_TRUE(filter_code(FilterType::kAudioPredict).genuine);
  // byte_delta's 29 bytes leave no room for a real program next to the CRC's 32 bits.
  EXPECT_FALSE(filter_code(FilterType::kByteDelta).genuine);
}

// The commands of a program as the machine's loader reads them (without running them): one
// line each, jump targets as absolute command numbers.
std::vector<std::string> listing(const FilterCode& c) {
  // Command names by opcode number 0..39. kOperands gives each one's operand count in the same
  // order.
  static const char* kNames[40] = {
      "mov", "cmp", "add", "sub", "jz", "jnz", "inc", "dec", "jmp", "xor", "and", "or", "test",
      "js", "jns", "jb", "jbe", "ja", "jae", "push", "pop", "call", "ret", "not", "shl", "shr",
      "sar", "neg", "pusha", "popa", "pushf", "popf", "movzx", "movsx", "xchg", "mul", "div",
      "adc", "sbb", "nop"};
  static const int kOperands[40] = {2, 2, 2, 2, 1, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1,
                                    1, 1, 0, 1, 2, 2, 2, 1, 0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 0};
  // The opcodes whose encoding carries a byte-mode bit. Op 39 falls inside the op >= 34 range, so
  // the trailing op != 39 excludes it.
  auto byte_bit = [](int op) {
    return op <= 3 || op == 6 || op == 7 || (op >= 9 && op <= 12) || op == 23 ||
           (op >= 24 && op <= 27) || op >= 34 ? op != 39 : false;
  };
  // Opcodes whose immediate operand is a jump target and is printed as a command number.
  auto jumps = [](int op) { return op == 4 || op == 5 || op == 8 || (op >= 13 && op <= 18) || op == 21; };
  BitReader r;
  r.load(c.bytes, c.size);
  // Skips the first byte, which the fitting test also leaves out as the checksum byte.
  r.skip_bits(8);
  EXPECT_EQ(r.read_bits(1), 0u);  // no static data
  std::vector<std::string> out;
  // Stops at program_bits, so any fitting bits after the last command are never decoded as
  // commands.
  while (static_cast<uint32_t>(r.byte_pos * 8) + r.bit_pos < c.program_bits) {
    // A 0 flag bit is followed by a 3-bit opcode (0..7). A 1 flag bit is followed by 5 bits plus 8
    // (8..39). For example, 1 then 00001 gives op 9, "xor".
    int op = r.read_bits(1) ? static_cast<int>(r.read_bits(5)) + 32 - 24 : static_cast<int>(r.read_bits(3));
    bool byte = byte_bit(op) && r.read_bits(1);
    char line[96];
    int at = std::snprintf(line, sizeof line, "%s%s", kNames[op], byte ? ".b" : "");
    for (int k = 0; k < kOperands[op]; k++) {
      char o[32];
      // Operand prefixes are: 1 for a register, 00 for an immediate, 010 for [reg], 0110 for
      // [reg+disp], and 0111 for an absolute address.
      if (r.read_bits(1)) {
        std::snprintf(o, sizeof o, "r%u", r.read_bits(3));
      } else if (!r.read_bits(1)) {
        uint32_t v = byte ? r.read_bits(8) : r.read_number();
        if (jumps(op)) {
          // Values of 256 or more are absolute targets (v - 256). Smaller values are relative to
          // the current command: 0..7 stay as they are, 8..15 become -8..-1, 16..135 become
          // 8..127, and 136..255 become -128..-9. For example, "js @5" at command 25 is relative
          // -20, stored as 244.
          int64_t t = v >= 256 ? v - 256
                      : static_cast<int64_t>(out.size()) +
                            (v >= 136 ? int64_t{v} - 264 : v >= 16 ? int64_t{v} - 8 : v >= 8 ? int64_t{v} - 16 : v);
          std::snprintf(o, sizeof o, "@%lld", static_cast<long long>(t));
        } else {
          std::snprintf(o, sizeof o, "%d", static_cast<int32_t>(v));
        }
      } else if (!r.read_bits(1)) {
        std::snprintf(o, sizeof o, "[r%u]", r.read_bits(3));
      } else if (!r.read_bits(1)) {
        uint32_t reg = r.read_bits(3);
        std::snprintf(o, sizeof o, "[r%u%+d]", reg, static_cast<int32_t>(r.read_number()));
      } else {
        std::snprintf(o, sizeof o, "[%u]", r.read_number());
      }
      at += std::snprintf(line + at, sizeof line - static_cast<size_t>(at), "%s%s", k ? ", " : " ", o);
    }
    out.push_back(line);
  }
  return out;
}

TEST(FilterPrograms, ProgramsReadBackAsWritten) {
  // The full expected listing of one program, 27 commands, with the command numbers noted on each
  // row.
  std::vector<std::string> want = {
      "cmp r4, r3", "jae @26", "sub r0, r0", "sub r4, 4", "jmp @24",           // 0..4
      "cmp.b [r0], 232", "jz @9", "cmp.b [r0], 233", "jnz @23",                // 5..8
      "inc r0", "mov r2, [r0]", "mov r1, r0", "add r1, r6", "test r2, r2",     // 9..13
      "jns @19", "add r1, r2", "js @22", "inc.b [r0+3]", "jmp @22",            // 14..18
      "cmp.b [r0+3], 0", "jnz @22", "sub [r0], r1",                            // 19..21
      "add r0, 3", "inc r0", "cmp r0, r4", "js @5", "ret"};                    // 22..26
  EXPECT_EQ(listing(filter_code(FilterType::kX86CallsJumps)), want);
  // The others: every jump lands inside the program, which ends with its return.
  for (FilterType t : {FilterType::kX86Calls, FilterType::kRgbPredict, FilterType::kAudioPredict}) {
    std::vector<std::string> got = listing(filter_code(t));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "ret");
    for (const std::string& l : got) {
      size_t at = l.find('@');
      if (at != std::string::npos) {
        // Every jump target must be a command index below the listing's length.
        EXPECT_LT(std::stoul(l.substr(at + 1)), got.size()) << l;
      }
    }
  }
}

TEST(FilterPrograms, FittingReachesAnyCrcWithThirtyTwoFreeBitsAndKeepsTheProgram) {
  std::mt19937 rng(5);
  for (int round = 0; round < 50; round++) {
    uint8_t code[40];
    for (auto& b : code) b = static_cast<uint8_t>(rng());
    // free_from lies in 273..288 of the 320 bits, so at least 32 bits at the end are free to steer
    // the CRC.
    uint32_t free_from = 8 * 40 - 32 - (rng() % 16);
    uint8_t before[40];
    std::memcpy(before, code, 40);
    uint32_t want = rng();
    ASSERT_TRUE(fit_filter_code(code, 40, free_from, want));
    EXPECT_EQ(crc32(code, 40), want);
    EXPECT_TRUE(filter_code_checksum_ok(code, 40));
    // Bits before free_from (other than the checksum byte) are untouched.
    for (uint32_t b = 8; b < free_from; b++)
      EXPECT_EQ((code[b / 8] >> (7 - b % 8)) & 1, (before[b / 8] >> (7 - b % 8)) & 1);
  }
  // An 8-byte code with free_from at bit 56 has only 8 free bits, too few to reach an arbitrary
  // 32-bit CRC, so fitting must fail.
  uint8_t small[8] = {};
  EXPECT_FALSE(fit_filter_code(small, 8, 8 * 8 - 8, 0x12345678));
}

TEST(FilterPrograms, NumbersUseTheShortestForm) {
  struct Case {
    uint32_t v;
    int bits;
  } cases[] = {{0, 6}, {15, 6}, {16, 10}, {255, 10}, {256, 18}, {0xFFFF, 18},
               {0x10000, 34}, {0xFFFFFFFF, 14}, {0xFFFFFF00, 14}, {0xFFFFFEFF, 34}};
  for (const Case& c : cases) {
    ByteArray out;
    BitPacker bits(out);
    put_vm_number(bits, c.v);
    EXPECT_EQ(bits.bit_count(), static_cast<uint64_t>(c.bits)) << c.v;
    bits.finish();
    BitReader r;
    r.load(out.data(), out.size());
    EXPECT_EQ(r.read_number(), c.v);
    // The reader must also consume exactly as many bits as the packer wrote, not just return the
    // value.
    EXPECT_EQ(r.byte_pos * 8 + static_cast<int>(r.bit_pos), c.bits) << c.v;
  }
}

// ---- records

struct ParsedRecord {
  uint8_t flags;
  uint32_t number = 0, ahead = 0, length = 0, mask = 0, regs[7] = {};
  Bytes code;
  size_t size;
};

// The low 3 flag bits give the payload length minus one. Value 6 means one more byte gives the
// length minus 7. Value 7 means two big-endian bytes give the length. The payload holds the number
// (flag 0x80), the ahead value, the length (flag 0x20), and a 7-bit register mask with one number
// per set bit (flag 0x10). size lets the caller find where the next record starts.
ParsedRecord parse_record(const ByteArray& bytes, size_t at) {
  ParsedRecord p{};
  p.flags = bytes[at];
  size_t len = (p.flags & 7) + 1, head = 1;
  if (len == 7) len = bytes[at + 1] + 7, head = 2;
  else if (len == 8) len = bytes[at + 1] << 8 | bytes[at + 2], head = 3;
  p.size = head + len;
  BitReader r;
  r.load(bytes.data() + at + head, len);
  if (p.flags & 0x80) p.number = r.read_number();
  p.ahead = r.read_number();
  if (p.flags & 0x20) p.length = r.read_number();
  if (p.flags & 0x10) {
    p.mask = r.read_bits(7);
    for (int i = 0; i < 7; i++)
      if (p.mask >> i & 1) p.regs[i] = r.read_number();
  }
  return p;
}

TEST(FilterRecords, DefineOnceThenReuseWithoutNumberOrLength) {
  FilterRecordWriter w;
  w.reset();
  ByteArray out;
  ASSERT_TRUE(w.write({100, 0x10000, FilterType::kX86CallsJumps}, 2, out));
  ParsedRecord a = parse_record(out, 0);
  // 0xA0 means number and length are both present and there are no registers.
  EXPECT_EQ(a.flags & 0xF8, 0xA0);  // number and length
  EXPECT_EQ(a.number, 1u);          // definition 0, without clearing the others
  EXPECT_EQ(a.ahead, 2u);
  EXPECT_EQ(a.length, 0x10000u);
  // The record must hold more than the 57-byte program that kLengths gives for this type.
  EXPECT_GT(a.size, 57u);  // the program came along

  size_t second = out.size();
  ASSERT_TRUE(w.write({0x10100, 0x10000, FilterType::kX86CallsJumps}, 0, out));
  ParsedRecord b = parse_record(out, second);
  EXPECT_EQ(b.flags & 0xF8, 0x00);
  // Reusing the last definition with an unchanged length leaves only the flags byte and one
  // payload byte for ahead = 0.
  EXPECT_EQ(b.size, 2u);

  size_t third = out.size();
  ASSERT_TRUE(w.write({0x30000, 0x1DFFF, FilterType::kAudioPredict, 4}, 1, out));
  ParsedRecord c = parse_record(out, third);
  // 0xB0 adds registers, and mask 1 means only r0 is sent, carrying the fourth field, 4.
  EXPECT_EQ(c.flags & 0xF8, 0xB0);
  EXPECT_EQ(c.number, 2u);
  EXPECT_EQ(c.mask, 1u);
  EXPECT_EQ(c.regs[0], 4u);

  // Back to the first definition: its number again, its length is still known.
  size_t fourth = out.size();
  ASSERT_TRUE(w.write({0x50000, 0x10000, FilterType::kX86CallsJumps}, 0, out));
  ParsedRecord d = parse_record(out, fourth);
  // The definition differs from the previous record, so its number is written. Its length matches
  // what definition 0 already has, so the length is left out.
  EXPECT_EQ(d.flags & 0xF8, 0x80);
  EXPECT_EQ(d.number, 1u);

  // A new non-solid entry defines again from number 1.
  w.reset();
  size_t fifth = out.size();
  ASSERT_TRUE(w.write({0, 0x2000, FilterType::kRgbPredict, 0x303, 1}, 0, out));
  ParsedRecord e = parse_record(out, fifth);
  EXPECT_EQ(e.number, 1u);
  // Two register values for the RGB filter give mask 3, with r0 = 0x303 and r1 = 1.
  EXPECT_EQ(e.mask, 3u);
  EXPECT_EQ(e.regs[0], 0x303u);
  EXPECT_EQ(e.regs[1], 1u);
}

// ---- transforms

TEST(FilterTransforms, X86ExamplesOfTheRoutine) {
  // The routine turns E8 00000000 at position 0 into E8 FFFFFFFF, and E8 FFFFFFFF into
  // E8 00FFFFFF; the forward transform goes the other way.
  Bytes a = {0xE8, 0xFF, 0xFF, 0xFF, 0xFF};
  // Position 0 with address -1 comes back as 0, the reverse of the routine's 0 to FFFFFFFF.
  x86_forward(a.data(), 5, 0, false);
  EXPECT_EQ(a, (Bytes{0xE8, 0, 0, 0, 0}));
  Bytes b = {0xE8, 0xFF, 0xFF, 0xFF, 0x00};
  x86_forward(b.data(), 5, 0, false);
  EXPECT_EQ(b, (Bytes{0xE8, 0xFF, 0xFF, 0xFF, 0xFF}));
  // Shorter than 5, the last four bytes, E9 without jumps, and blocks at the limit stay.
  Bytes c = {0xE8, 1, 2, 3};
  x86_forward(c.data(), 4, 0, true);
  EXPECT_EQ(c, (Bytes{0xE8, 1, 2, 3}));
  Bytes d = {0, 0xE8, 1, 2, 3};
  x86_forward(d.data(), 5, 0, true);
  EXPECT_EQ(d, (Bytes{0, 0xE8, 1, 2, 3}));
  Bytes e = {0xE9, 1, 0, 0, 0};
  x86_forward(e.data(), 5, 0, false);
  EXPECT_EQ(e, (Bytes{0xE9, 1, 0, 0, 0}));
  // With jumps on, address 1 at offset 1 becomes 2, which the routine turns back into 2 - 1 = 1.
  x86_forward(e.data(), 5, 0, true);
  EXPECT_EQ(e, (Bytes{0xE9, 2, 0, 0, 0}));
  // A block of exactly 0x3C000 bytes is at the limit and must stay unchanged even though every
  // byte is E8.
  Bytes big(0x3C000, 0xE8);
  Bytes copy = big;
  x86_forward(big.data(), 0x3C000, 0, true);
  EXPECT_EQ(big, copy);
}

TEST(FilterTransforms, X86InvertsTheRoutineAtEveryKindOfAddress) {
  // Addresses around the routine's case borders, at positions far into an entry.
  std::mt19937 rng(3);
  const int32_t kEdges[] = {0, 1, -1, 0xFFFFFF, 0x1000000, -0x1000000, 0x7FFFFFFF,
                            static_cast<int32_t>(0x80000000u)};
  for (uint32_t pos : {0u, 1u, 0x12345u, 0xFFFFFFu, 0x1000000u, 0x5000000u, 0x7FF00000u}) {
    for (bool jumps : {false, true}) {
      Bytes orig;
      for (int i = 0; i < 4000; i++) {
        // Each step pushes a byte that is often E8 or E9, then a 4-byte address. orig.size() then
        // equals the address field's index, the same position the inverse adds to r6.
        orig.push_back(rng() % 3 == 0 ? 0xE8 : rng() % 2 ? 0xE9 : static_cast<uint8_t>(rng()));
        int32_t a;
        switch (rng() % 4) {
          case 0: a = static_cast<int32_t>(static_cast<uint32_t>(kEdges[rng() % 8]) + rng() % 5 - 2); break;
          // Addresses here sit right at the border where address minus offset reaches 0x1000000.
          // Case 2 aims at the border where address plus offset reaches 0.
          case 1: a = static_cast<int32_t>(0x1000000 - (pos + orig.size()) + rng() % 9 - 4); break;
          case 2: a = -static_cast<int32_t>(pos + orig.size()) + static_cast<int32_t>(rng() % 9) - 4; break;
          default: a = static_cast<int32_t>(rng()); break;
        }
        for (int k = 0; k < 4; k++) orig.push_back(static_cast<uint8_t>(static_cast<uint32_t>(a) >> (8 * k)));
      }
      Bytes m = orig;
      x86_forward(m.data(), static_cast<uint32_t>(m.size()), pos, jumps);
      // The data must actually change, so the round trip cannot pass by both sides doing nothing.
      EXPECT_NE(m, orig);
      x86_inverse(m, pos, jumps);
      EXPECT_EQ(m, orig) << pos << " " << jumps;
    }
  }
}

TEST(FilterTransforms, DeltaAudioAndRgbInvertTheirRoutines) {
  // The routine's own example: one channel, input 1, 1, 1 gives FF, FE, FD.
  Bytes ex = {0xFF, 0xFE, 0xFD}, in(3);
  delta_forward(ex.data(), in.data(), 3, 1);
  EXPECT_EQ(in, (Bytes{1, 1, 1}));
  for (uint32_t n : {1u, 2u, 3u, 7u, 1000u, 0x1DFFFu}) {
    for (uint32_t k : {1u, 2u, 3u, 4u, 7u, 32u}) {
      SCOPED_TRACE(testing::Message() << n << " " << k);
      // The smooth data uses k lanes, one walk per channel, the layout the delta and audio
      // predictors work on.
      for (const Bytes& orig : {random_bytes(n, n + k), smooth_bytes(n, n * k, k)}) {
        Bytes f(n);
        delta_forward(orig.data(), f.data(), n, k);
        EXPECT_EQ(delta_inverse(f, k), orig);
        audio_forward(orig.data(), f.data(), n, k);
        EXPECT_EQ(audio_inverse(f, k), orig);
      }
    }
    for (uint32_t row : {3u, 12u, 300u, 3000u}) {
      for (uint32_t r1 : {0u, 1u, 2u}) {
        Bytes orig = smooth_bytes(n, row + r1, 3);
        Bytes f(n);
        // r0 is the row plus 3, the same value the inverse is given for u = i - (r0 - 3).
        rgb_forward(orig.data(), f.data(), n, row + 3, r1);
        EXPECT_EQ(rgb_inverse(f, row + 3, r1), orig) << n << " " << row << " " << r1;
      }
    }
  }
}

// ---- choice

Bytes wav_file(uint32_t channels, uint32_t bits, uint32_t frames) {
  // Writes a 44-byte WAV header with the RIFF size left at 0. The fmt chunk is 16 bytes, followed
  // by a data chunk of frames × align bytes.
  Bytes f = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0};
  // align is the number of bytes per frame. For example, 2 channels at 16 bits give 4.
  uint32_t align = channels * bits / 8;
  auto put16 = [&](uint32_t v) { f.push_back(v & 0xFF), f.push_back((v >> 8) & 0xFF); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  // The fields are format tag 1, the channel count, a rate of 22050, the byte rate, the block
  // alignment, and the bits per sample.
  put16(1), put16(channels), put32(22050), put32(22050 * align), put16(align), put16(bits);
  f.insert(f.end(), {'d', 'a', 't', 'a'});
  put32(frames * align);
  std::mt19937 rng(9);
  double phase = 0;
  for (uint32_t i = 0; i < frames; i++) {
    phase += 0.01 + 0.002 * std::sin(i / 5000.0);
    for (uint32_t c = 0; c < channels; c++) {
      // Each channel is a sine with a slowly drifting step plus -2..+2 noise. 8-bit samples are
      // stored offset by 128, and 16-bit ones as little-endian two's complement.
      int s = static_cast<int>(std::sin(phase * (c + 1)) * (bits == 8 ? 100 : 20000)) +
              static_cast<int>(rng() % 5) - 2;
      if (bits == 8)
        f.push_back(static_cast<uint8_t>(s + 128));
      else
        put16(static_cast<uint32_t>(s) & 0xFFFF);
    }
  }
  return f;
}

TEST(FilterChoice, MediaGetsTheirFiltersAndTextGetsNone) {
  FilterChooser chooser;
  GrowArray<FilterBlock> blocks;
  Bytes wav = wav_file(2, 16, 100000);
  Bytes orig = wav;
  chooser.choose(wav.data(), wav.size(), blocks);
  ASSERT_GT(blocks.size(), 0u);
  // The first block starts right after the 44-byte header. r0 = 4 is the frame size of 16-bit
  // stereo.
  EXPECT_EQ(blocks[0].start, 44u);
  EXPECT_EQ(blocks[0].r0, 4u);
  for (const FilterBlock& b : blocks) {
    EXPECT_LT(b.length, 0x1E000u);
    // Block lengths stay below 0x1E000 and are multiples of the 4-byte frame.
    EXPECT_EQ(b.length % 4, 0u);
  }
  EXPECT_TRUE(std::memcmp(wav.data(), orig.data(), 44) == 0);

  Bytes text;
  const char* line = "The module extracts every file of the archive and runs the setup program.\n";
  while (text.size() < 200000) text.insert(text.end(), line, line + std::strlen(line));
  // blocks still holds the WAV's blocks here, so a size of 0 also requires choose to replace the
  // previous contents.
  chooser.choose(text.data(), text.size(), blocks);
  EXPECT_EQ(blocks.size(), 0u);
  Bytes noise = random_bytes(300000, 1);
  chooser.choose(noise.data(), noise.size(), blocks);
  EXPECT_EQ(blocks.size(), 0u);
}

// A piece of a larger entry: the blocks count from the entry's start, the call filter's
// addresses are converted at the entry's positions, and a piece reaching 2 GB into the entry
// is not filtered (the decoder's address mapping is one to one only below that).
TEST(FilterChoice, PiecesOfAnEntryCountFromItsStartAndStopBefore2GB) {
  FilterChooser chooser;
  GrowArray<FilterBlock> blocks;
  const Bytes code = kiv_test::calls_and_bodies(1u << 20, 5);
  FilterHints hints;
  // The entry is 0x60000000 bytes long. The piece at 0x5FF00000 plus 1 MiB ends exactly at its
  // end.
  hints.entry_size = 0x60000000;
  for (uint32_t offset : {0x100000u, 0x5FF00000u}) {
    Bytes piece = code;
    // The chooser filters the piece in place and gives block starts as positions in the entry.
    chooser.choose(piece.data(), piece.size(), blocks, hints, offset);
    ASSERT_GT(blocks.size(), 0u) << offset;
    EXPECT_GE(blocks[0].start, offset);
    Bytes again = code;
    for (const FilterBlock& b : blocks) {
      ASSERT_LE(b.start - offset + b.length, code.size());
      // Applying the forward transform to a fresh copy at each block's entry position must
      // reproduce the piece exactly.
      x86_forward(again.data() + (b.start - offset), b.length, b.start, b.type == FilterType::kX86CallsJumps);
    }
    EXPECT_EQ(piece, again) << offset;
  }
  Bytes late = code;
  hints.entry_size = 0x90000000u;
  // 0x7FF80000 plus 1 MiB reaches past 0x80000000, so nothing may be chosen and the bytes must
  // stay unchanged.
  chooser.choose(late.data(), late.size(), blocks, hints, 0x7FF80000u);
  EXPECT_EQ(blocks.size(), 0u);
  EXPECT_EQ(late, code);
}

}  // namespace
}  // namespace kiv
