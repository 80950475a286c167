// Filter programs: a small assembler for the filter machine's bytecode, the programs written
// with it, and the fitting of each program to the length and CRC-32 a decoder recognises.
#include "pack/filter_programs.h"

#include <bitset>
#include <cstring>
#include <mutex>

#include "crypt/crc32.h"
#include "pack/bit_packer.h"
#include "platform/containers.h"

namespace kiv {

namespace {

struct Recognised {
  uint32_t length;
  uint32_t crc;
};
// Indexed by type 1..7.
constexpr Recognised kRecognised[8] = {
    {0, 0},   {53, 0xAD576887},  {57, 0x3CD7E57E},  {120, 0x3769893F},
    {149, 0x1C2C5DC8}, {216, 0xBC85E701}, {29, 0x0E06077D},  {40, 0x46B9C560},
};

enum Op : uint8_t {
  kMov = 0, kCmp = 1, kAdd = 2, kSub = 3, kJz = 4, kJnz = 5, kInc = 6, kDec = 7, kJmp = 8,
  kXor = 9, kAnd = 10, kOr = 11, kTest = 12, kJs = 13, kJns = 14, kJb = 15, kJbe = 16,
  kJa = 17, kJae = 18, kPush = 19, kPop = 20, kCall = 21, kRet = 22, kNot = 23, kShl = 24,
  kShr = 25, kSar = 26, kNeg = 27, kPusha = 28, kPopa = 29, kPushf = 30, kPopf = 31,
  kMovzx = 32, kMovsx = 33, kXchg = 34, kMul = 35, kDiv = 36, kAdc = 37, kSbb = 38, kNop = 39,
};

bool has_byte_mode(Op op) {
  switch (op) {
    case kMov: case kCmp: case kAdd: case kSub: case kInc: case kDec: case kXor: case kAnd:
    case kOr: case kTest: case kNot: case kShl: case kShr: case kSar: case kNeg: case kXchg:
    case kMul: case kDiv: case kAdc: case kSbb:
      return true;
    default:
      return false;
  }
}

enum class Kind : uint8_t { kNone, kReg, kImm, kMem, kMemDisp, kMemAbs, kLabel };
struct Operand {
  Kind kind = Kind::kNone;
  uint32_t value = 0;  // register, immediate, absolute address or label
  uint32_t disp = 0;
};
Operand reg(uint32_t r) { return {Kind::kReg, r, 0}; }
Operand imm(uint32_t v) { return {Kind::kImm, v, 0}; }
Operand mem(uint32_t r) { return {Kind::kMem, r, 0}; }
Operand mem(uint32_t r, int32_t d) { return {Kind::kMemDisp, r, static_cast<uint32_t>(d)}; }

constexpr uint32_t R0 = 0, R1 = 1, R2 = 2, R3 = 3, R4 = 4, R5 = 5, R6 = 6;

// Commands with symbolic jump targets; targets become the machine's relative (or absolute)
// command numbers when the program is written out.
class Assembler {
 public:
  uint32_t label() {
    labels_.push(UINT32_MAX);
    return static_cast<uint32_t>(labels_.size() - 1);
  }
  void bind(uint32_t l) { labels_[l] = static_cast<uint32_t>(cmds_.size()); }
  void op(Op o, Operand a = {}, Operand b = {}) { cmds_.push({o, false, a, b}); }
  void opb(Op o, Operand a = {}, Operand b = {}) { cmds_.push({o, true, a, b}); }
  void jump(Op o, uint32_t l) { cmds_.push({o, false, {Kind::kLabel, l, 0}, {}}); }

  // Appends the commands to bits (after the checksum byte and the static-data bit).
  void write(BitPacker& bits) const {
    for (size_t i = 0; i < cmds_.size(); i++) {
      const Cmd& c = cmds_[i];
      if (c.op < 8) {
        bits.put(c.op, 4);
      } else {
        bits.put(c.op + 24u, 6);
      }
      if (has_byte_mode(c.op)) bits.put(c.byte_mode ? 1 : 0, 1);
      put_operand(bits, c.a, c.byte_mode, static_cast<uint32_t>(i));
      put_operand(bits, c.b, c.byte_mode, static_cast<uint32_t>(i));
    }
  }

