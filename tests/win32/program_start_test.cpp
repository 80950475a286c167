// Starting programs in the tools' UTF-8 form: the test program finds its own path and starts
// itself with an argument outside the ANSI code page, holding blanks, quotes and backslashes;
// the child finds the argument intact on its UTF-16 command line and answers by exit code.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/system.h"

namespace {

const char kArgument[] = "Привет 中文 \"q\" a\\b\\\\";
const char kChildVariable[] = "KIV_PROGRAM_START_CHILD";

TEST(ProgramStart, ChildGetsItsArgumentIntact) {
  if (std::getenv(kChildVariable)) {
    int argc = 0;
    char** argv = kiv::utf8_arguments(&argc);
    std::exit(argv && argc > 0 && std::strcmp(argv[argc - 1], kArgument) == 0 ? 7 : 8);
  }
  char self[kiv::kPathSize];
  ASSERT_TRUE(kiv::own_program_path(self, sizeof self, true));
  SetEnvironmentVariableA(kChildVariable, "1");
  const char* argv[] = {self, "--gtest_filter=ProgramStart.ChildGetsItsArgumentIntact", kArgument,
                        nullptr};
  EXPECT_EQ(kiv::run_program(argv, true), 7);
  SetEnvironmentVariableA(kChildVariable, nullptr);
}

}  // namespace
