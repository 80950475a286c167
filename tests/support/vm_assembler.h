// Test helper: an assembler for filter machine code, written from the code format (opcodes,
// byte-mode bit, operand forms, prefixed numbers, checksum byte), so that tests and fuzzers can
// spell out programs command by command. Jumps to labels are encoded as absolute targets
// (value + 256); raw() gives a one-operand jump its immediate as it stands, for the relative
// forms.
#pragma once
#include <cstdint>
#include <vector>

#include "support/bit_writer.h"
#include "unpack/filter_vm.h"

namespace kiv::test {

// kind picks how put_arg encodes the operand; reg matters only for kReg, kMemReg and kMemRegDisp.
struct VmArg {
  enum Kind { kNone, kReg, kImm, kMemReg, kMemRegDisp, kMemAbs, kLabel } kind = kNone;
  uint32_t reg = 0;
  uint32_t value = 0;  // immediate, displacement, address or label number
};

inline VmArg reg(uint32_t n) { return {VmArg::kReg, n, 0}; }
inline VmArg imm(uint32_t v) { return {VmArg::kImm, 0, v}; }
inline VmArg mem(uint32_t r) { return {VmArg::kMemReg, r, 0}; }
inline VmArg mem(uint32_t r, uint32_t disp) { return {VmArg::kMemRegDisp, r, disp}; }
inline VmArg at(uint32_t address) { return {VmArg::kMemAbs, 0, address}; }

// Writes a number in the shortest prefixed form that holds it.
inline void put_number(BitWriter& w, uint32_t v) {
  // Sizes are 6 bits below 16, 10 below 256, 14 from 0xFFFFFF00 up, 18 below 0x10000, else 34. The
  // 0xFFFFFF00 form is prefix 1, a zero nibble and the low byte, a start the plain 8-bit form
  // never has because its values are 16 or more; e.g. 0xFFFFFFFD is 1, 0, 0xFD.
  if (v < 16) {
    w.put(0, 2), w.put(v, 4);
  } else if (v < 256) {
    w.put(1, 2), w.put(v, 8);
  } else if (v >= 0xFFFFFF00u) {
    w.put(1, 2), w.put(0, 4), w.put(v & 0xFF, 8);
  } else if (v < 0x10000) {
    w.put(2, 2), w.put(v, 16);
  } else {
    w.put(3, 2), w.put(v, 32);
  }
}

class VmAssembler {
 public:
  struct Label {
    uint32_t id;
  };

  // A label is an index into targets_ and stays UINT32_MAX until bound.
  Label label() {
    targets_.push_back(UINT32_MAX);
    return Label{static_cast<uint32_t>(targets_.size() - 1)};
  }
  // bind records the index of the next command, not a byte offset. targets_ is read only in
  // finish, so a label may be used before it is bound, and several labels may share one place.
  void bind(Label l) { targets_[l.id] = static_cast<uint32_t>(commands_.size()); }
  Label here() {
    Label l = label();
    bind(l);
    return l;
  }
  static VmArg to(Label l) { return {VmArg::kLabel, 0, l.id}; }
  uint32_t size() const { return static_cast<uint32_t>(commands_.size()); }

  void op(uint32_t opcode, bool byte_mode = false, VmArg a = {}, VmArg b = {}) {
    commands_.push_back({opcode, byte_mode, a, b});
  }
  // Two-operand commands in 32-bit and byte mode.
#define KIV_VM_OP2(name, code)                                                         \
  void name(VmArg a, VmArg b) { op(code, false, a, b); }                               \
  void name##b(VmArg a, VmArg b) { op(code, true, a, b); }
  // Each line defines a 32-bit form and a byte-mode form with a trailing b, e.g. mov and movb.
  KIV_VM_OP2(mov, kVmMov)
  KIV_VM_OP2(cmp, kVmCmp)
  KIV_VM_OP2(add, kVmAdd)
  KIV_VM_OP2(sub, kVmSub)
  KIV_VM_OP2(xor_, kVmXor)
  KIV_VM_OP2(and_, kVmAnd)
  KIV_VM_OP2(or_, kVmOr)
  KIV_VM_OP2(test, kVmTest)
  KIV_VM_OP2(shl, kVmShl)
  KIV_VM_OP2(shr, kVmShr)
  KIV_VM_OP2(sar, kVmSar)
  KIV_VM_OP2(xchg, kVmXchg)
  KIV_VM_OP2(mul, kVmMul)
  KIV_VM_OP2(div, kVmDiv)
  KIV_VM_OP2(adc, kVmAdc)
  KIV_VM_OP2(sbb, kVmSbb)
#undef KIV_VM_OP2
  void inc(VmArg a, bool b = false) { op(kVmInc, b, a); }
  void dec(VmArg a, bool b = false) { op(kVmDec, b, a); }
  void neg(VmArg a, bool b = false) { op(kVmNeg, b, a); }
  void not_(VmArg a, bool b = false) { op(kVmNot, b, a); }
  // movzx and movsx never set the byte-mode bit.
  void movzx(VmArg a, VmArg b) { op(kVmMovzx, false, a, b); }
  void movsx(VmArg a, VmArg b) { op(kVmMovsx, false, a, b); }
  void push(VmArg a) { op(kVmPush, false, a); }
  void pop(VmArg a) { op(kVmPop, false, a); }
  void jmp(Label l) { op(kVmJmp, false, to(l)); }
  void jz(Label l) { op(kVmJz, false, to(l)); }
  void jnz(Label l) { op(kVmJnz, false, to(l)); }
  void js(Label l) { op(kVmJs, false, to(l)); }
  void jns(Label l) { op(kVmJns, false, to(l)); }
  void jb(Label l) { op(kVmJb, false, to(l)); }
  void jbe(Label l) { op(kVmJbe, false, to(l)); }
  void ja(Label l) { op(kVmJa, false, to(l)); }
  void jae(Label l) { op(kVmJae, false, to(l)); }
  void call(Label l) { op(kVmCall, false, to(l)); }
  void ret() { op(kVmRet); }
  void pusha() { op(kVmPusha); }
  void popa() { op(kVmPopa); }
  void pushf() { op(kVmPushf); }
  void popf() { op(kVmPopf); }
  void nop() { op(kVmNop); }

