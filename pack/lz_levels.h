// The packer's levels, one row each: how matches are found, how the data is parsed, and how
// blocks are cut. Reading down a column shows what the higher levels buy with their time.
#pragma once
#include <cstdint>

namespace kiv {

enum class LzStrategy : uint8_t {
  kGreedy,   // the longest match found at each position is taken
  kLazy,     // a match is put off by a byte when the next position has a better one
  kLazy2,    // the same, looking two bytes ahead
  kOptimal,  // the cheapest path through every way of coding a stretch, priced in passes
};

enum class LzFinder : uint8_t {
  kHashChains,   // four-byte hash chains: fast to enter, searched as far as max_chain
  kBinaryTrees,  // binary trees sorted by the bytes that follow: every longer match at once
};

struct LzLevel {
  const char* name;
  LzStrategy strategy;
  LzFinder finder;
  int hash_bits;
  int max_chain;           // links (chains) or nodes (trees) searched per position
  uint32_t nice_length;    // a match this long ends the search
  bool near3;              // look for three-byte matches as well (chains)
  uint32_t insert_limit;   // 0, or: of a match's positions only this many are entered
  uint32_t lazy_limit;     // lazy parses: matches this long are taken without looking further
  int optimal_passes;      // optimal parse: pricing passes per stretch
  uint32_t block_tokens;   // tokens gathered before blocks are cut
  int split_depth;         // how often a block may be cut in two
  int split_parts;         // cut points tried: at 1/parts .. (parts-1)/parts of a block
};

constexpr int kMinLzLevel = 1;
constexpr int kMaxLzLevel = 5;

inline constexpr LzLevel kLzLevels[kMaxLzLevel] = {
    {.name = "fastest",
     .strategy = LzStrategy::kGreedy,
     .finder = LzFinder::kHashChains,
     .hash_bits = 18,
     .max_chain = 2,
     .nice_length = 32,
     .near3 = true,
     .insert_limit = 8,
     .lazy_limit = 0,
     .optimal_passes = 0,
     .block_tokens = 1u << 15,
     .split_depth = 0,
     .split_parts = 4},
    {.name = "fast",
     .strategy = LzStrategy::kLazy,
     .finder = LzFinder::kHashChains,
     .hash_bits = 19,
     .max_chain = 16,
     .nice_length = 64,
     .near3 = true,
     .insert_limit = 0,
     .lazy_limit = 16,
     .optimal_passes = 0,
     .block_tokens = 1u << 16,
     .split_depth = 1,
     .split_parts = 4},
    {.name = "normal",
     .strategy = LzStrategy::kLazy,
     .finder = LzFinder::kHashChains,
     .hash_bits = 20,
     .max_chain = 32,
     .nice_length = 128,
     .near3 = true,
     .insert_limit = 0,
     .lazy_limit = 32,
     .optimal_passes = 0,
     .block_tokens = 1u << 17,
     .split_depth = 2,
     .split_parts = 4},
    {.name = "good",
     .strategy = LzStrategy::kLazy2,
     .finder = LzFinder::kHashChains,
     .hash_bits = 20,
     .max_chain = 96,
     .nice_length = 200,
     .near3 = true,
     .insert_limit = 0,
     .lazy_limit = 64,
     .optimal_passes = 0,
     .block_tokens = 1u << 17,
     .split_depth = 3,
     .split_parts = 4},
    {.name = "best",
     .strategy = LzStrategy::kOptimal,
     .finder = LzFinder::kBinaryTrees,
     .hash_bits = 20,
     .max_chain = 64,
     .nice_length = 257,
     .near3 = true,
     .insert_limit = 0,
     .lazy_limit = 0,
     .optimal_passes = 2,
     .block_tokens = 1u << 17,
     .split_depth = 3,
     .split_parts = 8},
};

// The optimal parse needs every match of every position, which only the trees give; the
// lazy parses search chains one position at a time.
constexpr bool levels_consistent() {
  for (const LzLevel& l : kLzLevels) {
    const bool optimal = l.strategy == LzStrategy::kOptimal;
    if (optimal != (l.finder == LzFinder::kBinaryTrees)) return false;
    if (optimal != (l.optimal_passes > 0)) return false;
    if ((l.strategy == LzStrategy::kGreedy || optimal) != (l.lazy_limit == 0)) return false;
  }
  return true;
}
static_assert(levels_consistent());

// How many positions ahead a lazy parse looks before it takes a match.
constexpr int lazy_steps(LzStrategy s) {
  return s == LzStrategy::kLazy ? 1 : s == LzStrategy::kLazy2 ? 2 : 0;
}

}  // namespace kiv