 private:
  struct Cmd {
    Op op;
    bool byte_mode;
    Operand a, b;
  };

  void put_operand(BitPacker& bits, const Operand& o, bool byte_mode, uint32_t index) const {
    switch (o.kind) {
      case Kind::kNone:
        return;
      case Kind::kReg:
        bits.put(8 | o.value, 4);
        return;
      case Kind::kImm:
        bits.put(0, 2);
        if (byte_mode)
          bits.put(o.value & 0xFF, 8);
        else
          put_vm_number(bits, o.value);
        return;
      case Kind::kMem:
        bits.put(2, 3);
        bits.put(o.value, 3);
        return;
      case Kind::kMemDisp:
        bits.put(6, 4);
        bits.put(o.value, 3);
        put_vm_number(bits, o.disp);
        return;
      case Kind::kMemAbs:
        bits.put(7, 4);
        put_vm_number(bits, o.value);
        return;
      case Kind::kLabel: {
        // The machine's short forms: 0..7 ahead, 1..8 back, 8..127 ahead, 9..128 back.
        int64_t rel = static_cast<int64_t>(labels_[o.value]) - static_cast<int64_t>(index);
        uint32_t v;
        if (rel >= 0 && rel < 8)
          v = static_cast<uint32_t>(rel);
        else if (rel >= -8 && rel < 0)
          v = static_cast<uint32_t>(rel + 16);
        else if (rel >= 8 && rel <= 127)
          v = static_cast<uint32_t>(rel + 8);
        else if (rel >= -128 && rel < -8)
          v = static_cast<uint32_t>(rel + 264);
        else
          v = labels_[o.value] + 256;
        bits.put(0, 2);
        put_vm_number(bits, v);
        return;
      }
    }
  }

