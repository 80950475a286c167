// kivx: the command-line extractor of Kiv archives and installers. The first argument names
// the subcommand; the table below is the one place where a new subcommand is added.
#include <cstdio>
#include <cstring>

#include "crypt/crc32.h"
#include "crypt/key_setup.h"
#include "platform/encoding.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "tools/common/console_text.h"
#include "tools/common/tool_names.h"
#include "tools/common/tool_version.h"
#include "tools/kivx/commands.h"

namespace {

using kiv_tools::KivxCommand;

// main matches argv[1] against name and hands run the arguments after it. The usage and summary
// strings appear only in the help text.
const KivxCommand kCommands[] = {
    {"l", kiv_tools::list_command, "[-v | --json] [-p PASSWORD] [-x MASK]... ARCHIVE [MASK...]",
     "list the entries of an archive or of an installer (kivx l --help)"},
    {"x", kiv_tools::extract_command, "[-o DIR] [-p PASSWORD] [-y | -n] [-x MASK]... ARCHIVE [MASK...]",
     "extract with the stored paths into the current folder or DIR (kivx x --help)"},
    {"t", kiv_tools::test_command, "[-p PASSWORD] [-x MASK]... ARCHIVE [MASK...]",
     "decode and check the entries without writing anything (kivx t --help)"},
    {"c", kiv_tools::comment_command, "[-p PASSWORD] ARCHIVE",
     "write the archive comment (an installer's script) in UTF-8"},
};

void print_help(int stream) {
  kiv_tools::print_text(stream, "Usage: kivx COMMAND [OPTIONS] ARCHIVE [MASK...]\n       kivx --version\n\nCommands:\n");
  for (const KivxCommand& c : kCommands)
    kiv_tools::print_text(stream, "  %s %s\n      %s\n", c.name, c.usage, c.summary);
  kiv_tools::print_text(stream,
                        "\nThe archive may be a Kiv archive (the first volume of a set) or a module with an\n"
                        "archive inside. Masks choose entries: a name, a folder (with all it holds) or a\n"
                        "pattern with * and ?, case ignored; -x MASK leaves entries out.\n"
                        "Exit codes: 0 success, 1 warning (also: a mask that matches nothing), 2 fatal\n"
                        "error, 3 corrupt data, 5 write error, 6 open error, 8 out of memory, 9 create\n"
                        "error, 255 cancelled.\n");
}

}  // namespace

int main(int argc, char** argv) {
  // The CRC and lead-byte tables are set up once, before any command runs.
  kiv::crc32_init_table();
  kiv::init_lead_byte_table();
  // The arguments are taken as UTF-8 before any comparison, so the command names and masks below
  // are compared in that form.
  kiv_tools::take_utf8_arguments(&argc, &argv);
  // With no command, the help goes to stderr and the exit code is 2; an explicit --help or -h
  // prints it to stdout and exits 0.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    print_help(argc < 2 ? kiv::kStderr : kiv::kStdout);
    return argc < 2 ? 2 : 0;
  }
  if (kiv_tools::is_version_option(argv[1])) return kiv_tools::print_version("kivx");
  for (const KivxCommand& c : kCommands)
    if (std::strcmp(argv[1], c.name) == 0) {
      // The command's argv[0] is its first argument. The key cache is wiped after whichever
      // command runs, whatever code it returns.
      int code = c.run(argc - 2, argv + 2);
      kiv::wipe_key_cache();
      return code;
    }
  // A name not in the table is a usage error, exit code 2.
  kiv_tools::print_text(kiv::kStderr, "kivx: unknown command %s (see kivx --help)\n", argv[1]);
  return 2;
}
