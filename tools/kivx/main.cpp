// kivx: the command-line extractor of Kiv archives and installers. The first argument names
// the subcommand; the table below is the one place where a new subcommand is added.
#include <cstdio>
#include <cstring>

#include "crypt/crc32.h"
#include "crypt/key_setup.h"
#include "platform/encoding.h"
#include "tools/kivx/commands.h"

namespace {

using kiv_tools::KivxCommand;

const KivxCommand kCommands[] = {
    {"l", kiv_tools::list_command, "[-pPASSWORD] ARCHIVE",
     "list the entries of an archive or of an installer with an archive inside"},
    {"x", kiv_tools::extract_command, "[-o DIR] [-p PASSWORD] [-y | -n] ARCHIVE",
     "extract with the stored paths into the current folder or DIR (kivx x --help)"},
    {"t", kiv_tools::test_command, "[-p PASSWORD] ARCHIVE",
     "decode and check every entry without writing anything"},
};

void print_help(FILE* out) {
  std::fprintf(out, "Usage: kivx COMMAND [OPTIONS] ARCHIVE\n\nCommands:\n");
  for (const KivxCommand& c : kCommands) std::fprintf(out, "  %s %s\n      %s\n", c.name, c.usage, c.summary);
  std::fprintf(out,
               "\nThe archive may be a Kiv archive (the first volume of a set) or a module with an\n"
               "archive inside. Exit codes: 0 success, 1 warning, 2 fatal error, 3 corrupt data,\n"
               "5 write error, 6 open error, 8 out of memory, 9 create error, 255 cancelled.\n");
}

}  // namespace

int main(int argc, char** argv) {
  kiv::crc32_init_table();
  kiv::init_lead_byte_table();
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    print_help(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  for (const KivxCommand& c : kCommands)
    if (std::strcmp(argv[1], c.name) == 0) {
      int code = c.run(argc - 2, argv + 2);
      kiv::wipe_key_cache();
      return code;
    }
  std::fprintf(stderr, "kivx: unknown command %s (see kivx --help)\n", argv[1]);
  return 2;
}
