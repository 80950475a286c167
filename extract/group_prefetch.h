// Decoding ahead: a solid archive is a run of groups, each starting with a packed entry that
// does not go on from the one before, so a decoder of its own can start there. A prefetcher
// (kivx has one, on threads of its own) decodes groups ahead of the extracting thread and
// hands over their data in archive order; the extracting thread still writes, checks and
// reports everything. The module sets none: without one nothing here starts a thread.
#pragma once
#include <cstdint>

namespace kiv {

class ArchiveReader;
class DataPipe;

class GroupPrefetch {
 public:
  // The archive is open and identified on the extracting thread; file_password is the password
  // of encrypted entries known now (empty: none yet).
  virtual void begin_archive(ArchiveReader& archive, const char* file_password) = 0;
  // The entry whose header starts at block_pos is due for decoding. True when a helper took
  // its group: its data went through pipe.write_unpacked, and *over_limit says whether the
  // decoding stopped at a bound (LzDecoder::Output::over_limit). False: decode it here.
  virtual bool deliver(uint64_t block_pos, DataPipe& pipe, bool* over_limit) = 0;
  // The archive ends, however it ended: the helpers stop and let go of it.
  virtual void end_archive() = 0;

 protected:
  ~GroupPrefetch() = default;
};

}  // namespace kiv
