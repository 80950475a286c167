// kivx x and kivx t: extract an archive (with its stored paths, into the current folder or the
// one given) or test it (decode and check every entry without writing), with the engine's
// exit codes. Prompts are asked on the terminal when there is one, else answered by switches.
#include <cstdio>
#include <cstring>

#include "extract/extractor.h"
#include "platform/encoding.h"
#include "platform/error_state.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/terminal.h"
#include "tools/common/tool_names.h"
#include "tools/kivx/commands.h"
#include "tools/kivx/terminal_frontend.h"

namespace kiv_tools {

namespace {

struct Switches {
  const char* archive = nullptr;
  const char* dest = nullptr;
  const char* password = nullptr;
  kiv::OverwriteMode overwrite = kiv::kOverwriteAsk;
};

void usage(FILE* out, bool test) {
  if (test)
    std::fprintf(out,
                 "Usage: kivx t [-p PASSWORD] ARCHIVE\n"
                 "Decodes every entry and checks it without writing anything.\n");
  else
    std::fprintf(out,
                 "Usage: kivx x [-o DIR] [-p PASSWORD] [-y | -n] ARCHIVE\n"
                 "Extracts with the stored paths into the current folder or DIR.\n"
                 "  -o DIR       extract into DIR (made when missing)\n"
                 "  -y           replace existing files without asking\n"
                 "  -n           keep existing files without asking\n");
  std::fprintf(out,
               "  -p PASSWORD  password of encrypted entries or headers\n"
               "On a terminal, existing files, passwords and missing volumes are asked for;\n"
               "otherwise existing files are kept and a missing password or volume ends the\n"
               "archive. Exit codes: 0 success, 1 warning, 2 fatal error, 3 corrupt data,\n"
               "5 write error, 6 open error, 8 out of memory, 9 create error, 255 cancelled.\n");
}

// Switch values may follow the letter directly (-pSECRET) or as the next argument.
const char* switch_value(int argc, char** argv, int* i) {
  if (argv[*i][2]) return argv[*i] + 2;
  if (*i + 1 < argc) return argv[++*i];
  return nullptr;
}

// 0 when the switches are fine, else the exit code of a usage error (-1: help was shown).
int parse(int argc, char** argv, bool test, Switches* s) {
  for (int i = 0; i < argc; i++) {
    const char* a = argv[i];
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      usage(stdout, test);
      return -1;
    }
    if (a[0] == '-' && a[1]) {
      char letter = a[1];
      if (letter == 'p' || (!test && letter == 'o')) {
        const char* v = switch_value(argc, argv, &i);
        if (!v) {
          std::fprintf(stderr, "kivx: -%c needs a value\n", letter);
          return 2;
        }
        (letter == 'p' ? s->password : s->dest) = v;
        continue;
      }
      if (!test && (letter == 'y' || letter == 'n') && a[2] == 0) {
        s->overwrite = letter == 'y' ? kiv::kOverwriteAll : kiv::kOverwriteNone;
        continue;
      }
      std::fprintf(stderr, "kivx: unknown switch %s\n", a);
      usage(stderr, test);
      return 2;
    }
    if (s->archive) {
      std::fprintf(stderr, "kivx: one archive at a time\n");
      return 2;
    }
    s->archive = a;
  }
  if (!s->archive) {
    usage(stderr, test);
    return 2;
  }
  return 0;
}

// The destination as a folder prefix with a final separator; the folder and its parents
// are made when missing. False when it cannot be made.
bool prepare_destination(const char* arg, kiv::ExtractOptions& options) {
  char narrow[kiv::kPathSize];
  char16_t wide[kiv::kPathSize];
  arg_to_names(arg, narrow, wide);
  // The engine makes folders at backslashes; the POSIX backend turns them back into slashes.
  kiv::to_backslashes(narrow);
  for (char16_t* p = wide; *p; p++)
    if (*p == u'/') *p = u'\\';
  size_t n = std::strlen(narrow), wn = kiv::wlen(wide);
  if (n + 2 >= kiv::kPathSize || wn + 2 >= kiv::kPathSize) return false;
  if (n && narrow[n - 1] != '\\') std::strcpy(narrow + n, "\\");
  if (wn && wide[wn - 1] != u'\\') {
    wide[wn] = u'\\';
    wide[wn + 1] = 0;
  }
  // Only a name that the narrow form cannot carry needs the UTF-16 form.
  const char16_t* wide_or_null = kiv::is_plain_ascii(wide) ? nullptr : wide;
  kiv::make_path(narrow, wide_or_null, false);
  if (!kiv::is_directory(kiv::get_attributes(narrow, wide_or_null))) return false;
  kiv::copy_bounded(options.dest_folder, narrow, kiv::kPathSize);
  if (wide_or_null) kiv::wcopy_bounded(options.wide_dest_folder, wide, kiv::kPathSize);
  return true;
}

int run(int argc, char** argv, bool test) {
  Switches s;
  int status = parse(argc, argv, test, &s);
  if (status != 0) return status < 0 ? 0 : status;

  TerminalFrontend fe;
  fe.interactive = kiv::stream_is_terminal(kiv::kStdin) && kiv::stream_is_terminal(kiv::kStderr);
  fe.show_progress = kiv::stream_is_terminal(kiv::kStderr);
  fe.lines_to_stdout = true;
  fe.testing = test;
  kiv::catch_interrupt();

  kiv::ExtractOptions options;
  kiv::set_run_defaults(options);
  if (test) options.command[0] = 'T';
  options.overwrite_mode = s.overwrite;

  char password[kiv::kPasswordSize] = {};
  if (s.password) {
    char narrow[kiv::kPathSize];
    char16_t wide[kiv::kPathSize];
    arg_to_names(s.password, narrow, wide);
    kiv::copy_bounded(password, narrow, sizeof password);
    kiv::copy_bounded(options.password, password, sizeof options.password);
    fe.password = password;
  }

  char narrow[kiv::kPathSize];
  char16_t wide[kiv::kPathSize];
  arg_to_names(s.archive, narrow, wide);
  options.archive_names.add(narrow, kiv::is_plain_ascii(wide) ? nullptr : wide);

  kiv::set_frontend(&fe);
  if (!test && s.dest && !prepare_destination(s.dest, options)) {
    std::fprintf(stderr, "kivx: cannot make the folder %s\n", s.dest);
    kiv::set_frontend(nullptr);
    return kiv::kExitCreate;
  }
  kiv::run_extraction(options);
  fe.clear_progress();
  kiv::secure_wipe(password, sizeof password);

  int code = kiv::error_state().result_code;
  if (code == 0 && fe.stop_state != 0) code = kiv::kExitUserBreak;
  kiv::set_frontend(nullptr);
  return code;
}

}  // namespace

int extract_command(int argc, char** argv) { return run(argc, argv, false); }

int test_command(int argc, char** argv) { return run(argc, argv, true); }

}  // namespace kiv_tools