  GrowArray<Cmd> cmds_;
  GrowArray<uint32_t> labels_;
};

// x86_calls / x86_calls_jumps. R4 = block length N, R6 = the block's position in the
// entry's output, R3 = the global area (0x3C000, also the size limit of the routine).
// Every E8 (and E9) byte up to the fifth-last is followed by a 32-bit relative address a,
// made relative again: a < 0 with a + offset >= 0 gets 0x1000000 added (its top byte
// incremented), 0 <= a < 0x1000000 gets the offset subtracted.
void x86_program(Assembler& as, bool jumps) {
  uint32_t end = as.label(), loop = as.label(), found = as.label(), pos = as.label();
  uint32_t skip = as.label(), next = as.label(), check = as.label();
  as.op(kCmp, reg(R4), reg(R3));
  as.jump(kJae, end);
  as.op(kSub, reg(R0), reg(R0));  // i
  as.op(kSub, reg(R4), imm(4));   // i + 4 < N as i - (N - 4) < 0
  as.jump(kJmp, check);
  as.bind(loop);
  as.opb(kCmp, mem(R0), imm(0xE8));
  if (jumps) {
    as.jump(kJz, found);
    as.opb(kCmp, mem(R0), imm(0xE9));
  }
  as.jump(kJnz, next);
  as.bind(found);
  as.op(kInc, reg(R0));
  as.op(kMov, reg(R2), mem(R0));
  as.op(kMov, reg(R1), reg(R0));
  as.op(kAdd, reg(R1), reg(R6));  // offset
  as.op(kTest, reg(R2), reg(R2));
  as.jump(kJns, pos);
  as.op(kAdd, reg(R1), reg(R2));
  as.jump(kJs, skip);
  as.opb(kInc, mem(R0, 3));
  as.jump(kJmp, skip);
  as.bind(pos);
  as.opb(kCmp, mem(R0, 3), imm(0));
  as.jump(kJnz, skip);
  as.op(kSub, mem(R0), reg(R1));
  as.bind(skip);
  as.op(kAdd, reg(R0), imm(3));
  as.bind(next);
  as.op(kInc, reg(R0));
  as.bind(check);
  as.op(kCmp, reg(R0), reg(R4));
  as.jump(kJs, loop);
  as.bind(end);
  as.op(kRet);
}

// rgb_predict. R0 = distance to the byte above and to the left, R1 = first triple, R4 = N,
// R3 = the global area. The output goes to N..2N-1: per colour plane, each byte is the
// prediction (previous byte of the plane, or the Paeth choice among it, the byte above and
// the byte above-left once there is a row above) minus the next input byte; then each
// triple's middle byte is added to its neighbours.
// Registers: R0 = distance to the byte above, R2 = p, R5 = source, R6 = output byte; the
// stack holds 2N, N + 3 and R1, and the current plane's first output byte.
void rgb_program(Assembler& as) {
  uint32_t end = as.label(), plane = as.label(), inner = as.label(), pred = as.label();
  uint32_t abs_c = as.label(), abs_a = as.label(), abs_b = as.label(), not_p = as.label();
  uint32_t take_left = as.label(), done = as.label(), next_plane = as.label();
  uint32_t last = as.label(), last_end = as.label();
  as.op(kMov, mem(R3, 0x20), reg(R4));  // output start N
  as.op(kShr, reg(R3), imm(1));         // 0x1E000
  as.op(kCmp, reg(R4), reg(R3));
  as.jump(kJae, end);
  as.op(kSub, reg(R0), imm(3));
  as.op(kPush, reg(R1));
  as.op(kPush, reg(R4));
  as.op(kAdd, mem(7), imm(3));  // N + 3: the first output byte with a row above
  as.op(kPush, reg(R4));
  as.op(kAdd, mem(7), reg(R4));  // 2N: the end of the output
  as.op(kSub, reg(R5), reg(R5));
  as.op(kMov, reg(R6), reg(R4));
  as.bind(plane);
  as.op(kPush, reg(R6));
  as.op(kSub, reg(R2), reg(R2));
  as.bind(inner);
  as.op(kCmp, reg(R6), mem(7, 4));
  as.jump(kJae, next_plane);
  as.op(kMov, reg(R3), reg(R2));
  as.op(kMov, reg(R1), reg(R6));
  as.op(kSub, reg(R1), reg(R0));  // the byte above
  as.op(kCmp, reg(R1), mem(7, 8));
  as.jump(kJs, pred);
  as.op(kMovzx, reg(R4), mem(R1));      // above
  as.op(kMovzx, reg(R1), mem(R1, -3));  // above-left
  as.op(kSub, reg(R3), reg(R1));        // p - aboveleft
  as.op(kPush, reg(R4));
  as.op(kSub, mem(7), reg(R1));
  as.op(kAdd, mem(7), reg(R3));  // p + above - 2 aboveleft
  as.jump(kJns, abs_c);
  as.op(kNeg, mem(7));
  as.bind(abs_c);
  as.op(kSub, reg(R4), reg(R1));  // above - aboveleft
  as.jump(kJns, abs_a);
  as.op(kNeg, reg(R4));
  as.bind(abs_a);
  as.op(kTest, reg(R3), reg(R3));
  as.jump(kJns, abs_b);
  as.op(kNeg, reg(R3));
  as.bind(abs_b);
  as.op(kCmp, reg(R4), reg(R3));
  as.jump(kJa, not_p);
  as.op(kCmp, reg(R4), mem(7));
  as.jump(kJa, not_p);
  as.op(kMov, reg(R3), reg(R2));
  as.jump(kJmp, done);
  as.bind(not_p);
  as.op(kCmp, reg(R3), mem(7));
  as.jump(kJa, take_left);
  as.op(kMov, reg(R3), reg(R6));
  as.op(kSub, reg(R3), reg(R0));
  as.op(kMovzx, reg(R3), mem(R3));
  as.jump(kJmp, done);
  as.bind(take_left);
  as.op(kMov, reg(R3), reg(R1));
  as.bind(done);
  as.op(kPop, reg(R4));
  as.bind(pred);
  as.op(kMovzx, reg(R1), mem(R5));
  as.op(kSub, reg(R3), reg(R1));
  as.opb(kMov, mem(R6), reg(R3));
  as.op(kMovzx, reg(R2), mem(R6));
  as.op(kInc, reg(R5));
  as.op(kAdd, reg(R6), imm(3));
  as.jump(kJmp, inner);
  as.bind(next_plane);
  as.op(kPop, reg(R6));
  as.op(kInc, reg(R6));
  as.op(kCmp, reg(R6), mem(7, 4));
  as.jump(kJb, plane);
  // Middle bytes: from N + R1 while below 2N - 2.
  as.op(kMov, reg(R3), mem(7));
  as.op(kSub, reg(R3), imm(2));
  as.op(kMov, reg(R1), mem(7, 4));
  as.op(kSub, reg(R1), imm(3));
  as.op(kAdd, reg(R1), mem(7, 8));
  as.bind(last);
  as.op(kCmp, reg(R1), reg(R3));
  as.jump(kJns, last_end);
  as.op(kMovzx, reg(R2), mem(R1, 1));
  as.opb(kAdd, mem(R1), reg(R2));
  as.opb(kAdd, mem(R1, 2), reg(R2));
  as.op(kAdd, reg(R1), imm(3));
  as.jump(kJmp, last);
  as.bind(last_end);
  as.op(kAdd, reg(7), imm(12));  // an empty stack: the return ends the program
  as.bind(end);
  as.op(kRet);
}

// audio_predict. R0 = channels k, R4 = N, R3 = the global area, R7 = 0x40000 (so the frame
// below has fixed addresses). Per channel, a frame of four taps {D, E-, E+, K} at 0x3FFA0
// + 16 t, then p and the sample count; tap 0 is a tap whose D stays 0, so its E- is the
// error sum of the plain guess and its E+ (always equal to it) never wins a tie. The D
// values move on at the end of a sample rather than at the start of the next, which is the
// same for a channel that starts with all of them 0.
// Above the frame: k, N + k and 2N. Registers: R0 = the current channel's first output
// byte, R5 = source, R6 = output byte, R1..R4 scratch.
void audio_program(Assembler& as) {
  constexpr int32_t kP = 64, kCount = 68, kChannels = 84, kPlanesEnd = 88, kEnd = 92;
  uint32_t end = as.label(), plane = as.label(), clear = as.label(), sample = as.label();
  uint32_t taps = as.label(), abs1 = as.label(), abs2 = as.label();
  uint32_t no_adapt = as.label(), search = as.label(), not_minus = as.label();
  uint32_t not_plus = as.label(), next_plane = as.label(), finish = as.label();
  as.op(kMov, mem(R3, 0x20), reg(R4));  // output start N
  as.op(kShr, reg(R3), imm(1));
  as.op(kCmp, reg(R4), reg(R3));
  as.jump(kJae, end);
  as.op(kPush, reg(R4));
  as.op(kAdd, mem(7), reg(R4));  // 2N
  as.op(kPush, reg(R4));
  as.op(kAdd, mem(7), reg(R0));  // N + k
  as.op(kPush, reg(R0));
  as.op(kMov, reg(R0), reg(R4));  // channel 0 starts at N
  as.op(kSub, reg(7), imm(0x54));
  as.op(kSub, reg(R5), reg(R5));
  as.bind(plane);
  as.op(kCmp, reg(R0), mem(7, kPlanesEnd));
  as.jump(kJae, finish);
  as.op(kMov, reg(R6), reg(R0));
  as.op(kMov, reg(R3), reg(7));
  as.bind(clear);
  as.op(kMov, mem(R3), imm(0));
  as.op(kAdd, reg(R3), imm(4));
  as.opb(kCmp, reg(R3), imm(0xE8));
  as.jump(kJb, clear);
  as.bind(sample);
  as.op(kCmp, reg(R6), mem(7, kEnd));
  as.jump(kJae, next_plane);
  // guess = (8p + K1 D1 + K2 D2 + K3 D3) >> 3, and the error sums of the input byte (signed,
  // times 8) against each tap.
  as.op(kMov, reg(R1), mem(7, kP));
  as.op(kShl, reg(R1), imm(3));
  as.op(kMovsx, reg(R2), mem(R5));
  as.op(kShl, reg(R2), imm(3));
  as.op(kMov, reg(R3), reg(7));
  as.bind(taps);
  as.op(kMov, reg(R4), mem(R3, 12));
  as.op(kMul, reg(R4), mem(R3));
  as.op(kAdd, reg(R1), reg(R4));
  as.op(kMov, reg(R4), reg(R2));
  as.op(kSub, reg(R4), mem(R3));
  as.jump(kJns, abs1);
  as.op(kNeg, reg(R4));
  as.bind(abs1);
  as.op(kAdd, mem(R3, 4), reg(R4));
  as.op(kMov, reg(R4), reg(R2));
  as.op(kAdd, reg(R4), mem(R3));
  as.jump(kJns, abs2);
  as.op(kNeg, reg(R4));
  as.bind(abs2);
  as.op(kAdd, mem(R3, 8), reg(R4));
  as.op(kAdd, reg(R3), imm(16));
  as.opb(kCmp, reg(R3), imm(0xE0));
  as.jump(kJb, taps);
  as.op(kShr, reg(R1), imm(3));
  // The sample is the guess minus the input byte; then delta = the sample's change as a
  // signed byte, D3 = D2, D2 = delta - D1, D1 = delta, p = the sample.
  as.op(kMovzx, reg(R2), mem(R5));
  as.op(kSub, reg(R1), reg(R2));
  as.opb(kMov, mem(R6), reg(R1));
  as.op(kMovzx, reg(R1), mem(R6));
  as.op(kMov, reg(R3), reg(R1));
  as.op(kSub, reg(R3), mem(7, kP));
  as.op(kMov, mem(7, kP), reg(R1));
  as.op(kShl, reg(R3), imm(24));
  as.op(kSar, reg(R3), imm(24));
  as.op(kMov, mem(7, 48), mem(7, 32));
  as.op(kMov, reg(R2), reg(R3));
  as.op(kSub, reg(R2), mem(7, 16));
  as.op(kMov, mem(7, 32), reg(R2));
  as.op(kMov, mem(7, 16), reg(R3));
  // Every 32 samples, from the first on: the tap whose sum is lowest moves its K by one
  // (within -17..16), and the sums start again.
  as.op(kTest, mem(7, kCount), imm(31));
  as.jump(kJnz, no_adapt);
  as.op(kSub, reg(R1), reg(R1));
  as.op(kDec, reg(R1));
  as.op(kMov, reg(R3), reg(7));
  as.bind(search);
  as.op(kCmp, mem(R3, 4), reg(R1));
  as.jump(kJae, not_minus);
  as.op(kMov, reg(R1), mem(R3, 4));
  as.op(kMov, reg(R2), reg(R3));
  as.op(kMov, reg(R4), imm(0xFFFFFFFF));
  as.bind(not_minus);
  as.op(kCmp, mem(R3, 8), reg(R1));
  as.jump(kJae, not_plus);
  as.op(kMov, reg(R1), mem(R3, 8));
  as.op(kMov, reg(R2), reg(R3));
  as.op(kMov, reg(R4), imm(1));
  as.bind(not_plus);
  as.op(kMov, mem(R3, 4), imm(0));
  as.op(kMov, mem(R3, 8), imm(0));
  as.op(kAdd, reg(R3), imm(16));
  as.opb(kCmp, reg(R3), imm(0xE0));
  as.jump(kJb, search);
  as.op(kMov, reg(R1), mem(R2, 12));
  as.op(kAdd, reg(R1), reg(R4));
  as.op(kMov, reg(R3), reg(R1));
  as.op(kAdd, reg(R3), imm(17));
  as.op(kCmp, reg(R3), imm(33));
  as.jump(kJa, no_adapt);
  as.op(kMov, mem(R2, 12), reg(R1));
  as.bind(no_adapt);
  as.op(kInc, mem(7, kCount));
  as.op(kInc, reg(R5));
  as.op(kAdd, reg(R6), mem(7, kChannels));
  as.jump(kJmp, sample);
  as.bind(next_plane);
  as.op(kInc, reg(R0));
  as.jump(kJmp, plane);
  as.bind(finish);
  as.op(kAdd, reg(7), imm(0x60));  // an empty stack: the return ends the program
  as.bind(end);
  as.op(kRet);
}

struct Built {
  uint8_t bytes[256];
  uint32_t size = 0;
  bool genuine = false;
  bool ok = false;
  uint32_t program_bits = 0;
};

// Writes the program (or a bare return when there is none) and fits it to the type's
// length and CRC.
void build(FilterType type, Built& out) {
  const Recognised& r = kRecognised[static_cast<int>(type)];
  Assembler as;
  bool genuine = true;
  switch (type) {
    case FilterType::kX86Calls:
      x86_program(as, false);
      break;
    case FilterType::kX86CallsJumps:
      x86_program(as, true);
      break;
    case FilterType::kRgbPredict:
      rgb_program(as);
      break;
    case FilterType::kAudioPredict:
      audio_program(as);
      break;
    default:
      as.op(kRet);
      genuine = false;
      break;
  }
  ByteArray code;
  BitPacker bits(code);
  bits.put(0, 8);  // checksum byte, set by the fitting
  bits.put(0, 1);  // no static data
  as.write(bits);
  uint64_t used = bits.bit_count();
  bits.finish();
  out.program_bits = static_cast<uint32_t>(used);
  out.ok = false;
  if (used + 32 > uint64_t{r.length} * 8 || r.length > sizeof(out.bytes)) return;
  std::memset(out.bytes, 0, sizeof(out.bytes));
  std::memcpy(out.bytes, code.data(), code.size());
  out.size = r.length;
  out.genuine = genuine;
  out.ok = fit_filter_code(out.bytes, r.length, static_cast<uint32_t>(used), r.crc);
}

}  // namespace

uint32_t filter_code_length(FilterType type) {
  int t = static_cast<int>(type);
  return t >= 1 && t <= 7 ? kRecognised[t].length : 0;
}

uint32_t filter_code_crc(FilterType type) {
  int t = static_cast<int>(type);
  return t >= 1 && t <= 7 ? kRecognised[t].crc : 0;
}

bool filter_code_checksum_ok(const uint8_t* code, size_t size) {
  if (size == 0) return false;
  uint8_t x = 0;
  for (size_t i = 1; i < size; i++) x ^= code[i];
  return x == code[0];
}

bool fit_filter_code(uint8_t* code, uint32_t size, uint32_t free_from, uint32_t crc) {
  constexpr uint32_t kMaxFree = 2048;
  if (size == 0 || free_from < 8 || free_from > size * 8) return false;
  uint32_t free_count = size * 8 - free_from;
  if (free_count > kMaxFree) free_count = kMaxFree;
  auto flip = [&](uint32_t bit) { code[bit >> 3] ^= static_cast<uint8_t>(0x80 >> (bit & 7)); };
  auto seal = [&]() {
    uint8_t x = 0;
    for (uint32_t i = 1; i < size; i++) x ^= code[i];
    code[0] = x;
  };
  for (uint32_t b = free_from; b < size * 8; b++)
    if (code[b >> 3] & (0x80 >> (b & 7))) flip(b);
  seal();
  const uint32_t base = crc32(code, size);
  // The CRC is affine in the bits: flipping one free bit (and with it the same bit of the
  // checksum byte) changes it by a fixed amount. Gaussian elimination over those amounts.
  struct Row {
    uint32_t vec;
    std::bitset<kMaxFree> combo;
  };
  Row basis[32];
  bool have[32] = {};
  for (uint32_t k = 0; k < free_count; k++) {
    uint32_t bit = free_from + k;
    flip(bit);
    seal();
    Row row{crc32(code, size) ^ base, {}};
    flip(bit);
    row.combo.set(k);
    for (int p = 31; p >= 0 && row.vec; p--) {
      if (!(row.vec >> p & 1)) continue;
      if (!have[p]) {
        basis[p] = row;
        have[p] = true;
        row.vec = 0;
        break;
      }
      row.vec ^= basis[p].vec;
      row.combo ^= basis[p].combo;
    }
  }
  seal();
  uint32_t want = crc ^ base;
  std::bitset<kMaxFree> combo;
  for (int p = 31; p >= 0; p--) {
    if (!(want >> p & 1)) continue;
    if (!have[p]) return false;
    want ^= basis[p].vec;
    combo ^= basis[p].combo;
  }
  for (uint32_t k = 0; k < free_count; k++)
    if (combo[k]) flip(free_from + k);
  seal();
  return crc32(code, size) == crc;
}

FilterCode filter_code(FilterType type) {
  static Built built[8];
  static bool made[8];
  // Encoders on several workers may ask at once; a program is built once and then only read.
  static std::mutex building;
  int t = static_cast<int>(type);
  if (t < 1 || t > 7) return {nullptr, 0, false, 0};
  std::lock_guard<std::mutex> lock(building);
  if (!made[t]) {
    build(type, built[t]);
    made[t] = true;
  }
  if (!built[t].ok) return {nullptr, 0, false, built[t].program_bits};
  return {built[t].bytes, built[t].size, built[t].genuine, built[t].program_bits};
}

}  // namespace kiv
