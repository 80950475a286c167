// The method-29 decoder: Huffman-coded LZ over a 4 MB circular window, with PPM blocks and
// filter records handed to the parts that own them. Packed bytes come from the DataPipe and
// decoded bytes leave through it; one decoder serves a whole run so solid entries continue.
#pragma once
#include <cstdint>

#include "unpack/bit_reader.h"
#include "unpack/data_pipe.h"
#include "unpack/huff_table.h"
#include "unpack/lz_format.h"

namespace kiv {

class LzDecoder;
class FilterPipeline;
class PpmModel;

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

// The PPM model plugs in here. A decoder without one makes its own PpmModel at the first PPM
// block header.
class LzPpmHook {
 public:
  // At a block header with the top bit set; reads the header through the decoder's input.
  // True when the model can decode (it may change decoder.ppm_escape).
  virtual bool read_block_header(LzDecoder& decoder) = 0;
  // The next character, 0..255, or -1 when the model failed.
  virtual int decode_char(LzDecoder& decoder) = 0;

 protected:
  ~LzPpmHook() = default;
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
  bool refill();
  bool read_tables();
  void flush();
  void write_area(uint32_t start, uint32_t end);
  void write_data(const uint8_t* data, uint32_t size);
  void init_state(bool solid);

  BitReader input;
  DataPipe* pipe;
  LzFilterHook* filter_hook = nullptr;
  LzPpmHook* ppm_hook = nullptr;
  uint32_t ppm_escape = 2;
  bool tables_ready = false;
  HuffTable main_table;
  HuffTable distance_table;
  HuffTable low_distance_table;
  HuffTable repeat_length_table;
  HuffTable code_length_table;
  uint32_t old_distances[4] = {};
  uint32_t last_distance = 0;
  uint32_t last_length = 0;
  uint32_t window_pos = 0;
  uint32_t flushed_pos = 0;
  int32_t read_top = 0;
  int32_t read_border = 0;
  uint8_t previous_lengths[kTableSize] = {};
  uint32_t block_coding = 0;  // 0 LZ, 1 PPM
  uint8_t* window = nullptr;
  bool external_window = false;
  int64_t dest_size = 0;
  int64_t written_size = 0;
  uint32_t last_low_distance = 0;
  uint32_t low_repeat = 0;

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

  PpmModel* own_ppm = nullptr;
};

}  // namespace kiv
