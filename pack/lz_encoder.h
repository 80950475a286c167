// The method-29 LZ packer: match finding over a 4 MB window (hash chains, or binary trees at
// the best level), lazy parsing that prefers repeated distances, short matches and the
// last-match symbol, or at the best level a price-based parse that finds the cheapest path
// through every way of coding a stretch; and blocks whose Huffman tables are delta-coded
// against the previous set. Keeps its window and coding state
// between entries so that solid entries continue where the previous one ended.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pack/bit_packer.h"
#include "pack/byte_sink.h"
#include "pack/filter_records.h"
#include "pack/lz_levels.h"
#include "pack/lz_prices.h"
#include "pack/match_finder.h"
#include "platform/containers.h"
#include "unpack/lz_format.h"

namespace kiv {

class LzEncoder {
 public:
  static constexpr int kMinLevel = kMinLzLevel;
  static constexpr int kMaxLevel = kMaxLzLevel;

  LzEncoder();
  ~LzEncoder();
  LzEncoder(const LzEncoder&) = delete;
  LzEncoder& operator=(const LzEncoder&) = delete;

  // Level 1 (fast) .. 3 (normal) .. 5 (best). Forgets everything; false without memory.
  bool init(int level);
  // Packs one entry. A solid entry continues the previous one's window, distances and
  // tables; it must be decoded right after that entry by the same decoder. Returns the number
  // of packed bytes written to the sink.
  uint64_t encode_entry(const uint8_t* data, size_t size, ByteSink& sink, bool solid);
  // The same with filtered blocks: data holds the filters' input (the forward transforms
  // already applied), blocks are in order, do not overlap and lie inside the entry. Each
  // block gets its filter record just ahead of its first byte.
  uint64_t encode_entry(const uint8_t* data, size_t size, ByteSink& sink, bool solid,
                        const FilterBlock* blocks, size_t block_count);

  // The same in pieces, for an entry too large to hold: begin_entry, then add_data for each
  // piece in order (any size; the last one says so, and may be empty), then end_entry, which
  // returns the number of packed bytes written to the sink. A piece's blocks are those that
  // start inside it, with offsets in the entry. Packed bytes reach the sink as blocks are
  // completed, so the sink may be drained between pieces.
  void begin_entry(ByteSink& sink, bool solid);
  void add_data(const uint8_t* data, size_t size, bool last, const FilterBlock* blocks = nullptr,
                size_t block_count = 0);
  uint64_t end_entry();

  // The decoder will still hold a definition of the type when the next entry is solid.
  bool filter_defined(FilterType type) const { return records_.defined(type); }

  struct Token {
    uint16_t sym;   // main symbol
    uint8_t low;    // low-distance symbol decided per block, kNoLow when none is written
    uint8_t pad;
    uint16_t len;   // repeated distance: length; match: coded length; filter record: bytes
    uint32_t dist;  // short and long matches; filter record: offset in the record bytes
  };
  static constexpr uint8_t kNoLow = 0xFF;

  // A table header as planned before it is written: the kTableLengths lengths as code-length symbols
  // (with their extra bits), the lengths of the code-length code, and its size in bits.
  struct CodeLengthSymbol {
    uint8_t sym;
    uint8_t extra_bits;
    uint8_t extra;
  };
  struct TableHeader {
    CodeLengthSymbol syms[lz29::kTableLengths];
    int count = 0;
    uint8_t cl_lengths[lz29::kCodeLengthSymbols] = {};
    bool keep = false;
    uint64_t bits = 0;
  };

  // The coding state that the decoder keeps through an entry packed by other means (a PPM
  // entry of a solid set). Packing an entry as a trial and then dropping it is undone by
  // restoring the state saved before: the window keeps the entry's bytes, as the decoder's
  // does, but the decoder will expect new tables.
  struct CodingState {
    lz29::DistanceHistory history;
    uint32_t last_low = 0;
    bool tables_ready = false;
    uint8_t lengths[lz29::kTableLengths] = {};
    uint16_t codes[lz29::kTableLengths] = {};
  };
  void save_coding_state(CodingState& s) const {
    s.history = history_;
    s.last_low = last_low_;
    s.tables_ready = tables_ready_;
    std::memcpy(s.lengths, lengths_, sizeof s.lengths);
    std::memcpy(s.codes, codes_, sizeof s.codes);
  }
  void restore_coding_state(const CodingState& s) {
    history_ = s.history;
    last_low_ = s.last_low;
    tables_ready_ = false;
    std::memcpy(lengths_, s.lengths, sizeof s.lengths);
    std::memcpy(codes_, s.codes, sizeof s.codes);
  }

