// The packed bytes of an entry as every part of the decoder reads them: a buffer refilled from
// the pipe, read as bits (LZ symbols, table headers, filter records) or as bytes (the PPM
// range coder and block headers). Bytes exist from 0 up to top; border lies a margin before
// top, where work that may read far stops to let the buffer refill. Reads past top are
// allowed to happen (they see zeros or stale bytes, never outside the allocation) and are
// caught afterwards: a position past top means the data ran out, which the next refill reports.
//
// The margins, each with what it must cover, are named here once.
#pragma once
#include <cstdint>

#include "unpack/bit_reader.h"
#include "unpack/data_pipe.h"

namespace kiv {

class PackedInput : public BitReader {
 public:
  // border = top - kBorderMargin: the LZ loop's fast steps (at most 16 bytes each, checked
  // where the loop is built) and a PPM character (a few bytes of the range coder) started
  // before the border end before top.
  static constexpr int32_t kBorderMargin = 30;
  // A table header starts with at least this much in the buffer: the block-kind bits and 20
  // code-length lengths of up to eight bits.
  static constexpr int32_t kTableHeaderMargin = 25;
  // Each code-length symbol of a table header: a code of up to 15 bits and 7 extra bits.
  static constexpr int32_t kSymbolMargin = 5;
  // A filter record's body byte is read with this much left, or after a refill.
  static constexpr int32_t kRecordByteMargin = 2;
  // Byte reads (the range coder) refill once the position comes this close to the buffer's
  // end, so that the unread bytes move to the front before the buffer is used up.
  static constexpr int32_t kByteReadMargin = 30;

  explicit PackedInput(DataPipe& pipe) : pipe_(&pipe) {}

  // Forgets what the buffer held (a new entry).
  void reset() {
    byte_pos = 0;
    bit_pos = 0;
    top = border = 0;
  }
  // Moves the unread bytes to the front when past the middle and reads more behind them.
  // False once the position has passed top (the data ran out) or the pipe failed.
  bool refill();
  // At least margin bytes before top, after a refill if needed; false as refill.
  bool ensure(int32_t margin) { return byte_pos <= top - margin || refill(); }
  bool past_border() const { return byte_pos > border; }
  bool overrun() const { return byte_pos > top; }

  // The next byte for the range coder. Past the data it gives zeros and leaves the position
  // one past top, where the next refill sees the overrun.
  uint32_t next_byte() {
    if (byte_pos > kBufferSize - kByteReadMargin) refill();
    if (byte_pos < top) return buffer[byte_pos++];
    if (byte_pos == top) byte_pos++;
    return 0;
  }

  int32_t top = 0;
  int32_t border = 0;

 private:
  DataPipe* pipe_;
};

}  // namespace kiv
