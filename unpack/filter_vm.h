// The filter virtual machine: a 32-bit register machine with eight registers, a flag word and
// 256 KB of byte memory. Filter code is checked and decoded once per definition into fixed-size
// command records that point straight at their operands' storage; running a program is then a
// loop over those records. However hostile the code, every access stays inside the memory
// and every run ends within its instruction budget.
#pragma once
#include <cstdint>

#include "platform/containers.h"
#include "unpack/bit_reader.h"

namespace kiv {

constexpr uint32_t kVmMemorySize = 0x40000;
constexpr uint32_t kVmMemoryMask = kVmMemorySize - 1;
// A 32-bit access at the last address reaches three bytes past it.
constexpr uint32_t kVmMemorySlack = 4;
constexpr uint32_t kVmGlobalAddress = 0x3C000;
constexpr uint32_t kVmGlobalSize = 0x2000;
constexpr uint32_t kVmFixedGlobalSize = 64;  // registers, sizes, position, exec count
constexpr uint32_t kVmGlobalOutputSize = 0x1C;
constexpr uint32_t kVmGlobalOutputStart = 0x20;
constexpr uint32_t kVmGlobalWrittenLow = 0x24;
constexpr uint32_t kVmGlobalWrittenHigh = 0x28;
constexpr uint32_t kVmGlobalExecCount = 0x2C;

enum VmOpcode : uint32_t {
  kVmMov, kVmCmp, kVmAdd, kVmSub, kVmJz, kVmJnz, kVmInc, kVmDec, kVmJmp, kVmXor,
  kVmAnd, kVmOr, kVmTest, kVmJs, kVmJns, kVmJb, kVmJbe, kVmJa, kVmJae, kVmPush,
  kVmPop, kVmCall, kVmRet, kVmNot, kVmShl, kVmShr, kVmSar, kVmNeg, kVmPusha, kVmPopa,
  kVmPushf, kVmPopf, kVmMovzx, kVmMovsx, kVmXchg, kVmMul, kVmDiv, kVmAdc, kVmSbb, kVmNop,
  kVmNative,  // a recognised standard filter; never decoded from code
  kVmOpcodeCount
};

// Per opcode 0..39, as the code format defines it.
enum VmOpcodeFlag : uint8_t {
  kVmOperandCountMask = 0x03,
  kVmHasByteMode = 0x04,
  kVmJump = 0x08,
  kVmCallOrReturn = 0x10,
  kVmReadsFlags = 0x20,
  kVmSetsFlags = 0x40,
};
extern const uint8_t kVmOpcodeFlags[40];

enum VmOperandKind : uint32_t { kVmRegister, kVmImmediate, kVmMemory, kVmNone };

struct VmOperand {
  uint32_t kind;
  uint32_t value;         // register number, the immediate, or 0
  uint32_t displacement;  // added to the address of a memory operand
  // The register (register operands and memory operands with a register), else the operand's
  // own value field, so an immediate is storage like any other and may be written.
  uint32_t* location;
};

struct VmCommand {
  uint32_t opcode;
  uint32_t byte_mode;
  VmOperand op1;
  VmOperand op2;
};

// A prepared program. Its commands point into themselves, so the command block never moves
// once prepare has finished.
struct VmProgram {
  GrowArray<VmCommand> commands;
  ByteArray static_data;
};

class FilterVm {
 public:
  static constexpr int32_t kBudget = 25000000;

  FilterVm() = default;
  ~FilterVm();
  FilterVm(const FilterVm&) = delete;
  FilterVm& operator=(const FilterVm&) = delete;

  // Allocates the memory on first use (memory_error when that fails).
  void ensure_memory();
  // Checks and decodes code into program (which must be empty). Code with a wrong checksum
  // becomes a bare return; a recognised standard filter becomes native + return.
  void prepare(const uint8_t* code, uint32_t size, VmProgram& program);
  // Runs commands[0..count) with the current registers and memory: true when the program
  // ended, false when it ran out of budget. last_run_commands tells what the run took.
  bool execute(VmCommand* commands, uint32_t count);

  // Copies min(size, memory end - address) bytes to address; nothing at or past the end.
  void set_memory(uint32_t address, const uint8_t* data, uint32_t size);
  uint32_t read32(uint32_t address) const;
  void write32(uint32_t address, uint32_t value);

  uint8_t* memory = nullptr;  // kVmMemorySize + kVmMemorySlack bytes
  int32_t budget = kBudget;   // commands a run may take; fuzzers lower it to go faster
  int32_t last_run_commands = 0;  // budget units the last run used
  uint32_t R[8] = {};
  uint32_t flags = 0;  // bit 0 carry, bit 1 zero, bit 31 sign
  BitReader code;

 private:
  void decode_operand(VmOperand& op, bool byte_mode);
};

}  // namespace kiv
