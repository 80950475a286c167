// Packing on several cores: entries are packed by a set of workers ahead of the archive
// writer, which takes them in the order they were handed in. Each worker has an encoder of
// its own, set up alike; an entry that does not continue another starts every encoder from
// the same state, so an entry packs to the same bytes on any worker and the archive is the
// same whatever the number of workers. The entries of a solid archive form one chain and go
// to a single worker, in order.
//
// The caller reads each entry's bytes (files are opened on the calling thread only) and
// hands them in with submit; the writer, given encoder(), then finds each entry's packed
// stream ready or waits for it.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pack/byte_sink.h"
#include "pack/coding_choice.h"
#include "pack/data_source.h"
#include "pack/packed_stream.h"
#include "platform/containers.h"

namespace kiv {

struct PoolSettings {
  int level = 3;
  bool filters = true;
  bool solid_archive = false;
  Coding coding = Coding::kAuto;
  Prefer prefer = Prefer::kSize;
  int ppm_order = 8;
  uint32_t ppm_megabytes = 32;
  // The input bytes of a solid archive's groups, about (0: one chain); the pool holds enough
  // input to keep every worker on a group of its own.
  uint64_t group_size = 0;
};

class EntryPool {
 public:
  // workers 0: one per processor.
  EntryPool(const PoolSettings& settings, unsigned workers);
  ~EntryPool();
  EntryPool(const EntryPool&) = delete;
  EntryPool& operator=(const EntryPool&) = delete;

  // False when a worker's encoder could not get its memory.
  bool ready() const { return ready_; }
  unsigned workers() const { return static_cast<unsigned>(workers_.size()); }
  static unsigned processors();

  // Hands in the next entry's bytes (taken: data is left empty). failed: reading it failed,
  // so the writer's call for it fails as the encoder's would. may_store false: the entry is
  // packed even when that does not make it smaller (a later entry may be its copy, and only
  // a packed entry reaches the decoder's window).
  void submit(ByteArray& data, bool solid, bool failed = false, bool may_store = true);
  // Whether another entry may be handed in now without holding too much in memory.
  bool wants_more() const;

  // The encoder for the writer: each begin_entry gives the packed stream of the next entry
  // handed in (its source is not read), and fails when solid differs from what was submitted.
  EntryEncoder& encoder() { return adapter_; }

 private:
  struct Job;
  struct Worker;
  class Adapter final : public EntryEncoder, private PackedStream {
   public:
    explicit Adapter(EntryPool& pool);
    ~Adapter() override;
    uint8_t method() const override;
    uint8_t unpack_version() const override { return 29; }
    PackedStream* begin_entry(DataSource& source, uint64_t size, bool solid) override;

   private:
    int64_t read(uint8_t* out, size_t capacity) override;
    uint32_t unpacked_crc() const override;
    uint64_t unpacked_count() const override;
    bool stored() const override;
    bool solid_kept() const override;
    EntryPool& pool_;
    std::unique_ptr<Job> current_;
    size_t read_pos_ = 0;
  };

  void run(Worker& w);
  Job* take_job(Worker& w);
  std::unique_ptr<Job> take_next();

  PoolSettings settings_;
  bool ready_ = true;
  std::vector<std::unique_ptr<Worker>> workers_;
  mutable std::mutex mutex_;
  std::condition_variable work_;  // a job was handed in, or the pool ends
  std::condition_variable done_;  // a job was finished
  // Jobs are numbered in the order they were handed in; jobs_ holds those from number
  // first_job_ on, handed in and not yet taken by the writer.
  std::deque<std::unique_ptr<Job>> jobs_;
  uint64_t first_job_ = 0;
  uint64_t next_group_ = 0;  // a job number at or before the start of the first group no worker took
  uint64_t bytes_held_ = 0;  // input bytes of the jobs in jobs_
  uint64_t hold_limit_ = 0;
  bool stopping_ = false;
  Adapter adapter_{*this};
};

}  // namespace kiv
