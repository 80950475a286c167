// CPUID probing for the carry-less multiply, AES and SHA instructions. The answer is taken
// once; the process never migrates to a CPU with a different feature set.
#include "crypt/cpu_features.h"

#if KIV_X86
#include <cpuid.h>
#endif

namespace kiv {

namespace {

CpuFeatures probe() {
  CpuFeatures f;
#if KIV_X86
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
  f.ssse3 = (c >> 9) & 1;
  f.sse41 = (c >> 19) & 1;
  f.pclmul = ((c >> 1) & 1) && f.sse41;
  f.aes = ((c >> 25) & 1) && f.sse41;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) f.sha = ((b >> 29) & 1) && f.sse41 && f.ssse3;
#endif
  return f;
}

}  // namespace

const CpuFeatures& cpu_features() {
  static const CpuFeatures features = probe();
  return features;
}

}  // namespace kiv
