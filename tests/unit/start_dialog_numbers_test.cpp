// The numbers the start dialog and the replace prompt show: progress percentages and file
// sizes grouped by the user's thousand separator.
#include <gtest/gtest.h>

#include <string>

#include "app/progress.h"
#include "app/size_text.h"

namespace kiv {
namespace {

TEST(StartDialogNumbers, ProgressPercent) {
  struct Case {
    uint64_t total, position;
    int percent;
  } cases[] = {
      {1000, 500, 50},
      {6000000, 3000000, 49},  // both shifted by 8 bits: 11718 of 23437
      {100, 200, 100},
      {0, 0, 0},
      {0, 12345678, 0},
      {1000000, 1000000, 100},  // not above 1000000: no shift
      {0x1'0000'0064ull, 0x1'0000'0032ull, 50},  // only the low 32 bits count
      {0xFFFFFFFFull, 0xFFFFFFFFull, 100},       // no overflow at the top
  };
  for (const Case& c : cases)
    EXPECT_EQ(progress_percent(c.total, c.position), c.percent) << c.total << " " << c.position;
}

TEST(StartDialogNumbers, SizeGrouping) {
  struct Case {
    uint64_t value;
    char separator;
    const char* text;
  } cases[] = {
      {0, ',', "0"},
      {999, ',', "999"},
      {1000, ',', "1,000"},
      {1234567, ',', "1,234,567"},
      {1234567, '.', "1.234.567"},
      {1234567, 0, "1234567"},
      {3000000000ull, ',', "3,000,000,000"},  // 2 GiB and more stay positive
      {18446744073709551615ull, ' ', "18 446 744 073 709 551 615"},
  };
  for (const Case& c : cases) {
    char out[32];
    size_t n = group_digits(c.value, c.separator, out, sizeof out);
    EXPECT_STREQ(out, c.text);
    EXPECT_EQ(n, std::string(c.text).size());
  }
  char small[4];
  group_digits(1234567, ',', small, sizeof small);
  EXPECT_STREQ(small, "1,2");
}

}  // namespace
}  // namespace kiv
