// How the command-line tools show names (separators, escapes, UTF-8), names as JSON strings,
// terminal columns, and the progress line fitted to the terminal's width.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/common/console_text.h"
#include "tools/common/progress_line.h"

namespace {

std::string shown(const char16_t* wide) {
  char out[kiv_tools::kShownNameSize];
  kiv_tools::name_text(wide, out, sizeof out);
  return out;
}

std::string native(std::string s) {
  for (char& c : s)
    if (c == '/') c = static_cast<char>(kiv_tools::kNativeSeparator);
  return s;
}

TEST(NameText, ShowsNamesAsStoredWithNativeSeparators) {
  struct Case {
    const char16_t* name;
    std::string text;  // '/' stands for the native separator
  } cases[] = {
      {u"src\\a.txt", "src/a.txt"},
      {u"src/Über\\жизнь.txt", "src/Über/жизнь.txt"},
      {u"日本語 名前.txt", "日本語 名前.txt"},
      {u"\U0001F600.txt", "\xF0\x9F\x98\x80.txt"},  // a pair of surrogates is one character
  };
  for (const Case& c : cases) EXPECT_EQ(shown(c.name), native(c.text));
}

TEST(NameText, EscapesWhatWouldActOnTheTerminal) {
  struct Case {
    const char16_t* name;
    const char* text;
  } cases[] = {
      {u"bell\u0007.txt", "bell\\x07.txt"},
      {u"ctl\u001B[31mred", "ctl\\x1B[31mred"},
      {u"line\nbreak", "line\\x0Abreak"},
      {u"del\u007F", "del\\x7F"},
      {u"c1\u0085", "c1\\x85"},
      {u"exe.\u202Etxt", "exe.\\u202Etxt"},  // a right-to-left override would reorder the line
      {u"lone\xD800x", "lone\\uD800x"},
      {u"end\xDC00", "end\\uDC00"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(c.name), c.text);
}

TEST(NameText, CutsAtACharacterBoundary) {
  char out[8];
  kiv_tools::name_text(u"ab\u0007жж", out, sizeof out);
  EXPECT_STREQ(out, "ab\\x07");  // "ж" would need two more bytes than there are
  kiv_tools::name_text(u"abжжжж", out, sizeof out);
  EXPECT_STREQ(out, "abжж");
}

TEST(NameText, NarrowNamesGoThroughTheirCodePages) {
  char out[kiv_tools::kShownNameSize];
  kiv_tools::entry_name_text("\x9a" "ber\\caf\x82", nullptr, out, sizeof out);  // OEM 437
  EXPECT_EQ(std::string(out), native("Über/café"));
  kiv_tools::entry_name_text("????.txt", u"мама.txt", out, sizeof out);
  EXPECT_EQ(std::string(out), "мама.txt");
  kiv_tools::ansi_message_text("two\nlines\x01", out, sizeof out);
  EXPECT_STREQ(out, "two\nlines\\x01");
}

TEST(JsonName, IsAValidJsonStringWithSlashes) {
  kiv::ByteArray out;
  kiv_tools::append_json_name(out, u"a\\\"b\"\\жизнь\u0007\xD800.txt");
  std::string s(reinterpret_cast<const char*>(out.data()), out.size());
  EXPECT_EQ(s, "\"a/\\\"b\\\"/жизнь\\u0007\\ud800.txt\"");
  out.clear();
  kiv_tools::append_json_text(out, "C:\\x");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.size()), "\"C:\\\\x\"");
}

TEST(Columns, EastAsianCharactersTakeTwo) {
  EXPECT_EQ(kiv_tools::text_columns("abc"), 3);
  EXPECT_EQ(kiv_tools::text_columns("жизнь"), 5);
  EXPECT_EQ(kiv_tools::text_columns("日本語"), 6);
  EXPECT_EQ(kiv_tools::prefix_for_columns("日本語", 5), 6u);  // two whole characters
  EXPECT_EQ(kiv_tools::prefix_for_columns("abc", 10), 3u);
}

std::string line(int width, const kiv_tools::ProgressFigures& f, const char* label) {
  char out[1024];
  kiv_tools::format_progress_line(out, sizeof out, width, f, label);
  return out;
}

