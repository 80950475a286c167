// The method-29 decoder: Huffman-coded LZ over a 4 MB circular window, with PPM blocks and
// filter records handed to the parts that own them. Packed bytes come from the DataPipe and
// decoded bytes leave through it; one decoder serves a whole run so solid entries continue.
#pragma once
#include <cstdint>

#include "unpack/data_pipe.h"
#include "unpack/huff_table.h"
#include "unpack/lz_format.h"
#include "unpack/packed_input.h"
#include "unpack/ppm_format.h"

namespace kiv {

class LzDecoder;
class FilterPipeline;
class PpmBlockDecoder;

// The filter pipeline plugs in here. Without one, a filter record stops decoding (the entry
// then fails its CRC) and a flush writes the window bytes as they are.
class LzFilterHook {
 public:
  // Main symbol 257: reads one filter record from the decoder's bit input. False stops.
  virtual bool read_filter_lz(LzDecoder& decoder) = 0;
  // PPM escape 3: reads one filter record through the model. False stops.
  virtual bool read_filter_ppm(LzDecoder& decoder) = 0;
  // Hands window bytes from flushed_pos up to window_pos to the pipe, running due filters,
  // and moves flushed_pos (write_area and write_unpacked of the decoder do the writing).
  virtual void flush(LzDecoder& decoder) = 0;
  virtual void reset_filters() = 0;

 protected:
  ~LzFilterHook() = default;
};

// The PPM model plugs in here. A decoder without one makes its own PpmBlockDecoder at the first
// PPM block header.
class LzPpmHook {
 public:
  // At a block header with the top bit set; reads the header through the decoder's input.
  // True when the model can decode (it may change decoder.ppm_escape).
  virtual bool read_block_header(LzDecoder& decoder) = 0;
  // The next character, 0..255, or -1 when the model failed.
  virtual int decode_char(LzDecoder& decoder) = 0;

  // What ended a run of plain characters, when it was not the escape character.
  static constexpr int kRunFailed = -1;
  static constexpr int kRunPaused = -2;  // max reached, or the input is near its border
  // Plain characters into out, one call for many so the model keeps its state at hand: the
  // first always, then more while fewer than max are stored and the input position is within
  // the input's border. Returns the escape character (decoder.ppm_escape, not stored) when it came,
  // else kRunFailed or kRunPaused; *stored counts the characters written.
  // (Defined inline below, so that the hook keeps no key function in engine code, which is
  // built without type information.)
  inline virtual int decode_run(LzDecoder& decoder, uint8_t* out, uint32_t max,
                                uint32_t* stored);

 protected:
  ~LzPpmHook() = default;
};

// What a decoder has spent, for the bounds that keep hostile input cheap (README, "Limits")
// and for the tests and fuzzers that check them. The counts add up over the decoder's life.
struct DecoderWork {
  uint64_t vm_commands = 0;         // filter machine commands run
  uint64_t filtered_bytes = 0;      // window bytes that filter runs took in
  uint64_t filter_bytes_peak = 0;   // most memory held by definitions and queued uses at once
  uint32_t definitions_peak = 0;    // most definitions alive at once
  uint32_t queued_peak = 0;         // most uses queued at once
  uint64_t queue_visits = 0;        // queue slots looked at by flushes
  uint32_t heap_allocations = 0;    // PPM heaps allocated
};

class LzDecoder {
 public:
  static constexpr uint32_t kWindowSize = lz29::kWindowSize;
  static constexpr uint32_t kWindowMask = kWindowSize - 1;
  static constexpr int kTableSize = lz29::kTableLengths;
  // First-level lookup widths of the five tables: enough for the usual codes of each
  // alphabet, few enough to be rebuilt quickly at every block.
  static constexpr int kMainTableBits = 10;
  static constexpr int kDistanceTableBits = 10;
  static constexpr int kLowTableBits = 7;
  static constexpr int kRepeatTableBits = 8;
  static constexpr int kCodeLengthTableBits = 7;
  static_assert(kMainTableBits <= HuffTable::kMaxTableBits &&
                kDistanceTableBits <= HuffTable::kMaxTableBits &&
                kLowTableBits <= HuffTable::kMaxTableBits &&
                kRepeatTableBits <= HuffTable::kMaxTableBits &&
                kCodeLengthTableBits <= HuffTable::kMaxTableBits);

  explicit LzDecoder(DataPipe& data_pipe);
  ~LzDecoder();
  LzDecoder(const LzDecoder&) = delete;
  LzDecoder& operator=(const LzDecoder&) = delete;

  // A buffer of kWindowSize bytes to use, or null to allocate one. Starts a fresh state.
  void set_window(uint8_t* buffer);
  // Versions 29 and 36 decode; any other returns without reading or writing.
  void decode_entry(int unpack_version, bool solid);

  void set_filter_hook(LzFilterHook* hook) { filter_hook = hook; }
  void set_ppm_hook(LzPpmHook* hook) { ppm_hook = hook; }

  // Used by the filter pipeline and the PPM model.
  bool read_tables();
  void flush();
  void write_area(uint32_t start, uint32_t end);
  void write_data(const uint8_t* data, uint32_t size);
  void init_state(bool solid);
  // Starts the bounds afresh, as for a new extraction run: counters at zero, the own filter
  // pipeline's allowance at one run's budget (fuzzers, which reuse a decoder for inputs that
  // have nothing to do with each other).
  void start_run();

  PackedInput input;
  DataPipe* pipe;
  LzFilterHook* filter_hook = nullptr;
  LzPpmHook* ppm_hook = nullptr;
  uint32_t ppm_escape = ppm_format::kDefaultEscape;
  bool tables_ready = false;
  HuffTable main_table;
  HuffTable distance_table;
  HuffTable low_distance_table;
  HuffTable repeat_length_table;
  HuffTable code_length_table;
  lz29::DistanceHistory history;
  uint32_t window_pos = 0;
  uint32_t flushed_pos = 0;
  uint8_t previous_lengths[kTableSize] = {};
  uint32_t block_coding = 0;  // 0 LZ, 1 PPM
  uint8_t* window = nullptr;
  bool external_window = false;
  int64_t dest_size = 0;
  int64_t written_size = 0;
  uint32_t last_low_distance = 0;
  uint32_t low_repeat = 0;
  DecoderWork work;
  // The entry asked for more work or memory than any sound archive needs (see DecoderWork):
  // decoding stopped, and the entry is damaged whatever its CRC says.
  bool over_limit = false;

 private:
  // Every decoder owns a filter pipeline and starts with it as its filter hook.
  FilterPipeline* own_filters = nullptr;

  void decode29(bool solid);
  bool decode_lz_run();
  bool ppm_step();
  bool read_end_of_block();
  bool read_filter_lz();
  bool read_filter_ppm();
  void copy_match(uint32_t length, uint32_t distance);
  void attach_own_ppm();
  // With assertions on: the window and input positions are where every step may assume them.
  void check_state() const;

  PpmBlockDecoder* own_ppm = nullptr;
};

int LzPpmHook::decode_run(LzDecoder& d, uint8_t* out, uint32_t max, uint32_t* stored) {
  uint32_t n = 0;
  int c = kRunPaused;
  do {
    c = decode_char(d);
    if (c < 0 || static_cast<uint32_t>(c) == d.ppm_escape) break;
    out[n++] = static_cast<uint8_t>(c);
    c = kRunPaused;
  } while (n < max && !d.input.past_border());
  *stored = n;
  return c;
}

}  // namespace kiv
