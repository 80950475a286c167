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
  // Hands window bytes from window.flushed_pos up to window.pos to the pipe, running due filters,
  // and moves window.flushed_pos (write_area and write_unpacked of the decoder do the writing).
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
  // True when the model can decode (it may change decoder.hooks.ppm_escape).
  virtual bool read_block_header(LzDecoder& decoder) = 0;
  // The next character, 0..255, or -1 when the model failed.
  virtual int decode_char(LzDecoder& decoder) = 0;

  // What ended a run of plain characters, when it was not the escape character.
  static constexpr int kRunFailed = -1;
  static constexpr int kRunPaused = -2;  // max reached, or the input is near its border
  // Plain characters into out, one call for many so the model keeps its state at hand: the
  // first always, then more while fewer than max are stored and the input position is within
  // the input's border. Returns the escape character (hooks.ppm_escape, not stored) when it came,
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

  void set_filter_hook(LzFilterHook* hook) { hooks.filters = hook; }
  void set_ppm_hook(LzPpmHook* hook) { hooks.ppm = hook; }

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

  // The circular window: decoded bytes wait here until a flush hands them on, and stay as
  // history for later matches.
  struct Window {
    uint8_t* buffer = nullptr;  // kWindowSize bytes
    uint32_t pos = 0;           // where the next decoded byte goes
    uint32_t flushed_pos = 0;   // bytes from here up to pos have not been handed on yet
    bool external = false;      // the buffer is the caller's (set_window), not freed here
  };

  // Where decoded bytes go, and how many of them the entry may have.
  struct Output {
    explicit Output(DataPipe& data_pipe) : pipe(&data_pipe) {}
    DataPipe* pipe;
    int64_t dest_size = 0;     // the entry's unpacked size: later bytes are counted, not written
    int64_t written_size = 0;  // bytes handed on (or counted) since the entry began
    // The entry asked for more work or memory than any sound archive needs (see DecoderWork):
    // decoding stopped, and the entry is damaged whatever its CRC says.
    bool over_limit = false;
  };

  // The parts plugged in for filter records and PPM blocks, and the PPM escape character that
  // the PPM block header sets and the PPM steps look for.
  struct Hooks {
    LzFilterHook* filters = nullptr;
    LzPpmHook* ppm = nullptr;
    uint32_t ppm_escape = ppm_format::kDefaultEscape;
  };

  // The kind of the current block.
  enum class BlockCoding : uint8_t { kLz, kPpm };

  // What the block tables decide, and the state that carries over between LZ blocks (and,
  // in solid entries, between entries).
  struct Tables {
    Tables();
    HuffTable main;
    HuffTable distance;
    HuffTable low_distance;
    HuffTable repeat_length;
    HuffTable code_length;
    // The code lengths of the last tables: a table header codes its lengths against them.
    uint8_t previous_lengths[kTableSize] = {};
    bool ready = false;  // LZ tables were read and still hold (solid entries continue with them)
    BlockCoding coding = BlockCoding::kLz;
    lz29::DistanceHistory history;
    // The last low-distance symbol and how many more far matches repeat it.
    uint32_t last_low_distance = 0;
    uint32_t low_repeat = 0;
    // The low-distance code of these tables is sixteen 4-bit codes and no repeat, so its code
    // is the four bits themselves: the distance entries consume them with the high bits.
    bool plain_low = false;
  };
  // For tests: what the tables and the distance state hold.
  const Tables& tables() const { return tables_; }

  PackedInput input;
  Window window;
  Output output;
  Hooks hooks;
  DecoderWork work;

 private:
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

  Tables tables_;
  // Every decoder owns a filter pipeline and starts with it as its filter hook; a PPM block
  // decoder is made at the first PPM block when no PPM hook was set.
  FilterPipeline* own_filters_ = nullptr;
  PpmBlockDecoder* own_ppm_ = nullptr;
};

int LzPpmHook::decode_run(LzDecoder& d, uint8_t* out, uint32_t max, uint32_t* stored) {
  uint32_t n = 0;
  int c = kRunPaused;
  do {
    c = decode_char(d);
    if (c < 0 || static_cast<uint32_t>(c) == d.hooks.ppm_escape) break;
    out[n++] = static_cast<uint8_t>(c);
    c = kRunPaused;
  } while (n < max && !d.input.past_border());
  *stored = n;
  return c;
}

}  // namespace kiv
