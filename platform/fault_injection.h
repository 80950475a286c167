// Fault injection for the tests: the n-th operation of a kind fails the way the system call
// would have failed. Nothing happens unless a test arms it; an armed plan also counts the
// operations of every kind, so that a sweep knows how many there are to fail.
#pragma once
#include <cstdint>

namespace kiv {

enum class Fault : int {
  kOpen,
  kCreate,
  kRead,
  kWrite,
  kSeek,
  kSetTimes,
  kSetAttributes,
  kMakeFolder,
  kAlloc,
  kKinds
};

extern bool fault_counting;  // set while a plan is armed
bool fault_hit(Fault kind);  // counts the operation; true when it is the one to fail

inline bool inject_fault(Fault kind) { return fault_counting && fault_hit(kind); }

// Counts every kind from zero and fails operation fail_at (from 1) of the given kind; 0
// only counts.
void arm_faults(Fault kind, uint64_t fail_at);
void disarm_faults();
uint64_t fault_count(Fault kind);
const char* fault_name(Fault kind);

}  // namespace kiv
