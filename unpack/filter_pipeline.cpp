// Filter records and the flush that interleaves plain window bytes with filtered blocks.
#include "unpack/filter_pipeline.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/assertions.h"
#include "platform/error_state.h"
#include "platform/memory.h"
#include "unpack/filter_format.h"

namespace kiv {

using namespace filter_format;

namespace {

constexpr uint32_t kMask = LzDecoder::kWindowMask;
constexpr uint32_t kMaxCodeSize = 0xFFFF;
constexpr uint32_t kMaxGlobalDataSize = 0xFFFF;
constexpr uint32_t kMaxStaticCopy = 8191;

template <typename T>
T* create() {
  void* block = mem_alloc(sizeof(T));
  if (!block) memory_error();
  return new (block) T();
}

template <typename T>
void destroy(T* p) {
  if (!p) return;
  p->~T();
  mem_free(p);
}

inline void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

FilterPipeline::~FilterPipeline() { reset_filters(); }

void FilterPipeline::reset_filters() {
  for (FilterDef* d : filters) destroy(d);
  for (FilterInstance* f : pending_filters) destroy(f);
  filters.clear();
  pending_filters.clear();
  old_filter_lengths.clear();
  last_filter = 0;
  pending_live_ = 0;
  pending_compact_ = true;
  definition_bytes_ = queued_bytes_ = 0;
  held_ = nullptr;
}

void FilterPipeline::remove_instance(size_t slot) {
  FilterInstance* f = pending_filters[slot];
  if (f == held_) held_ = nullptr;
  queued_bytes_ -= f->counted_bytes;
  destroy(f);
  pending_filters[slot] = nullptr;
  pending_live_--;
  if (slot != pending_live_) pending_compact_ = false;
}

// Closes the gaps, keeping the order.
void FilterPipeline::compact_pending() {
  size_t used = 0;
  for (size_t i = 0; i < pending_filters.size(); i++)
    if (pending_filters[i]) pending_filters[used++] = pending_filters[i];
  for (size_t i = used; i < pending_filters.size(); i++) pending_filters[i] = nullptr;
  pending_live_ = used;
  pending_compact_ = true;
}

uint64_t FilterPipeline::instance_bytes(const FilterInstance& f) {
  return sizeof(FilterInstance) + f.global_data.capacity();
}

void FilterPipeline::note_filter_bytes(LzDecoder& decoder) {
  DecoderWork& w = decoder.work;
  const uint64_t bytes = definition_bytes_ + queued_bytes_;
  if (bytes > w.filter_bytes_peak) w.filter_bytes_peak = bytes;
  if (filters.size() > w.definitions_peak) w.definitions_peak = static_cast<uint32_t>(filters.size());
  if (pending_live_ > w.queued_peak) w.queued_peak = static_cast<uint32_t>(pending_live_);
}

bool FilterPipeline::read_filter_lz(LzDecoder& decoder) {
  BitReader& in = decoder.input;
  uint32_t flags = in.read_bits(8);
  uint32_t first = 0, second = 0;
  if (length_bytes(flags) >= 1) first = in.read_bits(8);
  if (length_bytes(flags) == 2) second = in.read_bits(8);
  uint32_t length = body_length(flags, first, second);
  body_.resize(length);
  for (uint32_t i = 0; i < length; i++) {
    if (!decoder.input.ensure(PackedInput::kRecordByteMargin) && i + 1 < length) return false;
    body_[i] = static_cast<uint8_t>(in.read_bits(8));
  }
  return add_filter(decoder, flags, body_.data(), length);
}

bool FilterPipeline::read_filter_ppm(LzDecoder& decoder) {
  LzPpmHook* model = decoder.hooks.ppm;
  if (!model) return false;
  int flags = model->decode_char(decoder);
  if (flags < 0) return false;
  int field[2] = {0, 0};
  for (int i = 0; i < length_bytes(static_cast<uint32_t>(flags)); i++) {
    field[i] = model->decode_char(decoder);
    if (field[i] < 0) return false;
  }
  uint32_t length = body_length(static_cast<uint32_t>(flags), static_cast<uint32_t>(field[0]),
                                static_cast<uint32_t>(field[1]));
  body_.resize(length);
  for (uint32_t i = 0; i < length; i++) {
    int c = model->decode_char(decoder);
    if (c < 0) return false;
    body_[i] = static_cast<uint8_t>(c);
  }
  return add_filter(decoder, static_cast<uint32_t>(flags), body_.data(), length);
}

bool FilterPipeline::add_filter(LzDecoder& decoder, uint32_t flags, const uint8_t* body,
                                uint32_t size) {
  vm.ensure_memory();
  BitReader& r = body_reader_;
  // A body is read only as far as the reader holds it, and a field may not run past the
  // bytes that exist: such a record is refused rather than read from stale buffer bytes.
  const int32_t limit = r.load(body, size);
  std::memset(r.buffer + limit, 0, 8);
  auto bits_left = [&]() -> int64_t {
    return static_cast<int64_t>(limit) * 8 - (static_cast<int64_t>(r.byte_pos) * 8 + r.bit_pos);
  };

  uint32_t number = last_filter;
  if (flags & kFlagNumber) {
    number = r.read_number();
    if (bits_left() < 0) return false;
    if (number == 0)
      reset_filters();
    else
      number--;
  }
  if (number > filters.size() || number > old_filter_lengths.size()) return false;
  last_filter = number;
  const bool is_new = number == filters.size();
  if ((is_new && filters.size() >= kMaxDefinitions) || pending_live_ >= kMaxQueued) {
    decoder.output.over_limit = true;
    return false;
  }
  FilterDef* def;
  if (is_new) {
    def = create<FilterDef>();
    filters.push(def);
    old_filter_lengths.push(0);
  } else {
    def = filters[number];
    def->exec_count++;
  }

  FilterInstance* f = create<FilterInstance>();
  // The new instance takes the first free slot after the queued ones. Between flushes there
  // are no gaps, so a long queue is not walked per record.
  if (!pending_compact_) compact_pending();
  if (pending_live_ == pending_filters.size()) pending_filters.push(nullptr);
  const size_t slot = pending_live_++;
  pending_filters[slot] = f;
  f->exec_count = def->exec_count;

  uint32_t s = r.read_number();
  if (flags & kFlagFarStart) s += kFarStart;
  f->block_start = (decoder.window.pos + s) & kMask;
  f->block_length = (flags & kFlagLength) ? r.read_number() : old_filter_lengths[number];
  f->next_window = decoder.window.flushed_pos != decoder.window.pos &&
                   ((decoder.window.flushed_pos - decoder.window.pos) & kMask) <= s;
  old_filter_lengths[number] = f->block_length;

  f->init_regs[3] = kVmGlobalAddress;
  f->init_regs[4] = f->block_length;
  f->init_regs[5] = f->exec_count;
  if (flags & kFlagRegisters) {
    uint32_t mask = r.read_bits(7);
    for (int i = 0; i < 7; i++)
      if (mask & (1u << i)) f->init_regs[i] = r.read_number();
  }

  if (is_new) {
    // A definition without a valid program must not leave its instance queued: the final
    // flush would otherwise run an instance that has no program and no global area.
    uint32_t code_size = r.read_number();
    if (code_size == 0 || code_size > kMaxCodeSize || bits_left() < int64_t{code_size} * 8) {
      remove_instance(slot);
      return false;
    }
    code_.resize(code_size);
    for (uint32_t i = 0; i < code_size; i++) code_[i] = static_cast<uint8_t>(r.read_bits(8));
    vm.prepare(code_.data(), code_size, def->program);
    definition_bytes_ += def->program.commands.capacity() * sizeof(VmCommand) +
                         def->program.static_data.capacity();
  }
  f->commands = def->program.commands.data();
  f->command_count = static_cast<uint32_t>(def->program.commands.size());
  const ByteArray& static_data = def->program.static_data;
  if (static_data.size() >= 1 && static_data.size() <= kMaxStaticCopy) {
    f->static_data = static_data.data();
    f->static_size = static_cast<uint32_t>(static_data.size());
  }

  f->global_data.resize(kVmFixedGlobalSize);
  uint8_t* g = f->global_data.data();
  std::memset(g, 0, kVmFixedGlobalSize);
  for (int i = 0; i < 7; i++) put32(g + 4 * i, f->init_regs[i]);
  put32(g + kVmGlobalOutputSize, f->block_length);
  put32(g + kVmGlobalExecCount, f->exec_count);

  if (flags & kFlagGlobalData) {
    uint32_t data_size = r.read_number();
    if (data_size > kMaxGlobalDataSize || bits_left() < int64_t{data_size} * 8) {
      remove_instance(slot);
      return false;
    }
    f->global_data.resize(kVmFixedGlobalSize + data_size);
    g = f->global_data.data();
    for (uint32_t i = 0; i < data_size; i++)
      g[kVmFixedGlobalSize + i] = static_cast<uint8_t>(r.read_bits(8));
  }
  if (bits_left() < 0) {
    remove_instance(slot);
    return false;
  }
  f->counted_bytes = static_cast<uint32_t>(instance_bytes(*f));
  queued_bytes_ += f->counted_bytes;
  note_filter_bytes(decoder);
  if (definition_bytes_ + queued_bytes_ > kMaxFilterBytes) {
    remove_instance(slot);
    decoder.output.over_limit = true;
    return false;
  }
  return true;
}

void FilterPipeline::run_filter(LzDecoder& decoder, FilterInstance& f) {
  const uint64_t written = static_cast<uint64_t>(decoder.output.written_size);
  f.init_regs[6] = static_cast<uint32_t>(written);
  uint8_t* g = f.global_data.data();
  put32(g + kVmGlobalWrittenLow, static_cast<uint32_t>(written));
  put32(g + kVmGlobalWrittenHigh, static_cast<uint32_t>(written >> 32));

  for (int i = 0; i < 7; i++) vm.R[i] = f.init_regs[i];
  vm.R[7] = kVmMemorySize;
  vm.flags = 0;
  uint32_t global_size = static_cast<uint32_t>(f.global_data.size());
  if (global_size > kVmGlobalSize) global_size = kVmGlobalSize;
  vm.set_memory(kVmGlobalAddress, g, global_size);
  uint32_t static_size = f.static_size;
  if (static_size > kVmGlobalSize - global_size) static_size = kVmGlobalSize - global_size;
  if (static_size) vm.set_memory(kVmGlobalAddress + global_size, f.static_data, static_size);

  // A run gets its own budget while the decoder's allowance lasts, and the rest of the
  // allowance after that; running out of the allowance ends the entry. (The budget is
  // checked at jumps, so a run may go past it by its straight-line commands; with nothing
  // left, no run starts.)
  if (vm_allowance <= 0) {
    decoder.output.over_limit = true;
    f.filtered_data = vm.memory;
    f.filtered_size = 0;
    return;
  }
  const int32_t run_budget = vm.budget;
  const bool short_of_allowance = vm_allowance < run_budget;
  if (short_of_allowance) vm.budget = static_cast<int32_t>(vm_allowance > 0 ? vm_allowance : 0);
  const bool ended = vm.execute(f.commands, f.command_count);
  vm.budget = run_budget;
  vm_allowance -= vm.last_run_commands;
  decoder.work.vm_commands += static_cast<uint64_t>(vm.last_run_commands);
  if (!ended && short_of_allowance) {
    decoder.output.over_limit = true;
  } else if (!ended) {
    // Out of budget: later uses of this definition end at once.
    VmCommand& first = f.commands[0];
    first.opcode = kVmRet;
    first.byte_mode = 0;
    first.op1.kind = first.op2.kind = kVmNone;
    first.op1.location = &first.op1.value;
    first.op2.location = &first.op2.value;
  }

  uint32_t size = vm.read32(kVmGlobalAddress + kVmGlobalOutputSize) & kVmMemoryMask;
  uint32_t start = vm.read32(kVmGlobalAddress + kVmGlobalOutputStart) & kVmMemoryMask;
  if (start + size >= kVmMemorySize) start = size = 0;
  f.filtered_data = vm.memory + start;
  f.filtered_size = size;
}

// An instance of the window's current round whose block start the flush has passed over
// without running it (its block was written unfiltered: it came out of order, or a chain
// stopped at it) can never get its own data again. Left queued, it would run on whatever the
// window holds there one round later, which may be a later entry of a solid stream. It is
// dropped instead; instances deferred to the next round are kept.
void FilterPipeline::drop_passed(uint32_t begin, uint32_t end) {
  const uint32_t advanced = (end - begin) & kMask;
  for (size_t i = 0; i < pending_filters.size(); i++) {
    FilterInstance* f = pending_filters[i];
    if (!f) continue;
    if (f->deferred) {
      f->deferred = false;
      continue;
    }
    if (((f->block_start - begin) & kMask) < advanced) remove_instance(i);
  }
}

void FilterPipeline::check_queue() const {
#if KIV_ASSERTIONS
  size_t live = 0;
  for (size_t i = 0; i < pending_filters.size(); i++) {
    const FilterInstance* f = pending_filters[i];
    KIV_ASSERT(!pending_compact_ || (f != nullptr) == (i < pending_live_));
    if (!f) continue;
    live++;
    // (A definition whose program was refused stays defined with no commands.)
    KIV_ASSERT(f->block_start < LzDecoder::kWindowSize && (f->commands || !f->command_count));
    KIV_ASSERT(!(f->next_window && f->deferred));
  }
  KIV_ASSERT(live == pending_live_);
#endif
}

// While a block that is not complete holds the flushed position, the decoder flushes at every
// step (the window is nearly full), often with nothing new to run. A walk of the queue would
// then pass over the same instances ahead of the held one and stop at it again; this does what
// that walk would do without walking: clear next_window of the instances queued since.
bool FilterPipeline::held_flush(LzDecoder& decoder) {
  if (!held_) return false;
  const uint32_t waiting = (decoder.window.pos - decoder.window.flushed_pos) & kMask;
  if (waiting > held_ahead_distance_ || held_->block_length <= waiting) return false;
  if (!pending_compact_) compact_pending();
  for (size_t i = held_seen_; i < pending_live_; i++) pending_filters[i]->next_window = false;
  decoder.work.queue_visits += pending_live_ - held_seen_ + 1;
  held_seen_ = pending_live_;
  return true;
}

void FilterPipeline::flush(LzDecoder& decoder) {
  check_queue();
  if (decoder.output.over_limit || held_flush(decoder)) return;
  held_ = nullptr;
  const uint32_t begin = decoder.window.flushed_pos;
  uint32_t b = begin;
  uint32_t waiting = (decoder.window.pos - b) & kMask;
  const uint8_t* window = decoder.window.buffer;
  decoder.work.queue_visits += 2 * pending_filters.size();  // this walk and drop_passed
  for (size_t i = 0; i < pending_filters.size(); i++) {
    FilterInstance* f = pending_filters[i];
    if (!f) continue;
    if (f->next_window) {
      f->next_window = false;
      f->deferred = true;
      continue;
    }
    if (((f->block_start - b) & kMask) >= waiting) continue;
    if (b != f->block_start) {
      decoder.write_area(b, f->block_start);
      b = f->block_start;
      waiting = (decoder.window.pos - b) & kMask;
    }
    if (f->block_length > waiting) {
      // Incomplete: everything from its start on waits in the window for a later flush.
      for (size_t j = i; j < pending_filters.size(); j++) {
        FilterInstance* later = pending_filters[j];
        if (!later) continue;
        if (later->next_window) later->deferred = true;
        later->next_window = false;
      }
      decoder.window.flushed_pos = b;
      drop_passed(begin, b);
      // Held: the instances ahead of it only matter once the window reaches the nearest of
      // their block starts.
      held_ = f;
      held_seen_ = pending_live_;
      held_ahead_distance_ = UINT32_MAX;
      for (size_t j = 0; j < i; j++) {
        const FilterInstance* ahead = pending_filters[j];
        if (!ahead) continue;
        const uint32_t distance = (ahead->block_start - b) & kMask;
        if (distance < held_ahead_distance_) held_ahead_distance_ = distance;
      }
      return;
    }
    const uint32_t start = f->block_start;
    const uint32_t length = f->block_length;
    const uint32_t end = (start + length) & kMask;
    // At most the memory's size is taken; the rest of a longer block is lost (set_memory).
    uint32_t first = LzDecoder::kWindowSize - start;
    if (first > length) first = length;
    vm.set_memory(0, window + start, first);
    if (length > first) vm.set_memory(first, window, length - first);

    const uint32_t taken = length < kVmMemorySize ? length : kVmMemorySize;
    decoder.work.filtered_bytes += taken;
    vm_allowance += kVmCommandsPerByte * taken;
    run_filter(decoder, *f);
    uint8_t* out = f->filtered_data;
    uint32_t out_size = f->filtered_size;
    remove_instance(i);
    while (!decoder.output.over_limit && i + 1 < pending_filters.size()) {
      FilterInstance* next = pending_filters[i + 1];
      if (!next || next->block_start != start || next->block_length != out_size ||
          next->next_window)
        break;
      vm.set_memory(0, out, out_size);
      run_filter(decoder, *next);
      out = next->filtered_data;
      out_size = next->filtered_size;
      remove_instance(++i);
    }
    if (decoder.output.over_limit) {
      decoder.window.flushed_pos = b;
      return;
    }
    decoder.output.pipe->write_unpacked(out, out_size);
    decoder.output.written_size += out_size;
    b = end;
    waiting = (decoder.window.pos - b) & kMask;
  }
  decoder.write_area(b, decoder.window.pos);
  decoder.window.flushed_pos = decoder.window.pos;
  drop_passed(begin, decoder.window.pos);
  check_queue();
}

}  // namespace kiv
