// The filter machine on hand-assembled programs: the code loader (checksum, relative targets,
// static data), the command set's edge cases and flag rules, the budget, and that no program
// reaches outside the machine's memory.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/vm_assembler.h"
#include "unpack/filter_vm.h"

namespace kiv {
namespace {

using test::at;
using test::imm;
using test::mem;
using test::reg;
using test::VmAssembler;

// Fixture around one machine whose memory is set up once per test; each load replaces the program,
// while registers other than R7 and the flags, and all memory, carry over from one load or run to
// the next. Tests that depend on a register set it before calling run.
struct FilterVmTest : ::testing::Test {
  FilterVm vm;
  std::unique_ptr<VmProgram> program;
  FilterVmTest() { vm.ensure_memory(); }
  void load(const std::vector<uint8_t>& code) {
    // A fresh program object on every load, so commands, static data or rewritten immediates from
    // an earlier load cannot leak into this one.
    program = std::make_unique<VmProgram>();
    vm.prepare(code.data(), static_cast<uint32_t>(code.size()), *program);
  }
  void load(const VmAssembler& a) { load(a.finish()); }
  bool run() {
    // R7 at the top of memory is the empty stack: a return popped from here ends the program, and
    // several tests expect R7 to come back to this value.
    vm.R[7] = kVmMemorySize;
    vm.flags = 0;
    // True when the program ended on its own; false when it ran out of budget, as the endless-loop
    // test shows.
    return vm.execute(program->commands.data(), static_cast<uint32_t>(program->commands.size()));
  }
  // The reference points into the current program and is only valid until the next load.
  VmCommand& command(size_t i) { return program->commands[i]; }
};

TEST_F(FilterVmTest, WrongChecksumGivesABareReturn) {
  VmAssembler a;
  a.mov(at(0), imm(0x12345678));
  std::vector<uint8_t> code = a.finish();
  // The first byte holds the XOR of all the other bytes (the truncation tests below build it that
  // way), so flipping one bit there breaks the check without touching the commands.
  code[0] ^= 1;
  load(code);
  ASSERT_EQ(program->commands.size(), 1u);
  EXPECT_EQ(command(0).opcode, kVmRet);
  EXPECT_TRUE(run());
  EXPECT_EQ(vm.read32(0), 0u);

  code[0] ^= 1;
  load(code);
  EXPECT_TRUE(run());
  EXPECT_EQ(vm.read32(0), 0x12345678u);
  // The loader closes a good program with a return too.
  EXPECT_EQ(program->commands[program->commands.size() - 1].opcode, kVmRet);
}

TEST_F(FilterVmTest, StaticDataComesBeforeTheCommands) {
  VmAssembler a;
  a.mov(reg(0), imm(7));
  // The three data bytes are written ahead of the commands, yet command 0 is still the mov.
  load(a.finish({1, 2, 3}));
  ASSERT_EQ(program->static_data.size(), 3u);
  EXPECT_EQ(program->static_data[2], 3);
  EXPECT_EQ(command(0).opcode, kVmMov);
  EXPECT_EQ(command(0).op2.value, 7u);
}

TEST_F(FilterVmTest, JumpImmediatesAreFixedUpRelativeToTheCommand) {
  struct Case {
    uint32_t immediate;
    uint32_t index;  // of the jump
    int64_t target;
  };
  // From these cases, an immediate below 256 counts from the jump's own index: 0..7 add
  // themselves, 8..15 subtract 16, 16..135 subtract 8, and 136..255 subtract 264. For example, 16
  // at command 20 gives 28, and 136 gives -108, stored wrapped as a 32-bit value. An immediate of
  // 256 or more is absolute, minus 256: 300 gives 44.
  const Case cases[] = {
      {8, 20, 12},    // 8 places back
      {16, 20, 28},   // 8 places forward
      {256, 20, 0},   // absolute command 0
      {300, 20, 44},  // absolute
      {7, 20, 27},    {15, 20, 19},  {135, 20, 147}, {136, 20, -108},
      {255, 20, 11},  {0, 20, 20},
  };
  for (const Case& c : cases) {
    VmAssembler a;
    for (uint32_t i = 0; i < c.index; i++) a.nop();
    a.op(kVmJmp, false, imm(c.immediate));
    a.op(kVmCall, false, imm(c.immediate));
    load(a);
    EXPECT_EQ(command(c.index).op1.value, static_cast<uint32_t>(c.target)) << c.immediate;
    // The call one command later: the same absolute target, a relative one moves along.
    const int64_t call_target = c.immediate >= 256 ? c.target : c.target + 1;
    EXPECT_EQ(command(c.index + 1).op1.value, static_cast<uint32_t>(call_target)) << c.immediate;
  }
  // Only immediates are fixed up; push has no target.
  VmAssembler a;
  // A push of 8 would become command -8 if it were treated as relative.
  a.op(kVmPush, false, imm(8));
  load(a);
  EXPECT_EQ(command(0).op1.value, 8u);
}

TEST_F(FilterVmTest, RelativeJumpsRun) {
  // 16 jumps 8 commands forward over eight increments; 8 jumps back into them.
  VmAssembler a;
  a.op(kVmJmp, false, imm(16));       // 0 -> 8
  for (int i = 0; i < 7; i++) a.inc(reg(0));  // 1..7
  a.cmp(reg(1), imm(0));              // 8
  a.op(kVmJnz, false, imm(256 + 12)); // 9: done once R1 was set
  a.inc(reg(1));                      // 10
  a.op(kVmJmp, false, imm(8 + 4));    // 11: 12 - 16 + 11 = 7 -> the last increment
  load(a);
  // Trace: 0 jumps to 8; R1 is 0, so the jnz falls through; 10 sets R1; 11 jumps back to 7, so R0
  // becomes 1; at 8 the jnz now jumps to absolute 12, the closing return, which ends the program.
  EXPECT_TRUE(run());
  EXPECT_EQ(vm.R[0], 1u);
  EXPECT_EQ(vm.R[1], 1u);
}

TEST_F(FilterVmTest, ReturnOnAnEmptyStackEndsTheProgram) {
  VmAssembler a;
  a.ret();
  a.mov(reg(0), imm(1));
  load(a);
  EXPECT_TRUE(run());
  // The mov after the return never runs.
  EXPECT_EQ(vm.R[0], 0u);
}

TEST_F(FilterVmTest, CallAndReturn) {
  VmAssembler a;
  VmAssembler::Label sub = a.label();
  a.call(sub);
  a.add(reg(0), imm(100));
  a.ret();
  a.bind(sub);
  a.inc(reg(0));
  a.ret();
  load(a);
  EXPECT_TRUE(run());
  EXPECT_EQ(vm.R[0], 101u);
  EXPECT_EQ(vm.R[7], kVmMemorySize);
  // The call pushed index 1, the add after it; the pop leaves the word in memory. R0 is 1 from the
  // subroutine plus 100.
  EXPECT_EQ(vm.read32(kVmMemorySize - 4), 1u);  // the return index that was pushed
}

TEST_F(FilterVmTest, ReturnToAnIndexPastTheProgramEndsIt) {
  VmAssembler a;
  a.push(imm(1000));
  // The return pops 1000, which is beyond the last command, so the program ends instead of
  // jumping.
  a.ret();
  a.mov(reg(0), imm(1));
  load(a);
  EXPECT_TRUE(run());
  EXPECT_EQ(vm.R[0], 0u);
}

TEST_F(FilterVmTest, AnEndlessLoopRunsOutOfBudget) {
  VmAssembler a;
  VmAssembler::Label loop = a.here();
  a.inc(reg(0));
  a.jmp(loop);
  load(a);
  EXPECT_FALSE(run());
  // Two commands a round, each lowering the budget by one.
  EXPECT_EQ(vm.R[0], static_cast<uint32_t>(FilterVm::kBudget / 2));

  VmAssembler b;
  VmAssembler::Label self = b.here();
  b.jmp(self);
  load(b);
  // A loop of a single command also runs out of budget.
  EXPECT_FALSE(run());
}

TEST_F(FilterVmTest, DivisionByZeroDoesNothing) {
  VmAssembler a;
  a.mov(reg(0), imm(1234));
  // R1 is never set in this test; the expected 1234 means the divide by it left R0 alone. Below,
  // 100 / 7 truncates to 14.
  a.div(reg(0), reg(1));
  a.mov(reg(2), imm(100));
  a.div(reg(2), imm(7));
  load(a);
  EXPECT_TRUE(run());
  EXPECT_EQ(vm.R[0], 1234u);
  EXPECT_EQ(vm.R[2], 14u);
}

TEST_F(FilterVmTest, PushaAndPopa) {
  VmAssembler a;
  for (uint32_t i = 0; i < 7; i++) a.mov(reg(i), imm(0x1000 + i));
  a.pusha();
  for (uint32_t i = 0; i < 7; i++) a.mov(reg(i), imm(0));
  // Copy R7 after pusha: the push and pop that follow must work from it. Both R5 and R6 are
  // overwritten again by popa.
  a.mov(reg(6), reg(7));  // R7 after pusha
  a.push(reg(6));
  a.pop(reg(5));
  a.popa();
  load(a);
  EXPECT_TRUE(run());
  for (uint32_t i = 0; i < 7; i++) EXPECT_EQ(vm.R[i], 0x1000 + i) << i;
  EXPECT_EQ(vm.R[7], kVmMemorySize);
  // R0 highest, the old R7 lowest.
  EXPECT_EQ(vm.read32(kVmMemorySize - 4), 0x1000u);
  EXPECT_EQ(vm.read32(kVmMemorySize - 28), 0x1006u);
  // pusha stored eight words of 4 bytes, 32 in all; the lowest word is R7 as it was before the
  // push.
  EXPECT_EQ(vm.read32(kVmMemorySize - 32), kVmMemorySize);
}

TEST_F(FilterVmTest, AProgramThatWritesItsOwnImmediateKeepsTheChangeForItsNextRun) {
  VmAssembler a;
  // First run: R1 = 9 takes 5 and the command keeps 9. Second run: R1 = 3 takes that 9. The
  // program object is not reloaded in between, so the change holds.
  a.xchg(reg(1), imm(5));  // R1 gets the immediate, the immediate gets R1
  a.mov(at(0x100), reg(1));
  a.inc(imm(40));          // and an immediate as the target of an increment
  a.mov(at(0x104), imm(0));
  load(a);
  vm.R[1] = 9;
  EXPECT_TRUE(run());
  EXPECT_EQ(vm.read32(0x100), 5u);
  vm.R[1] = 3;
  EXPECT_TRUE(run());
  EXPECT_EQ(vm.read32(0x100), 9u);
  // Two runs of the increment on its own immediate: 40 becomes 42.
  EXPECT_EQ(command(2).op1.value, 42u);
}

TEST_F(FilterVmTest, MemoryOperandsAreMaskedIntoTheMemory) {
  VmAssembler a;
  a.mov(reg(0), imm(0xFFFFFFFF));
  // R0 = 0xFFFFFFFF masks to 0x3FFFF, the last byte of memory, so only the low byte 0x44 lands
  // inside it.
  a.mov(mem(0), imm(0x11223344));             // at 0x3FFFF, the word reaching into the slack
  a.mov(mem(0, 0x40001), imm(0xAABBCCDD));    // 0x40000 -> 0
  a.mov(at(0x40004), imm(0x55));               // -> 4
  a.movzx(reg(1), mem(0));
  // Byte 3 is the top byte of 0xAABBCCDD, stored little-endian at 0, and is not touched by the
  // write at 4. 0xAA sign-extends to 0xFFFFFFAA.
  a.movsx(reg(2), at(3));
  load(a);
  EXPECT_TRUE(run());
  EXPECT_EQ(vm.memory[0x3FFFF], 0x44);
  EXPECT_EQ(vm.read32(0), 0xAABBCCDDu);
  EXPECT_EQ(vm.read32(4), 0x55u);
  EXPECT_EQ(vm.R[1], 0x44u);
  EXPECT_EQ(vm.R[2], 0xFFFFFFAAu);
}

TEST_F(FilterVmTest, AStackPointerOutsideTheMemoryIsMasked) {
  VmAssembler a;
  a.mov(reg(7), imm(2));  // the push wraps to the top of memory
  // 2 - 4 wraps to 0xFFFFFFFE, and masking gives 0x3FFFE. R7 is then set back to the top so the
  // closing return finds an empty stack.
  a.push(imm(0xCAFEBABE));
  a.mov(reg(7), imm(kVmMemorySize));
  load(a);
  EXPECT_TRUE(run());
  EXPECT_EQ(vm.read32(0x3FFFE), 0xCAFEBABEu);

  VmAssembler b;
  b.mov(reg(7), imm(16));  // pusha from near the bottom wraps too
  b.mov(reg(0), imm(0x77));
  b.pusha();
  b.mov(reg(7), imm(kVmMemorySize));
  load(b);
  EXPECT_TRUE(run());
  EXPECT_EQ(vm.read32(12), 0x77u);
  // R0 goes first, at 16 - 4 = 12. Eight words later the old R7 (16) sits at 16 - 32, which wraps
  // to 0x3FFF0.
  EXPECT_EQ(vm.read32(0x3FFF0), 16u);
}

// One command on R0 = A, R1 = B with the carry given, in 32-bit or byte mode; the result is R0
// (or the low byte in byte mode) and the flags after the command.
struct FlagCase {
  const char* name;
  uint32_t opcode;
  bool byte_mode;
  uint32_t a, b;
  bool carry_in;
  // Compared with R0, masked to the low byte in byte mode except for mov, whose high bytes matter.
  uint32_t result;
  // The whole flag word, with the bits named in FlagRules.
  uint32_t flags;
};

TEST_F(FilterVmTest, FlagRules) {
  // The flag bits as the cases use them: carry in bit 0, zero in bit 1, sign in bit 31.
  constexpr uint32_t C = 1, Z = 2, S = 0x80000000u;
  const FlagCase cases[] = {
      {"add carries", kVmAdd, false, 0xFFFFFFFF, 2, false, 1, C},
      {"add to zero", kVmAdd, false, 0xFFFFFFFF, 1, false, 0, Z},
      {"add sign", kVmAdd, false, 0x7FFFFFFF, 1, false, 0x80000000, S},
      {"byte add 0x80 + 0x80 stores 0, no Z, no C", kVmAdd, true, 0x80, 0x80, false, 0, 0},
      {"byte add 0xFF + 1", kVmAdd, true, 0xFF, 1, false, 0, 0},
      {"sub borrow", kVmSub, false, 1, 2, false, 0xFFFFFFFF, C | S},
      {"sub zero", kVmSub, false, 5, 5, false, 0, Z},
      {"byte sub borrow from the 32-bit value", kVmSub, true, 1, 2, false, 0xFF, C | S},
      {"cmp keeps A", kVmCmp, false, 3, 5, false, 3, C | S},
      {"adc with carry", kVmAdc, false, 1, 1, true, 3, 0},
      {"adc wrap to A", kVmAdc, false, 5, 0xFFFFFFFF, true, 5, C},
      {"adc zero", kVmAdc, false, 0xFFFFFFFF, 0, true, 0, Z},
      {"sbb with carry", kVmSbb, false, 5, 1, true, 3, 0},
      {"sbb wrap to A", kVmSbb, false, 5, 0xFFFFFFFF, true, 5, C},
      {"sbb borrow", kVmSbb, false, 0, 0, true, 0xFFFFFFFF, C | S},
      {"neg", kVmNeg, false, 1, 0, false, 0xFFFFFFFF, C | S},
      {"neg zero", kVmNeg, false, 0, 0, false, 0, Z},
      {"inc sign", kVmInc, false, 0x7FFFFFFF, 0, true, 0x80000000, S},
      {"dec zero", kVmDec, false, 1, 0, true, 0, Z},
      {"byte inc 0xFF is 0x100", kVmInc, true, 0xFF, 0, false, 0, 0},
      {"xor", kVmXor, false, 0xF0F0F0F0, 0xF0F0F0F0, true, 0, Z},
      {"and", kVmAnd, false, 0x80000001, 0x80000000, true, 0x80000000, S},
      {"or", kVmOr, false, 1, 2, true, 3, 0},
      {"test stores nothing", kVmTest, false, 6, 1, true, 6, Z},
      {"shl by 0 keeps A, carry from bit 0", kVmShl, false, 0x80000001, 0, false, 0x80000001,
       S | C},
      {"shl by 0, bit 0 clear", kVmShl, false, 2, 0, true, 2, 0},
      {"shl carry out of bit 31", kVmShl, false, 0x80000000, 1, false, 0, Z | C},
      {"shl by 33 is by 1", kVmShl, false, 3, 33, false, 6, 0},
      {"shr carry", kVmShr, false, 3, 1, false, 1, C},
      {"shr by 0 carry from bit 31", kVmShr, false, 0x80000000, 0, false, 0x80000000, S | C},
      {"sar shifts the sign in", kVmSar, false, 0x80000000, 4, false, 0xF8000000, S},
      {"byte sar acts as shr", kVmSar, true, 0x80, 1, false, 0x40, 0},
      {"byte shl stores the low byte", kVmShl, true, 0x81, 1, false, 0x02, 0},
      {"mul keeps flags", kVmMul, false, 0x10000, 0x10001, true, 0x10000, C},
      {"div keeps flags", kVmDiv, false, 7, 2, true, 3, C},
      {"not keeps flags", kVmNot, false, 0, 0, true, 0xFFFFFFFF, C},
      {"byte mov keeps the register's high bytes", kVmMov, true, 0x12345678, 0xAB, false,
       0x123456AB, 0},
  };
  for (const FlagCase& c : cases) {
    VmAssembler a;
    a.mov(reg(0), imm(c.a));
    a.mov(reg(1), imm(c.b));
    a.push(imm(c.carry_in ? 1 : 0));
    // popf takes the flags from the stack; this is how the carry is set before the command.
    a.popf();
    a.op(c.opcode, c.byte_mode, reg(0), reg(1));
    load(a);
    EXPECT_TRUE(run()) << c.name;
    uint32_t result = vm.R[0];
    if (c.byte_mode && c.opcode != kVmMov) result &= 0xFF;
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(vm.flags, c.flags) << c.name;
  }
}

TEST_F(FilterVmTest, ConditionalJumps) {
  struct Case {
    uint32_t opcode;
    uint32_t flags;
    bool taken;
  };
  // A taken jump skips the increment, leaving R0 at 0. Jbe is taken on zero or carry, Ja only when
  // neither bit is set.
  const Case cases[] = {
      {kVmJz, 2, true},          {kVmJz, 0, false},        {kVmJnz, 0, true},
      {kVmJnz, 2, false},        {kVmJs, 0x80000000, true}, {kVmJs, 1, false},
      {kVmJns, 1, true},         {kVmJns, 0x80000000, false}, {kVmJb, 1, true},
      {kVmJb, 2, false},         {kVmJae, 2, true},        {kVmJae, 1, false},
      {kVmJbe, 2, true},         {kVmJbe, 1, true},        {kVmJbe, 0x80000000, false},
      {kVmJa, 0, true},          {kVmJa, 2, false},        {kVmJa, 1, false},
  };
  for (const Case& c : cases) {
    VmAssembler a;
    VmAssembler::Label skip = a.label();
    a.push(imm(c.flags));
    a.popf();
    a.op(c.opcode, false, VmAssembler::to(skip));
    a.inc(reg(0));
    a.bind(skip);
    a.ret();
    load(a);
    // R0 survives from the previous case's run, so it is cleared before each one.
    vm.R[0] = 0;
    EXPECT_TRUE(run());
    EXPECT_EQ(vm.R[0], c.taken ? 0u : 1u) << c.opcode << " " << c.flags;
  }
}

TEST_F(FilterVmTest, XchgAndPopIntoMemory) {
  VmAssembler a;
  a.mov(at(0x10), imm(0x11111111));
  a.mov(reg(0), imm(0x22222222));
  a.xchg(reg(0), at(0x10));
  a.xchgb(at(0x20), at(0x10));
  a.push(imm(0x33));
  a.pop(at(0x30));
  load(a);
  EXPECT_TRUE(run());
  EXPECT_EQ(vm.R[0], 0x11111111u);
  // xchgb swaps single bytes: the 0x22 at 0x10 goes to 0x20, and the byte found at 0x20 (0x00)
  // takes its place.
  EXPECT_EQ(vm.read32(0x10), 0x22222200u);
  EXPECT_EQ(vm.memory[0x20], 0x22);
  EXPECT_EQ(vm.read32(0x30), 0x33u);
}

TEST_F(FilterVmTest, MemoryPersistsBetweenRuns) {
  VmAssembler a;
  a.add(at(0x500), imm(1));
  load(a);
  EXPECT_TRUE(run());
  EXPECT_TRUE(run());
  // Memory is not cleared between runs, so the add accumulates to 2.
  EXPECT_EQ(vm.read32(0x500), 2u);
}

TEST_F(FilterVmTest, CodeEndingInsideACommandIsDecodedFromZeroBits) {
  // Any truncation of a program prepares and runs without leaving the memory.
  VmAssembler a;
  a.mov(mem(0, 0x12345), imm(0xDEADBEEF));
  a.add(at(0x3FFFE), imm(0x1000));
  std::vector<uint8_t> full = a.finish();
  for (size_t n = 1; n <= full.size(); n++) {
    std::vector<uint8_t> code(full.begin(), full.begin() + static_cast<long>(n));
    uint8_t x = 0;
    for (size_t i = 1; i < code.size(); i++) x ^= code[i];
    // Recompute the XOR check over the cut code so it passes. For n = 1 there is nothing to XOR
    // and the byte is 0.
    code[0] = x;
    load(code);
    EXPECT_TRUE(run());
  }
}

TEST_F(FilterVmTest, CodeLongerThanTheReaderIsDecodedAsFarAsItHolds) {
  // 40000 bytes of nops (6 bits each): only the first 32768 bytes are decoded.
  test::BitWriter w;
  w.put(0, 8);
  w.put_bit(0);
  while (w.bit_count() + 6 <= 40000 * 8) w.put(kVmNop + 24, 6);
  std::vector<uint8_t> code = w.finish();
  code.resize(40000, 0);
  uint8_t x = 0;
  for (size_t i = 1; i < code.size(); i++) x ^= code[i];
  code[0] = x;
  load(code);
  // 32768 * 8 / 6 = 43690 full commands at most, plus two more: a cut one and the closing return.
  EXPECT_LE(program->commands.size(), 32768u * 8 / 6 + 2);
  EXPECT_GE(program->commands.size(), 32760u * 8 / 6);
  // The result is ignored; only that execution stays inside the memory matters here.
  run();  // whatever the last, cut command does
}

}  // namespace
}  // namespace kiv
