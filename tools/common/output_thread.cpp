// kivx's output stage: a ring of kRingSize bytes between the decoder and the thread that
// checksums and writes. Pieces never wrap around the end of the ring, so each is one CRC call
// and one write.
#include "tools/common/output_thread.h"

#include <algorithm>
#include <cstring>

#include "crypt/crc32.h"
#include "platform/disk_file.h"
#include "platform/error_state.h"

namespace kiv_tools {

namespace {

OutputThread* active_stage = nullptr;

void stop_active_stage() {
  if (active_stage) active_stage->stop();
}

}  // namespace

OutputThread::OutputThread() {
  active_stage = this;
  kiv::set_abort_step(stop_active_stage);
}

OutputThread::~OutputThread() {
  stop();
  kiv::set_abort_step(nullptr);
  active_stage = nullptr;
}

void OutputThread::begin(kiv::DiskFile* file, bool with_crc, uint32_t crc) {
  if (!thread_.joinable()) {
    ring_.resize(kRingSize);
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
  }
  std::lock_guard<std::mutex> lock(mutex_);
  file_ = file;
  with_crc_ = with_crc;
  crc_ = crc;
}

void OutputThread::put(const uint8_t* data, uint32_t size) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (size > 0) {
    has_room_.wait(lock, [this] { return failed_ || put_total_ - done_total_ < kRingSize; });
    if (failed_) {
      take_over_failed_piece(lock);
      continue;
    }
    const size_t start = static_cast<size_t>(put_total_ % kRingSize);
    const size_t room = kRingSize - static_cast<size_t>(put_total_ - done_total_);
    const size_t n = std::min({static_cast<size_t>(size), room, kRingSize - start});
    // The thread reads only what lies before put_total_, so the copy needs no lock.
    lock.unlock();
    std::memcpy(ring_.data() + start, data, n);
    lock.lock();
    put_total_ += n;
    data += n;
    size -= static_cast<uint32_t>(n);
    has_data_.notify_one();
  }
}

uint32_t OutputThread::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    has_room_.wait(lock, [this] { return failed_ || done_total_ == put_total_; });
    if (!failed_) break;
    take_over_failed_piece(lock);
  }
  file_ = nullptr;
  return crc_;
}

void OutputThread::take_over_failed_piece(std::unique_lock<std::mutex>& lock) {
  const uint64_t from = failed_from_;
  const uint64_t to = failed_to_;
  kiv::DiskFile* file = file_;
  // The thread waits while failed_ is set; the write below may end the process, and the abort
  // step then needs the lock.
  lock.unlock();
  file->write(ring_.data() + from % kRingSize, static_cast<size_t>(to - from));
  lock.lock();
  done_total_ = to;
  failed_ = false;
  has_data_.notify_one();
}

void OutputThread::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  has_data_.notify_all();
  thread_.join();
}

void OutputThread::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    has_data_.wait(lock, [this] { return stopping_ || (!failed_ && done_total_ < put_total_); });
    if (stopping_) return;
    const size_t start = static_cast<size_t>(done_total_ % kRingSize);
    const size_t n = std::min({static_cast<size_t>(put_total_ - done_total_), kRingSize - start,
                               kMaxPiece});
    kiv::DiskFile* file = file_;
    const bool with_crc = with_crc_;
    uint32_t crc = crc_;
    lock.unlock();
    const uint8_t* piece = ring_.data() + start;
    if (with_crc) crc = kiv::crc32_update(crc, piece, n);
    const size_t written = file ? file->write_unreported(piece, n) : n;
    lock.lock();
    crc_ = crc;
    if (written < n) {
      failed_ = true;
      failed_from_ = done_total_ + written;
      failed_to_ = done_total_ + n;
    } else {
      done_total_ += n;
    }
    has_room_.notify_one();
  }
}

}  // namespace kiv_tools
