// The fault plan of the tests (fault_injection.h). One plan for the process, as the engine
// runs on one thread.
#include "platform/fault_injection.h"

namespace kiv {

bool fault_counting = false;

namespace {

constexpr int kKindCount = static_cast<int>(Fault::kKinds);
uint64_t counts[kKindCount];
Fault armed_kind = Fault::kOpen;
uint64_t armed_at = 0;

}  // namespace

bool fault_hit(Fault kind) {
  uint64_t n = ++counts[static_cast<int>(kind)];
  return kind == armed_kind && n == armed_at;
}

void arm_faults(Fault kind, uint64_t fail_at) {
  for (uint64_t& c : counts) c = 0;
  armed_kind = kind;
  armed_at = fail_at;
  fault_counting = true;
}

void disarm_faults() { fault_counting = false; }

uint64_t fault_count(Fault kind) { return counts[static_cast<int>(kind)]; }

const char* fault_name(Fault kind) {
  static const char* const kNames[kKindCount] = {"open",      "create",         "read",
                                                 "write",     "seek",           "set times",
                                                 "set attributes", "make folder", "allocate"};
  int i = static_cast<int>(kind);
  return i >= 0 && i < kKindCount ? kNames[i] : "?";
}

}  // namespace kiv
