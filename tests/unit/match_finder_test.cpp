// The packer's binary-tree match finder: every match it reports is really there, for as long
// as it says, also when the data comes in pieces (chunks of a large file, the entries of a
// solid set) and the last positions of a piece are walked before the next one is appended.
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

}  // namespace
