// Instruction set extensions the fast paths of crypt/ depend on, asked of the CPU once.
// Every fast path has a portable twin, so a CPU without them runs the same program.
#pragma once

namespace kiv {

struct CpuFeatures {
  bool ssse3 = false;
  bool sse41 = false;
  bool pclmul = false;
  bool aes = false;
  bool sha = false;
};

const CpuFeatures& cpu_features();

}  // namespace kiv

// The 32-bit Windows ABI only promises a 4-byte aligned stack, while SSE spills assume 16;
// entry points of vector code realign the stack themselves there.
#if defined(__i386__)
#define KIV_SIMD_ENTRY __attribute__((force_align_arg_pointer))
#else
#define KIV_SIMD_ENTRY
#endif

#if defined(__i386__) || defined(__x86_64__)
#define KIV_X86 1
#else
#define KIV_X86 0
#endif