  // Everything the decoder keeps from one entry to the next, with the window: an entry packed
  // after mark and then stored instead (its bytes never reach the decoder's window) is taken
  // back with rewind, and the next solid entry goes on from the entry before it. The window
  // loses at most its oldest bytes (see MatchFinder::rewind).
  struct Mark {
    CodingState coding;
    bool tables_ready = false;
    FilterRecordWriter records;
    LzPrices prices;
    MatchFinder::Mark finder;
  };
  void mark(Mark& m) const {
    save_coding_state(m.coding);
    m.tables_ready = tables_ready_;
    m.records = records_;
    m.prices = table_prices_;
    m.finder = finder_.mark();
  }
  void rewind(const Mark& m) {
    restore_coding_state(m.coding);
    tables_ready_ = m.tables_ready;
    records_ = m.records;
    table_prices_ = m.prices;
    finder_.rewind(m.finder);
  }

 private:
  struct Choice {
    int32_t gain;  // bits saved against literals, in 1/16 bits
    uint32_t length;
    uint32_t distance;
    uint32_t sym;  // main symbol class: 258, 259+k, 263, 271
  };

  void parse_chunk(uint32_t start, uint32_t stop, BitPacker& bits, ByteSink& sink,
                   bool final_chunk);
  // The price-based parse (lz_optimal.cpp).
  struct PathNode {
    uint32_t cost;  // 1/16 bits from the start of the stretch
    uint32_t from;  // the node this step starts at
    uint32_t distance;
    uint16_t length;
    uint16_t sym;  // 0 literal, else the class as in Choice
    lz29::DistanceHistory state;  // what the cheapest path to this node leaves
  };
  void parse_optimal(uint32_t start, uint32_t stop, BitPacker& bits, ByteSink& sink);
  void find_stretch_matches(uint32_t start, uint32_t n);
  void cheapest_path(uint32_t start, uint32_t n, const LzPrices& prices);
  void prices_from_path(uint32_t start, LzPrices& prices);
  Choice best_choice(uint32_t pos, uint32_t stop);
  Choice classify(uint32_t length, uint32_t distance) const;
  void emit_match(const Choice& c);
  void records_before(uint32_t pos, uint32_t length);
  void flush_blocks(BitPacker& bits, ByteSink& sink, bool last);
  void encode_block(Token* t, size_t n, BitPacker& bits, bool last_in_entry);
  void decide_lows(Token* t, size_t n, uint32_t* last_low);
  void split_blocks(size_t begin, size_t end, int depth, GrowArray<size_t>& cuts);
  uint64_t estimate_block_bits(const Token* t, size_t n);
  void best_header(const uint8_t* lengths);

  LzLevel params_{};
  MatchFinder finder_;
  GrowArray<Token> tokens_;
  GrowArray<size_t> cuts_;
  GrowArray<uint32_t> scratch_;
  GrowArray<uint32_t> run_;
  ByteArray out_;
  BitPacker bits_{out_};       // the entry's bit writer into out_
  ByteSink* sink_ = nullptr;
  uint64_t entry_size_ = 0;    // bytes added to the entry so far
  uint64_t written_ = 0;
  bool ready_ = false;
  bool solid_entry_ = false;

  // Filter records of the current entry.
  FilterRecordWriter records_;
  ByteArray record_bytes_;  // the bodies of the record tokens waiting in tokens_
  const FilterBlock* filter_blocks_ = nullptr;
  size_t filter_count_ = 0;
  size_t filter_next_ = 0;
  uint32_t entry_base_ = 0;  // match-finder position of the entry's first byte

  // Coding state, kept in step with what the decoder will hold.
  lz29::DistanceHistory history_;
  uint32_t last_low_ = 0;
  bool tables_ready_ = false;   // the decoder holds a usable table set
  bool entry_started_ = false;  // the first block of the current entry has been written
  uint8_t lengths_[lz29::kTableLengths] = {};   // the decoder's previous_lengths
  uint16_t codes_[lz29::kTableLengths] = {};

  // The lazy parse's prices, from the last table set.
  LzPrices table_prices_;

  // The price-based parse: matches of every position of the stretch, the path nodes, and the
  // chosen steps in order.
  GrowArray<MatchCandidate> stretch_matches_;
  GrowArray<uint32_t> stretch_first_;  // per position: its first match; one more at the end
  GrowArray<PathNode> nodes_;
  GrowArray<PathNode> path_;
  LzPrices prices_;

  TableHeader header_;        // the header being planned or written
  TableHeader other_header_;  // the other form, while the two are compared
};

}  // namespace kiv
