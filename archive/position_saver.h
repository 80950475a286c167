// Remembers a file position and puts it back when it goes out of scope, unless the file was
// closed meanwhile (a volume switch closes the old volume, whose position means nothing then).
#pragma once
#include <cstdint>

#include "platform/disk_file.h"

namespace kiv {

class PositionSaver {
 public:
  explicit PositionSaver(DiskFile& file)
      : file_(file), position_(file.tell()), close_count_(file.close_count) {}
  ~PositionSaver() {
    if (file_.close_count == close_count_) file_.seek(position_, kSeekBegin);
  }
  PositionSaver(const PositionSaver&) = delete;
  PositionSaver& operator=(const PositionSaver&) = delete;

 private:
  DiskFile& file_;
  int64_t position_;
  uint32_t close_count_;
};

}  // namespace kiv
