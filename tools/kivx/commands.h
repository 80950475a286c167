// The subcommands of kivx. Each takes the arguments after its own name and returns the
// process exit code; main dispatches by the first argument.
#pragma once

namespace kiv_tools {

struct KivxCommand {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* usage;    // arguments, for --help
  const char* summary;  // one line, for --help
};

int list_command(int argc, char** argv);
int extract_command(int argc, char** argv);
int test_command(int argc, char** argv);
int comment_command(int argc, char** argv);

}  // namespace kiv_tools
