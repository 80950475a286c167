// kivx decodes the groups of a solid archive on several threads. A quiet look over the headers
// lists the entries and the groups they form; helper threads, each with its own archive file
// handle, pipe and LZ decoder, take groups ahead of the extracting thread and queue the
// decoded bytes; the extracting thread takes them in archive order and writes, checks and
// reports as if it had decoded them itself. A group that no helper has started when the
// extracting thread reaches it is decoded there, as without helpers.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "extract/group_prefetch.h"
#include "archive/reader_options.h"

namespace kiv_tools {

class GroupWorkers final : public kiv::GroupPrefetch {
 public:
  // Pieces of decoded data as they go from a helper to the extracting thread.
  static constexpr size_t kPieceSize = 1u << 20;
  // Decoded bytes a helper may hold before it waits for the extracting thread, and the most
  // all helpers together may hold: a group of the default size fits, so that a helper can
  // finish one group while the extracting thread decodes another.
  static constexpr uint64_t kHeldPerHelper = uint64_t{128} << 20;
  static constexpr uint64_t kHeldInAll = uint64_t{512} << 20;

  // helpers: threads besides the extracting one (0: none, every group is decoded inline).
  explicit GroupWorkers(unsigned helpers);
  ~GroupWorkers();
  GroupWorkers(const GroupWorkers&) = delete;
  GroupWorkers& operator=(const GroupWorkers&) = delete;

  void begin_archive(kiv::ArchiveReader& archive, const char* file_password) override;
  bool deliver(uint64_t block_pos, kiv::DataPipe& pipe, bool* over_limit) override;
  void end_archive() override;

  // Ends the helpers at once; the step a fatal exit takes before output files are deleted
  // (the owner puts it into the abort step).
  void stop();

  // In an archive that is not solid every packed entry is a group of its own; for a run that
  // takes every entry (else a helper would decode entries the run passes over), helpers
  // decode them too.
  bool single_entry_groups = false;

  // What the last archive came to, for tests: its groups, those a helper decoded, and those
  // the extracting thread decoded itself.
  unsigned group_count = 0;
  unsigned groups_by_helpers = 0;
  unsigned groups_inline = 0;
  // Tests: helpers take no group until the extracting thread has reached this many.
  unsigned hold_helpers_until = 0;
  // Tests: false makes the extracting thread wait for a helper to take a group instead of
  // decoding it when no helper has started it, so that helpers surely decode.
  bool take_unstarted = true;
  // Tests: helpers run out of memory at the start of every group.
  bool helpers_out_of_memory = false;

 private:
  struct Entry;
  struct Group;
  struct Piece;
  struct Helper;

  // A helper's fatal failure (out of memory in its decoder): kept for the extracting thread,
  // which ends the run with it when it next waits for a helper; the helper stays parked.
  static void hand_over(int code, bool out_of_memory);
  static thread_local Helper* this_helper_;  // the helper whose thread this is
  void end_with_handed_failure(std::unique_lock<std::mutex>& lock);
  void scan(kiv::ArchiveReader& archive, const char* file_password);
  void run(Helper& helper);
  bool claim(Helper& helper, std::unique_lock<std::mutex>& lock, size_t* group);
  void decode_group(Helper& helper, size_t group);
  void push(Helper& helper, const uint8_t* data, uint32_t size);
  // Hands the piece being filled to the extracting thread, waiting for room.
  void queue_piece(Helper& helper, bool entry_end, bool over_limit);
  void set_key(Helper& helper, const Entry& e);
  size_t find_entry(uint64_t block_pos) const;

  unsigned helper_count_;
  size_t next_unclaimed_ = 0;  // no group before it is left for a helper to take
  uint64_t held_limit_;
  std::vector<Entry> entries_;
  std::vector<Group> groups_;
  std::vector<std::unique_ptr<Helper>> helpers_;
  std::vector<std::unique_ptr<uint8_t[]>> spare_;  // whole pieces the extracting thread took
  char password_[kiv::kPasswordSize] = {};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> stopping_{false};
  size_t reached_group_ = 0;  // groups the extracting thread has come to
  int handed_code_ = 0;        // a helper's fatal failure, 0: none
  bool handed_out_of_memory_ = false;
};

}  // namespace kiv_tools
