// The filter machine: the code loader (checksum, standard-filter recognition, command decoding
// with the relative-target fix-up) and the interpreter with its flag rules and budget.
#include "unpack/filter_vm.h"

#include <bit>
#include <cstring>
#include <initializer_list>

#include "platform/error_state.h"
#include "platform/memory.h"
#include "unpack/standard_filters.h"

namespace kiv {

// The word accesses below copy four memory bytes straight into a uint32_t, and a byte-mode operand
// on a register reads or writes the first byte of that register's storage; both give the low-order
// byte only on a little-endian target.
static_assert(std::endian::native == std::endian::little,
              "byte-mode operands and VM memory rely on little-endian words");

namespace {

constexpr uint8_t N0 = 0, N1 = 1, N2 = 2, BM = kVmHasByteMode, JP = kVmJump,
                  CR = kVmCallOrReturn, RF = kVmReadsFlags, SF = kVmSetsFlags;

}  // namespace

// Indexed by the decoded opcode. The short form gives 0..7 and the long form gives 8..39, so no
// decoded opcode reaches past the 40 entries. kVmNative is never looked up here.
const uint8_t kVmOpcodeFlags[40] = {
    N2 | BM,            // mov
    N2 | BM | SF,       // cmp
    N2 | BM | SF,       // add
    N2 | BM | SF,       // sub
    N1 | JP | RF,       // jz
    N1 | JP | RF,       // jnz
    N1 | BM | SF,       // inc
    N1 | BM | SF,       // dec
    N1 | JP,            // jmp
    N2 | BM | SF,       // xor
    N2 | BM | SF,       // and
    N2 | BM | SF,       // or
    N2 | BM | SF,       // test
    N1 | JP | RF,       // js
    N1 | JP | RF,       // jns
    N1 | JP | RF,       // jb
    N1 | JP | RF,       // jbe
    N1 | JP | RF,       // ja
    N1 | JP | RF,       // jae
    N1,                 // push
    N1,                 // pop
    N1 | CR,            // call
    N0 | CR,            // ret
    N1 | BM,            // not
    N2 | BM | SF,       // shl
    N2 | BM | SF,       // shr
    N2 | BM | SF,       // sar
    N1 | BM | SF,       // neg
    N0,                 // pusha
    N0,                 // popa
    N0 | RF,            // pushf
    N0 | SF,            // popf
    N2,                 // movzx
    N2,                 // movsx
    N2 | BM,            // xchg
    N2 | BM,            // mul
    N2 | BM,            // div
    N2 | BM | RF | SF,  // adc
    N2 | BM | RF | SF,  // sbb
    N0,                 // nop
};

FilterVm::~FilterVm() { mem_free(memory); }

void FilterVm::ensure_memory() {
  if (memory) return;
  // The four slack bytes let a word access at the last masked address (kVmMemoryMask) stay inside
  // the allocation.
  memory = static_cast<uint8_t*>(mem_alloc_zero(kVmMemorySize + kVmMemorySlack));
  if (!memory) memory_error();
}

void FilterVm::set_memory(uint32_t address, const uint8_t* data, uint32_t size) {
  // Data already at its place is not copied again.
  if (address >= kVmMemorySize || data == memory + address) return;
  // The copy is clipped at the memory's end: address 0x3FFF0 with size 100 copies 16 bytes.
  uint32_t n = kVmMemorySize - address;
  if (n > size) n = size;
  if (n) std::memmove(memory + address, data, n);
}

uint32_t FilterVm::read32(uint32_t address) const {
  uint32_t v;
  // The address wraps into memory, so 0x40004 reads address 4; reading at 0x3FFFF takes three
  // slack bytes.
  std::memcpy(&v, memory + (address & kVmMemoryMask), 4);
  return v;
}

void FilterVm::write32(uint32_t address, uint32_t value) {
  std::memcpy(memory + (address & kVmMemoryMask), &value, 4);
}

// The operand's form comes from the top bits of a 16-bit peek, and only the bits the form uses are
// skipped. For example, 0xA000 is a register operand with register (0xA000 >> 12) & 7 = 2.
void FilterVm::decode_operand(VmOperand& op, bool byte_mode) {
  uint32_t v = code.peek16();
  op.value = 0;
  op.displacement = 0;
  op.location = nullptr;  // pointed at the value field once the command block is final
  if (v & 0x8000) {  // 1 rrr
    op.kind = kVmRegister;
    op.value = (v >> 12) & 7;
    op.location = &R[op.value];
    code.skip_bits(4);
  } else if ((v & 0x4000) == 0) {  // 00, then the immediate
    op.kind = kVmImmediate;
    code.skip_bits(2);
    op.value = byte_mode ? code.read_bits(8) : code.read_number();
  } else if ((v & 0x2000) == 0) {  // 01 0 rrr
    op.kind = kVmMemory;
    op.value = (v >> 10) & 7;
    op.location = &R[op.value];
    code.skip_bits(6);
  } else if ((v & 0x1000) == 0) {  // 01 1 0 rrr, then the displacement
    op.kind = kVmMemory;
    op.value = (v >> 9) & 7;
    op.location = &R[op.value];
    code.skip_bits(7);
    op.displacement = code.read_number();
  } else {  // 01 1 1, then the address
    op.kind = kVmMemory;
    code.skip_bits(4);
    op.displacement = code.read_number();
  }
}

void FilterVm::prepare(const uint8_t* code_bytes, uint32_t size, VmProgram& program) {
  GrowArray<VmCommand>& commands = program.commands;
  auto append_bare = [&](uint32_t opcode, uint32_t value) {
    VmCommand c{};
    c.opcode = opcode;
    c.op1.kind = c.op2.kind = kVmNone;
    c.op1.value = value;
    commands.push(c);
  };

  // The first byte must equal the XOR of all the bytes after it. Empty code fails this test and
  // becomes the bare return alone.
  uint8_t x = 0;
  for (uint32_t i = 1; i < size; i++) x ^= code_bytes[i];
  if (size > 0 && code_bytes[0] == x) {
    uint32_t type = standard_filter_type(code_bytes, size);
    if (type != 0) {
      append_bare(kVmNative, type);
    } else {
      // Code longer than the reader holds is decoded as far as the reader holds it.
      const int32_t limit = code.load(code_bytes, size);
      // Zeros behind the code, so a field running past the end reads the same every time.
      std::memset(code.buffer + limit, 0, 8);
      // Skips the checksum byte.
      code.skip_bits(8);
      if (code.read_bits(1)) {
        // The count is 64-bit so that a read_number of 0xFFFFFFFF plus one does not wrap to zero.
        // The loop also stops at the end of the code.
        uint64_t count = static_cast<uint64_t>(code.read_number()) + 1;
        for (uint64_t i = 0; i < count && code.byte_pos < limit; i++) {
          uint8_t b = static_cast<uint8_t>(code.read_bits(8));
          program.static_data.push(b);
        }
      }
      while (code.byte_pos < limit) {
        VmCommand c{};
        uint32_t v = code.peek16();
        if (v & 0x8000) {
          // The long form has the top bit set, so v >> 10 lies in 32..63 and the opcode in 8..39.
          // For example, 0xFC00 gives 63 - 24 = 39, nop.
          c.opcode = (v >> 10) - 24;
          code.skip_bits(6);
        } else {
          c.opcode = v >> 12;
          code.skip_bits(4);
        }
        const uint8_t f = kVmOpcodeFlags[c.opcode];
        // The byte-mode bit is present only for opcodes that have byte mode.
        c.byte_mode = (f & kVmHasByteMode) ? code.read_bits(1) : 0;
        c.op1.kind = c.op2.kind = kVmNone;
        const uint32_t operands = f & kVmOperandCountMask;
        if (operands > 0) decode_operand(c.op1, c.byte_mode);
        if (operands > 1) decode_operand(c.op2, c.byte_mode);
        // An immediate target of a one-operand jump or call becomes an absolute command index.
        // Values of 256 and above are absolute plus 256. Below that the value is relative to this
        // command's index: 0..7 stay as they are, 8..15 give -8..-1, 16..135 give 8..127, and
        // 136..255 give -128..-9. For example, at index 10, t = 20 gives 12 + 10 = 22. A negative
        // result wraps to a huge index, which ends the run when it is taken.
        if (operands == 1 && (f & (kVmJump | kVmCallOrReturn)) && c.op1.kind == kVmImmediate) {
          uint32_t t = c.op1.value;
          if (t >= 256) {
            t -= 256;
          } else {
            if (t >= 136)
              t -= 264;
            else if (t >= 16)
              t -= 8;
            else if (t >= 8)
              t -= 16;
            t += static_cast<uint32_t>(commands.size());
          }
          c.op1.value = t;
        }
        commands.push(c);
      }
    }
  }
  // Every program ends in a return, so running past the decoded commands always meets one.
  append_bare(kVmRet, 0);
  // The block is final now: point immediates, register-less memory operands and absent
  // operands at their own value fields.
  for (VmCommand& c : commands) {
    for (VmOperand* op : {&c.op1, &c.op2}) {
      if (!op->location) op->location = &op->value;
    }
  }
}

namespace {

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
// Flags for results with no carry: 2 (zero) when the result is 0, else just the sign bit. For
// example, 0x80000001 gives 0x80000000.
inline uint32_t zs(uint32_t r) { return r == 0 ? 2u : (r & 0x80000000u); }

}  // namespace

bool FilterVm::execute(VmCommand* commands, uint32_t count) {
  uint8_t* const mem = memory;
  auto address = [mem](const VmOperand& op) -> uint8_t* {
    // A memory operand's address is its register (or the zero value field) plus the displacement,
    // wrapped into memory. Any other operand is its own storage, so a write to an immediate
    // changes the command record for later runs.
    if (op.kind == kVmMemory) return mem + ((*op.location + op.displacement) & kVmMemoryMask);
    return reinterpret_cast<uint8_t*>(op.location);
  };
  auto stack = [mem](uint32_t sp) { return mem + (sp & kVmMemoryMask); };

  // The budget counts down once per command executed; taken jumps and returns test it.
  int32_t left = budget;
  bool ended = true;
  uint32_t ip = 0;
  while (ip < count) {
    VmCommand& c = commands[ip];
    const bool bm = c.byte_mode != 0;
    // Both addresses are formed before every command; an absent operand gives its value field,
    // which is never used.
    uint8_t* const a = address(c.op1);
    uint8_t* const b = address(c.op2);
    auto get = [bm](const uint8_t* p) { return bm ? uint32_t{*p} : load32(p); };
    auto set = [bm](uint8_t* p, uint32_t v) {
      if (bm)
        *p = static_cast<uint8_t>(v);
      else
        store32(p, v);
    };
    uint32_t target;
    switch (c.opcode) {
      case kVmMov:
        set(a, get(b));
        break;
      case kVmCmp: {
        uint32_t va = get(a), r = va - get(b);
        // The carry is a borrow: 1 - 2 gives 0xFFFFFFFF > 1, so flags become 0x80000001. In byte
        // mode the test is still on the 32-bit difference of the two bytes.
        flags = r == 0 ? 2u : (r > va ? 1u : 0u) | (r & 0x80000000u);
        break;
      }
      case kVmAdd: {
        uint32_t va = get(a), r = va + get(b);
        flags = r == 0 ? 2u : (r < va ? 1u : 0u) | (r & 0x80000000u);
        set(a, r);
        break;
      }
      case kVmSub: {
        uint32_t va = get(a), r = va - get(b);
        flags = r == 0 ? 2u : (r > va ? 1u : 0u) | (r & 0x80000000u);
        set(a, r);
        break;
      }
      case kVmAdc: {
        uint32_t carry = flags & 1, va = get(a), r = va + get(b) + carry;
        // A result equal to va with carry set means b + carry was exactly 2^32, for example b =
        // 0xFFFFFFFF: that too is a carry.
        flags = r == 0 ? 2u : (r < va || (r == va && carry) ? 1u : 0u) | (r & 0x80000000u);
        set(a, r);
        break;
      }
      case kVmSbb: {
        uint32_t carry = flags & 1, va = get(a), r = va - get(b) - carry;
        flags = r == 0 ? 2u : (r > va || (r == va && carry) ? 1u : 0u) | (r & 0x80000000u);
        set(a, r);
        break;
      }
      case kVmInc: {
        uint32_t r = get(a) + 1;
        flags = zs(r);
        set(a, r);
        break;
      }
      case kVmDec: {
        uint32_t r = get(a) - 1;
        flags = zs(r);
        set(a, r);
        break;
      }
      case kVmNeg: {
        uint32_t r = 0u - get(a);
        // The carry is set for every nonzero result.
        flags = r == 0 ? 2u : (r & 0x80000000u) | 1u;
        set(a, r);
        break;
      }
      case kVmXor: {
        uint32_t r = get(a) ^ get(b);
        flags = zs(r);
        set(a, r);
        break;
      }
      case kVmAnd: {
        uint32_t r = get(a) & get(b);
        flags = zs(r);
        set(a, r);
        break;
      }
      case kVmOr: {
        uint32_t r = get(a) | get(b);
        flags = zs(r);
        set(a, r);
        break;
      }
      case kVmTest:
        flags = zs(get(a) & get(b));
        break;
      case kVmNot:
        set(a, ~get(a));
        break;
      case kVmShl: {
        uint32_t va = get(a), n = get(b), r = va << (n & 31);
        // The carry is the last bit shifted out, bit 31 of va << (n - 1). For va = 0x40000000 and
        // n = 2 the result is 0, so flags become 3. A count of 0 takes va's bit 0.
        flags = zs(r) | ((va << ((n - 1) & 31)) >> 31);
        set(a, r);
        break;
      }
      case kVmShr: {
        // The carry is bit n - 1 of va, the last bit shifted out.
        uint32_t va = get(a), n = get(b), r = va >> (n & 31);
        flags = zs(r) | ((va >> ((n - 1) & 31)) & 1);
        set(a, r);
        break;
      }
      case kVmSar: {
        uint32_t va = get(a), n = get(b);
        uint32_t r = static_cast<uint32_t>(static_cast<int32_t>(va) >> (n & 31));
        flags = zs(r) | ((va >> ((n - 1) & 31)) & 1);
        set(a, r);
        break;
      }
      case kVmMul:
        set(a, get(a) * get(b));
        break;
      case kVmDiv: {
        uint32_t d = get(b);
        // Division by zero leaves the destination unchanged.
        if (d != 0) set(a, get(a) / d);
        break;
      }
      case kVmMovzx:
        // movzx and movsx read one byte and always store a full word, whatever the byte mode.
        store32(a, *b);
        break;
      case kVmMovsx:
        store32(a, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*b))));
        break;
      case kVmXchg: {
        // Both values are read before either is written, so two operands sharing storage stay
        // consistent.
        uint32_t va = get(a), vb = get(b);
        set(a, vb);
        set(b, va);
        break;
      }
      case kVmJmp:
        // Register and memory targets are absolute indices as they stand; immediates were made
        // absolute by prepare.
        target = load32(a);
        goto transfer;
      case kVmJz:
        if (flags & 2) {
          target = load32(a);
          goto transfer;
        }
        break;
      case kVmJnz:
        if (!(flags & 2)) {
          target = load32(a);
          goto transfer;
        }
        break;
      case kVmJs:
        if (flags & 0x80000000u) {
          target = load32(a);
          goto transfer;
        }
        break;
      case kVmJns:
        if (!(flags & 0x80000000u)) {
          target = load32(a);
          goto transfer;
        }
        break;
      case kVmJb:
        if (flags & 1) {
          target = load32(a);
          goto transfer;
        }
        break;
      case kVmJae:
        if (!(flags & 1)) {
          target = load32(a);
          goto transfer;
        }
        break;
      case kVmJbe:
        // Taken when the carry or zero flag is set.
        if (flags & 3) {
          target = load32(a);
          goto transfer;
        }
        break;
      case kVmJa:
        if (!(flags & 3)) {
          target = load32(a);
          goto transfer;
        }
        break;
      case kVmPush: {
        uint32_t v = load32(a);
        // The stack grows down from R[7], and each slot's address wraps into memory.
        R[7] -= 4;
        store32(stack(R[7]), v);
        break;
      }
      case kVmPop:
        store32(a, load32(stack(R[7])));
        R[7] += 4;
        break;
      case kVmCall:
        target = load32(a);
        R[7] -= 4;
        // The return index is that of the next command.
        store32(stack(R[7]), ip + 1);
        goto transfer;
      case kVmRet:
        // A return with the stack pointer at or past the memory's size, or to an index past the
        // program, ends the run normally. Only a return that exhausts the budget reports false.
        if (R[7] >= kVmMemorySize) goto done;
        target = load32(stack(R[7]));
        if (target >= count) goto done;
        if (--left <= 0) {
          ended = false;
          goto done;
        }
        R[7] += 4;
        ip = target;
        continue;
      case kVmPusha: {
        const uint32_t sp = R[7];
        // R[0] goes to sp - 4 and R[7] to sp - 32. popa reads the lowest slot into R[7] first, so
        // a pusha at 0x1000 followed by a popa leaves R[7] at 0x1000 again.
        for (uint32_t i = 0; i < 8; i++) store32(stack(sp - 4 * (i + 1)), R[i]);
        R[7] = sp - 32;
        break;
      }
      case kVmPopa: {
        const uint32_t sp = R[7];
        for (uint32_t i = 0; i < 8; i++) R[7 - i] = load32(stack(sp + 4 * i));
        break;
      }
      case kVmPushf:
        R[7] -= 4;
        store32(stack(R[7]), flags);
        break;
      case kVmPopf:
        // Loads the whole word, so any bits may end up in flags.
        flags = load32(stack(R[7]));
        R[7] += 4;
        break;
      case kVmNative:
        // The recognised filter works directly on this machine's memory and registers.
        run_standard_filter(*this, c.op1.value);
        break;
      default:  // nop, and anything above the defined opcodes
        break;
    }
    ip++;
    left--;
    continue;
  transfer:
    // A jump past the program ends the run normally; one that exhausts the budget ends it with
    // false.
    if (target >= count) break;
    if (--left <= 0) {
      ended = false;
      break;
    }
    ip = target;
  }
done:
  // The units taken, counting ordinary commands as well as taken jumps and returns.
  last_run_commands = budget - left;
  return ended;
}

}  // namespace kiv
