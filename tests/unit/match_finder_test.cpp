// The packer's binary-tree match finder: every match it reports is really there, for as long
// as it says, also when the data comes in pieces (chunks of a large file, the entries of a
// solid set) and the last positions of a piece are walked before the next one is appended,
// and, with the chains as well, when data is taken back (an entry stored after all).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pack/match_finder.h"

namespace {

using kiv::MatchCandidate;
using kiv::MatchFinder;

// Checks every position from *walked up to the finder's end; positions with fewer than four
// bytes after them wait for the next piece, as the packer's parse leaves them.
void walk(MatchFinder& f, uint32_t* walked, uint32_t nice, const std::string& label) {
  MatchCandidate found[MatchFinder::kMaxLength + 2];
  for (; *walked < f.end(); ++*walked) {
    const uint32_t pos = *walked;
    int k = f.find_tree(pos, nice, 64, found);
    for (int i = 0; i < k; i++) {
      const MatchCandidate& m = found[i];
      ASSERT_GE(m.distance, 1u);
      ASSERT_LE(m.length, f.end() - pos);
      ASSERT_EQ(MatchFinder::common_prefix(f.at(pos), f.at(pos - m.distance), m.length), m.length)
          << label << ": position " << pos << " distance " << m.distance << " length " << m.length;
    }
  }
}

TEST(MatchFinderTree, MatchesHoldWhenTheDataComesInPieces) {
  // Lines that differ late (the numbers), so that many positions share long prefixes; and a
  // two-letter alphabet, where nearly every position does.
  std::string lines, letters;
  for (int i = 0; i < 400; i++) lines += "line " + std::to_string(i * i) + " of the round trip\n";
  uint32_t x = 12345;
  for (int i = 0; i < 12000; i++) {
    x = x * 1103515245u + 12345u;
    letters += (x >> 16) % 7 == 0 ? 'b' : 'a';
  }
  for (const std::string* data : {&lines, &letters}) {
    for (uint32_t nice : {16u, 64u, 257u}) {
      for (uint32_t piece : {29u, 172u, 1000u}) {
        MatchFinder f;
        ASSERT_TRUE(f.init(16, true));
        uint32_t walked = f.end();
        for (size_t at = 0; at < data->size(); at += piece) {
          size_t n = std::min<size_t>(piece, data->size() - at);
          f.append(reinterpret_cast<const uint8_t*>(data->data()) + at, n);
          const std::string label = (data == &lines ? "lines" : "letters") + std::string(" nice ") +
                                    std::to_string(nice) + " piece " + std::to_string(piece);
          walk(f, &walked, nice, label);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// Data appended after a mark and taken back leaves no trace: what comes instead finds only
// real matches (and real pairs), and still reaches the data before the mark. What comes
// instead resembles what was taken back, so that stale index entries would be met: here the
// pair "QZ" stands at the mark in the data taken back and only later in what replaces it.
TEST(MatchFinderRewind, WhatIsTakenBackIsNeverMatched) {
  std::string before, taken = "QZ", after;
  uint32_t x = 777;
  auto next = [&x](uint32_t n) {
    x = x * 1103515245u + 12345u;
    return (x >> 16) % n;
  };
  for (int i = 0; i < 300; i++) before += "line " + std::to_string(i * i) + " before the mark\n";
  for (int i = 0; i < 20000; i++) taken += static_cast<char>('a' + next(4));
  for (int i = 0; i < 64; i++) after += static_cast<char>('a' + next(4));
  for (char c : taken) after += next(20) == 0 ? static_cast<char>('a' + next(4)) : c;
  after += before.substr(1000, 3000);
  for (bool tree : {false, true}) {
    MatchFinder f;
    ASSERT_TRUE(f.init(16, tree));
    auto walk_all = [&](uint32_t from, uint32_t* reach_back) {
      MatchCandidate found[MatchFinder::kMaxLength + 2];
      for (uint32_t pos = from; pos + 2 <= f.end(); pos++) {
        const uint32_t pair = f.pair_distance(pos);
        if (pair) {
          ASSERT_EQ(MatchFinder::common_prefix(f.at(pos), f.at(pos - pair), 2), 2u)
              << (tree ? "tree" : "chains") << ": pair at " << pos - from;
        }
        int k;
        if (tree) {
          k = f.find_tree(pos, 64, 64, found);
        } else {
          const uint32_t limit = std::min<uint32_t>(f.end() - pos, MatchFinder::kMaxLength);
          k = f.find(pos, limit, 64, 64, found);
          if (pos + 3 <= f.end()) f.insert(pos);
        }
        for (int i = 0; i < k; i++) {
          const MatchCandidate& m = found[i];
          ASSERT_GE(m.distance, 1u);
          ASSERT_LE(m.length, f.end() - pos);
          ASSERT_EQ(MatchFinder::common_prefix(f.at(pos), f.at(pos - m.distance), m.length),
                    m.length)
              << (tree ? "tree" : "chains") << ": position " << pos - from;
          if (reach_back && pos - m.distance < from) ++*reach_back;
        }
      }
    };
    const uint32_t start = f.end();
    f.append(reinterpret_cast<const uint8_t*>(before.data()), before.size());
    walk_all(start, nullptr);
    const MatchFinder::Mark mark = f.mark();
    f.append(reinterpret_cast<const uint8_t*>(taken.data()), taken.size());
    walk_all(mark.end, nullptr);
    f.rewind(mark);
    ASSERT_EQ(f.end(), mark.end);
    f.append(reinterpret_cast<const uint8_t*>(after.data()), after.size());
    uint32_t reach_back = 0;
    walk_all(mark.end, &reach_back);
    if (HasFatalFailure()) return;
    EXPECT_GT(reach_back, 100u) << (tree ? "tree" : "chains");
  }
}

}  // namespace
