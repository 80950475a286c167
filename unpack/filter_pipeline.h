// The filter pipeline of method 29: reads filter records from LZ and PPM blocks, keeps the
// filter definitions and the queue of blocks waiting to be filtered, and at every flush of the
// window runs each queued block that is complete through the filter machine, writing its
// output in place of the block. Every LzDecoder owns one and installs it as its filter hook.
#pragma once
#include <cstdint>

#include "platform/containers.h"
#include "unpack/bit_reader.h"
#include "unpack/filter_vm.h"
#include "unpack/lz_decoder.h"

namespace kiv {

struct FilterDef {
  VmProgram program;
  uint32_t exec_count = 0;  // later records that used this definition
};

struct FilterInstance {
  uint32_t block_start = 0;  // window position
  uint32_t block_length = 0;
  uint32_t exec_count = 0;
  // The block starts beyond the part of the window that was free at its record: the next
  // flush passes it over once.
  bool next_window = false;
  // Set while a flush passes over an instance for the window's next round (see flush).
  bool deferred = false;
  VmCommand* commands = nullptr;  // the definition's, not owned
  uint32_t command_count = 0;
  // The definition's static data, shared: a definition outlives every use queued for it.
  const uint8_t* static_data = nullptr;
  uint32_t static_size = 0;
  ByteArray global_data;  // at least kVmFixedGlobalSize bytes
  uint32_t init_regs[7] = {};
  uint8_t* filtered_data = nullptr;  // into VM memory, after a run
  uint32_t filtered_size = 0;
  uint32_t counted_bytes = 0;  // what the pipeline counts for it against kMaxFilterBytes
};

class FilterPipeline final : public LzFilterHook {
 public:
  // Record bodies and filter code longer than this are not read past it.
  static constexpr int32_t kBodyLimit = BitReader::kBufferSize;

  // Bounds on what records may ask for, far above what packers write (README, "Limits").
  // Crossing one ends the entry as damaged (LzDecoder::Output::over_limit).
  // Filter machine commands a decoder may run: one run's budget to begin with, and this many
  // more for every window byte a run takes in. Filters that packers write need a few
  // commands per byte (the standard ones run natively and count as one command per run).
  static constexpr int64_t kVmCommandsPerByte = 256;
  static constexpr uint32_t kMaxDefinitions = 1024;  // alive at once
  static constexpr uint32_t kMaxQueued = 8192;       // uses waiting for their block at once
  // Memory of the definitions (commands and static data) and queued uses together.
  static constexpr uint64_t kMaxFilterBytes = 16u << 20;

  FilterPipeline() = default;
  ~FilterPipeline();
  FilterPipeline(const FilterPipeline&) = delete;
  FilterPipeline& operator=(const FilterPipeline&) = delete;

  bool read_filter_lz(LzDecoder& decoder) override;
  bool read_filter_ppm(LzDecoder& decoder) override;
  void flush(LzDecoder& decoder) override;
  void reset_filters() override;

  // Commands the machine may still run for this decoder (kVmCommandsPerByte).
  int64_t vm_allowance = FilterVm::kBudget;

  // Parses a record body (flags byte F apart) and queues its instance. False: the record is
  // invalid and decoding stops; nothing of it stays queued.
  bool add_filter(LzDecoder& decoder, uint32_t flags, const uint8_t* body, uint32_t size);
  // One VM run of an instance whose block already lies at VM address 0.
  void run_filter(LzDecoder& decoder, FilterInstance& instance);

  FilterVm vm;
  GrowArray<FilterDef*> filters;
  GrowArray<FilterInstance*> pending_filters;  // arrival order; null for an empty slot
  GrowArray<uint32_t> old_filter_lengths;
  uint32_t last_filter = 0;

 private:
  void drop_passed(uint32_t begin, uint32_t end);
  void remove_instance(size_t slot);
  void compact_pending();
  bool held_flush(LzDecoder& decoder);
  void note_filter_bytes(LzDecoder& decoder);
  static uint64_t instance_bytes(const FilterInstance& f);

  // With assertions on: the live count, the compact flag and every queued instance agree.
  void check_queue() const;
  size_t pending_live_ = 0;       // instances queued
  bool pending_compact_ = true;  // they fill slots 0 .. pending_live_ - 1
  uint64_t definition_bytes_ = 0;
  uint64_t queued_bytes_ = 0;
  // A flush that stopped at a block not yet complete leaves it held (see held_flush): the
  // instance, the nearest block start among the instances queued before it (as a distance
  // from the held start), and how many queued instances that flush had seen.
  FilterInstance* held_ = nullptr;
  uint32_t held_ahead_distance_ = 0;
  size_t held_seen_ = 0;
  BitReader body_reader_;
  ByteArray body_;
  ByteArray code_;
};

}  // namespace kiv
