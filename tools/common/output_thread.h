// The output stage of kivx: the decoder hands each piece of unpacked data to a bounded ring
// and goes on decoding while a second thread takes the pieces in order, checksums them and
// writes them to the entry's file. Everything the user sees (prompts, messages, progress) stays
// on the extracting thread: a write that fails on the second thread stops it, and the
// extracting thread writes the rest of that piece the ordinary way, asking Retry/Cancel and
// reporting as it would without the stage.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "unpack/data_pipe.h"

namespace kiv_tools {

class OutputThread final : public kiv::OutputStage {
 public:
  // Room between the two threads: a few of the decoder's window flushes, so that neither
  // waits for the other over a short stall.
  static constexpr size_t kRingSize = 8u << 20;
  // The most one write takes from the ring at once.
  static constexpr size_t kMaxPiece = 1u << 20;

  // Entries from this size on go through the thread (tests set 0); below it the waits of
  // the hand-over cost more than checksumming and writing on the extracting thread.
  static constexpr uint64_t kTakesFrom = 1u << 20;
  uint64_t takes_from = kTakesFrom;

  OutputThread();
  ~OutputThread();
  OutputThread(const OutputThread&) = delete;
  OutputThread& operator=(const OutputThread&) = delete;

  bool takes(uint64_t size) const override { return size >= takes_from; }
  void begin(kiv::DiskFile* file, bool with_crc, uint32_t crc) override;
  void put(const uint8_t* data, uint32_t size) override;
  uint32_t finish() override;

  // Ends the thread; the step a fatal exit takes before output files are deleted.
  void stop();

 private:
  void run();
  // A failed write: the extracting thread writes the rest of the piece itself.
  void take_over_failed_piece(std::unique_lock<std::mutex>& lock);

  std::vector<uint8_t> ring_;
  std::mutex mutex_;
  std::condition_variable has_data_;
  std::condition_variable has_room_;
  uint64_t put_total_ = 0;   // bytes handed over, ever
  uint64_t done_total_ = 0;  // bytes checksummed and written, ever
  kiv::DiskFile* file_ = nullptr;
  bool with_crc_ = false;
  uint32_t crc_ = 0;
  bool stopping_ = false;
  // The piece the thread could not write: where the unwritten rest starts and ends, as totals.
  bool failed_ = false;
  uint64_t failed_from_ = 0;
  uint64_t failed_to_ = 0;
  std::thread thread_;
};

}  // namespace kiv_tools
