// The module's command line: switch tail and the silent switch.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv {
namespace {

// One parse: the input line, the switch tail expected after the program name, and whether a silent
// switch is expected.
struct Case {
  const char* line;
  const char* tail;
  bool silent;
};

// /s or -s counts in either case only as a standalone switch, so "-sx", "/sx" and a quoted "/s" do
// not count. The tail starts after the program name: at a blank, after a closing quote, or at an
// unquoted slash. An unclosed quote leaves no tail at all.
TEST(CommandLine, SwitchTailAndSilentSwitch) {
  const Case cases[] = {
      {"setup.exe /s", " /s", true},
      {"setup.exe /S", " /S", true},
      {"setup.exe -s", " -s", true},
      {"setup.exe /x -s", " /x -s", true},
      {"setup.exe -sx", " -sx", false},
      {"setup.exe /sx", " /sx", false},
      {"setup.exe \"/s\"", " \"/s\"", false},
      {"setup.exe \"a b\" /s", " \"a b\" /s", true},
      {"setup.exe /dC:\\a/s", " /dC:\\a/s", true},
      {"setup.exe x-s", " x-s", false},  // a dash needs a blank before it
      {"\"C:\\Program Files\\setup.exe /s", "", false},  // no closing quote: no switches
      {"\"C:\\Program Files\\setup.exe\"/s", "/s", true},
      {"\"C:\\Program Files\\setup.exe\" /s", " /s", true},
      {"\"C:\\Program Files\\setup.exe\"", "", false},
      {"setup.exe   ", "", false},
      {"setup.exe", "", false},
      {"C:/dir/setup.exe -s", "/dir/setup.exe -s", true},  // an unquoted slash starts the tail
      {"setup.exe /a -S /b", " /a -S /b", true},
      {"", "", false},
  };
  for (const Case& c : cases) {
    CommandLine cl;
    parse_command_line(c.line, &cl);
    EXPECT_STREQ(cl.switch_tail, c.tail) << c.line;
    // A silent switch sets both fields, so they must agree in every case.
    EXPECT_EQ(cl.silent_mode, c.silent ? SilentMode::kNoDialog : SilentMode::kInteractive)
        << c.line;
    EXPECT_EQ(cl.silent_switch, c.silent) << c.line;
  }
}

TEST(CommandLine, LongTailIsCutAt1023) {
  // With 3000 x's, the tail is cut at 1023 characters and still begins with the blank after the
  // program name.
  std::string line = "setup.exe /" + std::string(3000, 'x');
  CommandLine cl;
  parse_command_line(line.c_str(), &cl);
  EXPECT_EQ(std::string(cl.switch_tail).size(), 1023u);
  EXPECT_EQ(cl.switch_tail[0], ' ');
}

TEST(CommandLine, SwitchAfterQuotedValueWithEvenQuotes) {
  // The same CommandLine is used for both parses, so the second parse must clear the silent_switch
  // that the first one set.
  CommandLine cl;
  parse_command_line("setup.exe \"/s\" /s", &cl);
  EXPECT_TRUE(cl.silent_switch);
  parse_command_line("setup.exe \"/s /s", &cl);  // the rest lies inside quotes
  EXPECT_FALSE(cl.silent_switch);
}

}  // namespace
}  // namespace kiv
