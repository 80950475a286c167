// The workers and the writer's side of the pool. One lock guards the queue; a worker holds it
// only to take a job and to mark it done, never while packing.
#include "pack/entry_pool.h"

#include <algorithm>
#include <cstring>

#include "crypt/crc32.h"
#include "pack/lz_entry_encoder.h"

namespace kiv {

namespace {

// Input bytes held by handed-in entries before the caller is asked to wait: enough to keep
// every worker busy with files of ordinary size, not a whole folder in memory.
constexpr uint64_t kHoldLimit = 256ull << 20;
// With groups, a group for each worker and one more (the writer waits on the oldest), up to
// this much.
constexpr uint64_t kGroupHoldLimit = 1ull << 30;
// Entries held: a few per worker where each entry stands alone; a solid archive's groups are
// bounded by their bytes (a group of small files has thousands).
constexpr size_t kEntriesPerWorker = 64;
constexpr size_t kSolidEntryLimit = size_t{1} << 16;

}  // namespace

struct EntryPool::Job {
  explicit Job(ByteArray&& bytes) : data(std::move(bytes)) {}
  ByteArray data;
  bool solid = false;
  bool failed = false;
  bool may_store = true;
  bool stored = false;      // packed: the entry's own bytes
  bool solid_kept = true;   // packed as asked, or as the start of a chain
  bool done = false;
  ByteArraySink packed;
  uint32_t crc = 0;
  uint64_t count = 0;
  uint64_t held = 0;
};

struct EntryPool::Worker {
  // The group this worker packs and the number of its next job, which may not be handed in
  // yet: the worker waits for it or for the start of another group after it.
  bool in_group = false;
  uint64_t next_job = 0;
  std::unique_ptr<LzEntryEncoder> encoder;
  std::unique_ptr<CodingChoice> choice;
  std::thread thread;
};

unsigned EntryPool::processors() {
  unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

EntryPool::EntryPool(const PoolSettings& settings, unsigned workers) : settings_(settings) {
  if (workers == 0) workers = processors();
  hold_limit_ = kHoldLimit;
  if (settings.solid_archive && settings.group_size)
    hold_limit_ = std::max(hold_limit_, std::min(kGroupHoldLimit, settings.group_size * (workers + 1)));
  // Lazily built shared tables are built here, before any worker could race to build them.
  crc32_init_table();
  for (unsigned i = 0; i < workers; i++) {
    auto w = std::make_unique<Worker>();
    w->encoder = std::make_unique<LzEntryEncoder>(settings.level);
    w->choice = std::make_unique<CodingChoice>(settings.coding, settings.ppm_order,
                                               settings.ppm_megabytes, settings.prefer);
    w->encoder->set_coding_choice(w->choice.get());
    w->encoder->set_filters(settings.filters);
    w->encoder->set_solid_archive(settings.solid_archive);
    w->encoder->set_entries_stand_alone(!settings.solid_archive);
    if (!w->encoder->ready()) ready_ = false;
    workers_.push_back(std::move(w));
  }
  if (!ready_) return;
  for (auto& w : workers_) {
    Worker* p = w.get();
    p->thread = std::thread([this, p] { run(*p); });
  }
}

EntryPool::~EntryPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (auto& w : workers_)
    if (w->thread.joinable()) w->thread.join();
}

// Called with the lock held: w's next job, the next of its group or else the start of the
// first group no worker took; none when w has to wait.
EntryPool::Job* EntryPool::take_job(Worker& w) {
  const uint64_t end = first_job_ + jobs_.size();
  if (w.in_group) {
    if (w.next_job >= end) return nullptr;  // the group may go on
    // A job the writer took already was done, so another worker took it: a group's start.
    Job* next = w.next_job >= first_job_ ? jobs_[w.next_job - first_job_].get() : nullptr;
    if (next && next->solid) {
      w.next_job++;
      return next;
    }
    w.in_group = false;
  }
  next_group_ = std::max(next_group_, first_job_);
  while (next_group_ < end) {
    const uint64_t number = next_group_++;
    Job* job = jobs_[number - first_job_].get();
    // Solid entries belong to the group a worker took before (the first entry starts one
    // whatever it says).
    if (job->solid && number > 0) continue;
    w.in_group = true;
    w.next_job = number + 1;
    return job;
  }
  return nullptr;
}

void EntryPool::run(Worker& w) {
  for (;;) {
    Job* job = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [&] { return stopping_ || (job = take_job(w)) != nullptr; });
      if (stopping_) return;
    }
    if (!job->failed) {
      job->count = job->data.size();
      const LzEntryEncoder::Packing p =
          w.encoder->pack_bytes(job->data.data(), job->data.size(), job->solid, job->packed,
                                job->may_store);
      job->crc = p.crc;
      job->stored = p.stored;
      job->solid_kept = p.solid || !job->solid;
    }
    job->data.clear();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job->done = true;
    }
    done_.notify_all();
  }
}

void EntryPool::submit(ByteArray& data, bool solid, bool failed, bool may_store) {
  auto job = std::make_unique<Job>(std::move(data));
  data.clear();
  job->solid = solid;
  job->may_store = may_store;
  job->failed = failed || !ready_;
  if (job->failed) job->data.clear();
  job->held = job->data.size();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_held_ += job->held;
    jobs_.push_back(std::move(job));
  }
  // The worker whose group this continues must hear of it, whichever it is.
  work_.notify_all();
}

// The writer takes entries in order and reads ahead only between them: while it waits on a
// large entry, the other workers live on what is queued. A deep queue (bounded in bytes by
// kHoldLimit) keeps them busy through it.
bool EntryPool::wants_more() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t entries =
      settings_.solid_archive ? kSolidEntryLimit : kEntriesPerWorker * workers_.size() + 1;
  return jobs_.size() < entries && (jobs_.empty() || bytes_held_ < hold_limit_);
}

std::unique_ptr<EntryPool::Job> EntryPool::take_next() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (jobs_.empty()) return nullptr;
  if (!ready_) {
    // No worker runs: the entry fails as it would with an encoder short of memory.
    jobs_.front()->done = true;
    jobs_.front()->failed = true;
  }
  done_.wait(lock, [this] { return jobs_.front()->done; });
  std::unique_ptr<Job> job = std::move(jobs_.front());
  jobs_.pop_front();
  first_job_++;
  bytes_held_ -= job->held;
  return job;
}

EntryPool::Adapter::Adapter(EntryPool& pool) : pool_(pool) {}
EntryPool::Adapter::~Adapter() = default;

uint8_t EntryPool::Adapter::method() const {
  return static_cast<uint8_t>('0' + pool_.settings_.level);
}

PackedStream* EntryPool::Adapter::begin_entry(DataSource&, uint64_t, bool solid) {
  current_ = pool_.take_next();
  read_pos_ = 0;
  if (!current_ || current_->failed || current_->solid != solid) return nullptr;
  return this;
}

int64_t EntryPool::Adapter::read(uint8_t* out, size_t capacity) {
  const ByteArray& bytes = current_->packed.bytes;
  size_t n = bytes.size() - read_pos_;
  if (n > capacity) n = capacity;
  if (n) std::memcpy(out, bytes.data() + read_pos_, n);
  read_pos_ += n;
  return static_cast<int64_t>(n);
}

uint32_t EntryPool::Adapter::unpacked_crc() const { return current_->crc; }
bool EntryPool::Adapter::stored() const { return current_->stored; }
bool EntryPool::Adapter::solid_kept() const { return current_->solid_kept; }
uint64_t EntryPool::Adapter::unpacked_count() const { return current_->count; }

}  // namespace kiv