  // The code bytes, checksum byte first. With static data, its bytes come before the commands.
  std::vector<uint8_t> finish(const std::vector<uint8_t>& static_data = {}) const {
    BitWriter w;
    w.put(0, 8);  // the checksum, filled in below
    if (static_data.empty()) {
      w.put_bit(0);
    } else {
      // A set flag bit is followed by the static data size minus one and then its bytes.
      w.put_bit(1);
      put_number(w, static_cast<uint32_t>(static_data.size() - 1));
      for (uint8_t b : static_data) w.put(b, 8);
    }
    for (const Command& c : commands_) {
      // Opcodes 0..7 take 4 bits; the others are written as opcode + 24 in 6 bits, whose first 4
      // bits are 8 or more, so a reader tells the widths apart by them. Example: opcode 8 becomes
      // 32, read first as 1000.
      if (c.opcode < 8)
        w.put(c.opcode, 4);
      else
        w.put(c.opcode + 24, 6);
      // The flag table decides whether a byte-mode bit is written and how many operands follow;
      // operands beyond that count are dropped.
      const uint8_t f = kVmOpcodeFlags[c.opcode];
      if (f & kVmHasByteMode) w.put_bit(c.byte_mode ? 1 : 0);
      const uint32_t count = f & kVmOperandCountMask;
      if (count > 0) put_arg(w, c.a, c.byte_mode);
      if (count > 1) put_arg(w, c.b, c.byte_mode);
    }
    std::vector<uint8_t> code = w.finish();
    // The checksum is the XOR of every byte after it; e.g. 0x12, 0x34 give 0x26.
    uint8_t x = 0;
    for (size_t i = 1; i < code.size(); i++) x ^= code[i];
    code[0] = x;
    return code;
  }

 private:
  struct Command {
    uint32_t opcode;
    bool byte_mode;
    VmArg a, b;
  };

  // Operand forms: 1rrr is a register; 00 and a number is an immediate or label target; 01 0 rrr
  // is memory at a register; 01 10 rrr and a number adds a displacement; 01 11 and a number is an
  // absolute address. In byte mode an immediate keeps only its low 8 bits.
  void put_arg(BitWriter& w, const VmArg& a, bool byte_mode) const {
    switch (a.kind) {
      case VmArg::kReg: w.put(8 | a.reg, 4); break;
      case VmArg::kImm:
        w.put(0, 2);
        if (byte_mode)
          w.put(a.value & 0xFF, 8);
        else
          put_number(w, a.value);
        break;
      case VmArg::kLabel:
        w.put(0, 2);
        put_number(w, targets_[a.value] + 256);
        break;
      case VmArg::kMemReg: w.put(1, 2), w.put(0, 1), w.put(a.reg, 3); break;
      case VmArg::kMemRegDisp:
        w.put(1, 2), w.put(2, 2), w.put(a.reg, 3);
        put_number(w, a.value);
        break;
      case VmArg::kMemAbs:
        w.put(1, 2), w.put(3, 2);
        put_number(w, a.value);
        break;
      case VmArg::kNone: break;
    }
  }

  // commands_ holds the commands in order; targets_ holds each label's command index.
  std::vector<Command> commands_;
  std::vector<uint32_t> targets_;
};

}  // namespace kiv::test