TEST(ProgressLine, ShowsBytesRateAndTimeLeft) {
  kiv_tools::ProgressFigures f;
  f.done = 3 * 1024 * 1024;
  f.total = 12 * 1024 * 1024;
  f.bytes_per_second = 1024 * 1024;
  std::string l = line(120, f, "src/жизнь.txt");
  EXPECT_EQ(l, "[#####...............]   25%  3.00 MiB / 12.0 MiB  1.00 MiB/s      0:09 left  src/жизнь.txt");
  // Before a rate is known there is no time left either: their fields hold a dash.
  f.bytes_per_second = 0;
  EXPECT_EQ(line(120, f, nullptr), "[#####...............]   25%  3.00 MiB / 12.0 MiB         -/s         - left");
  // An unknown total: only what is done and the rate.
  f.total = 0;
  EXPECT_EQ(line(120, f, "x"), "3.00 MiB         -/s  x");
}

TEST(ProgressLine, KeepsOneLayoutThroughARun) {
  // Figures as one run goes through them: the first draw before a rate is known, sizes from
  // bytes to GiB, times left from hours to seconds, names long and short or none yet. At every
  // width the figures stand in the same columns and the name begins where it began.
  struct Moment {
    uint64_t done, rate;
    const char* label;
  };
  const uint64_t total = 3ull << 30;
  const Moment run[] = {
      {0, 0, ""},       {812, 0, "a.txt"},     {1536, 40, "a.txt"},         {9999 * 1024, 123456, "dir/жизнь.bin"},
      {100ull << 20, 99 << 20, "b"}, {total - 1, 1, "a/very/long/path/with/日本語/names/in/it.txt"}, {total, 5000000, "z"},
  };
  auto layout = [](const std::string& l, const char* label) {
    // Where the figures end (the name begins) and where each of their marks stands.
    size_t label_at = *label ? l.rfind(std::string("  ") + label[0]) : l.size();
    if (label_at == std::string::npos) label_at = l.rfind("  ...");
    std::string figures = l.substr(0, label_at);
    return std::vector<size_t>{figures.size(), figures.find('%'), figures.find(" / "), figures.find("/s"),
                               figures.find(" left")};
  };
  for (int width : {40, 60, 72, 80, 120, 200}) {
    std::vector<size_t> first;
    for (const Moment& m : run) {
      kiv_tools::ProgressFigures f;
      f.done = m.done;
      f.total = total;
      f.bytes_per_second = m.rate;
      std::string l = line(width, f, m.label);
      EXPECT_LE(kiv_tools::text_columns(l.c_str()), width - 1) << l;
      if (first.empty()) first = layout(l, m.label);
      EXPECT_EQ(layout(l, m.label), first) << width << ": " << l;
    }
  }
}

TEST(ProgressLine, FitsEveryWidthAndDropsTheLeastUsefulFirst) {
  kiv_tools::ProgressFigures f;
  f.done = 5000000;
  f.total = 90000000;
  f.bytes_per_second = 2500000;
  const char* label = "a/very/long/path/with/日本語/names/in/it.txt";
  for (int width = 1; width <= 200; width++) {
    std::string l = line(width, f, label);
    EXPECT_LE(kiv_tools::text_columns(l.c_str()), width - 1 > 0 ? width - 1 : 0) << width;
  }
  // Narrow: the bar and the name go, rate and time left stay.
  std::string narrow = line(56, f, label);
  EXPECT_EQ(narrow.find('['), std::string::npos);
  EXPECT_NE(narrow.find("/s"), std::string::npos);
  EXPECT_NE(narrow.find("left"), std::string::npos);
  // A name that does not fit whole keeps its end.
  std::string mid = line(80, f, label);
  EXPECT_NE(mid.find("  ..."), std::string::npos) << mid;
  EXPECT_EQ(mid.substr(mid.size() - 15), "names/in/it.txt") << mid;
}

TEST(ProgressLine, SizesInBinaryUnits) {
  char out[32];
  kiv_tools::format_size(out, sizeof out, 812);
  EXPECT_STREQ(out, "812 B");
  kiv_tools::format_size(out, sizeof out, 1536);
  EXPECT_STREQ(out, "1.50 KiB");
  kiv_tools::format_size(out, sizeof out, 5ull << 40);
  EXPECT_STREQ(out, "5.00 TiB");
  // Figures that round up to the next decade take that decade's form (no wider than 8).
  kiv_tools::format_size(out, sizeof out, 10239);
  EXPECT_STREQ(out, "10.0 KiB");
  kiv_tools::format_size(out, sizeof out, 102360);
  EXPECT_STREQ(out, "100 KiB");
}

}  // namespace
