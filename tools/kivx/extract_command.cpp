// kivx x and kivx t: extract an archive (with its stored paths, into the current folder or the
// one given) or test it (decode and check the entries without writing), all entries or those
// the masks choose, with the engine's exit codes. Prompts are asked on the terminal when there
// is one, else answered by switches.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "extract/extractor.h"
#include "platform/encoding.h"
#include "platform/error_state.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/terminal.h"
#include "tools/common/tool_names.h"
#include "tools/kivx/commands.h"
#include "tools/kivx/selected_size.h"
#include "tools/kivx/selection.h"
#include "tools/kivx/terminal_frontend.h"
#include "tools/common/console_text.h"
#include "tools/common/group_workers.h"
#include "tools/common/output_thread.h"

namespace kiv_tools {

namespace {

OutputThread* active_output_thread = nullptr;
GroupWorkers* active_group_workers = nullptr;

// A fatal exit stops the helpers before the output files are deleted.
void stop_helpers() {
  if (active_group_workers) active_group_workers->stop();
  if (active_output_thread) active_output_thread->stop();
}

struct Switches {
  const char* archive = nullptr;
  const char* dest = nullptr;
  const char* password = nullptr;
  kiv::OverwriteMode overwrite = kiv::kOverwriteAsk;
  unsigned threads = 0;  // -mtN; 0: as many as the machine has processors
  Selection selection;
};

void usage(int stream, bool test) {
  if (test)
    print_text(stream,
               "Usage: kivx t [-p PASSWORD] [-mtN] [-x MASK]... ARCHIVE [MASK...]\n"
               "Decodes the entries and checks them without writing anything.\n");
  else
    print_text(stream,
               "Usage: kivx x [-o DIR] [-p PASSWORD] [-y | -n] [-mtN] [-x MASK]... ARCHIVE [MASK...]\n"
               "Extracts with the stored paths into the current folder or DIR.\n"
               "  -o DIR       extract into DIR (made when something is extracted)\n"
               "  -y           replace existing files without asking\n"
               "  -n           keep existing files without asking\n");
  print_text(stream,
             "  -p PASSWORD  password of encrypted entries or headers\n"
             "  -mtN         work on N threads (-mt1, -mt2, ...; default: one per processor):\n"
             "               from two on, the writing runs beside the decoding, and the groups\n"
             "               of a solid archive (without masks also the entries of one that is\n"
             "               not solid) are decoded on N threads at once\n"
             "  -x MASK      leave out the entries MASK matches (may be given more than once)\n"
             "  MASK         only the entries a mask matches: a name, a folder (with all it\n"
             "               holds) or a pattern with * and ?; case is ignored, / and \\ both\n"
             "               separate. A mask that matches nothing is reported (exit code 1).\n"
             "  --           the arguments after it are no switches\n"
             "On a terminal, existing files, passwords and missing volumes are asked for and a\n"
             "progress line shows bytes done, rate and time left; otherwise existing files are\n"
             "kept and a missing password or volume ends the archive. Exit codes: 0 success,\n"
             "1 warning, 2 fatal error, 3 corrupt data, 5 write error, 6 open error, 8 out of\n"
             "memory, 9 create error, 255 cancelled.\n");
}

// Switch values may follow the letter directly (-pSECRET) or as the next argument.
const char* switch_value(int argc, char** argv, int* i) {
  if (argv[*i][2]) return argv[*i] + 2;
  if (*i + 1 < argc) return argv[++*i];
  return nullptr;
}

// 0 when the switches are fine, else the exit code of a usage error (-1: help was shown).
int parse(int argc, char** argv, bool test, Switches* s) {
  bool switches = true;
  for (int i = 0; i < argc; i++) {
    const char* a = argv[i];
    if (switches && std::strcmp(a, "--") == 0) {
      switches = false;
      continue;
    }
    if (switches && (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0)) {
      usage(kiv::kStdout, test);
      return -1;
    }
    if (switches && std::strncmp(a, "-mt", 3) == 0) {
      char* end = nullptr;
      long v = a[3] >= '0' && a[3] <= '9' ? std::strtol(a + 3, &end, 10) : 0;
      if (!end || *end || v < 1 || v > 256) {
        print_text(kiv::kStderr, "kivx: -mt wants a number of threads, 1..256, as in -mt2\n");
        return 2;
      }
      s->threads = static_cast<unsigned>(v);
      continue;
    }
    if (switches && a[0] == '-' && a[1]) {
      char letter = a[1];
      if (letter == 'p' || letter == 'x' || (!test && letter == 'o')) {
        const char* v = switch_value(argc, argv, &i);
        if (!v || !*v) {
          print_text(kiv::kStderr, "kivx: -%c needs a value\n", letter);
          return 2;
        }
        if (letter == 'x')
          s->selection.add_exclusion(v);
        else
          (letter == 'p' ? s->password : s->dest) = v;
        continue;
      }
      if (!test && (letter == 'y' || letter == 'n') && a[2] == 0) {
        s->overwrite = letter == 'y' ? kiv::kOverwriteAll : kiv::kOverwriteNone;
        continue;
      }
      char shown[kShownNameSize];
      char16_t wide[kiv::kPathSize];
      char narrow[kiv::kPathSize];
      arg_to_names(a, narrow, wide);
      name_text(wide, shown, sizeof shown);
      print_text(kiv::kStderr, "kivx: unknown switch %s\n", shown);
      usage(kiv::kStderr, test);
      return 2;
    }
    if (!s->archive) {
      s->archive = a;
    } else if (!*a) {
      print_text(kiv::kStderr, "kivx: an empty mask\n");
      return 2;
    } else {
      s->selection.add_mask(a);
    }
  }
  if (!s->archive) {
    usage(kiv::kStderr, test);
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
  // The folder is made with the first file that goes into it, so that a run that extracts
  // nothing leaves nothing behind; only a file in its place stops the run now.
  uint32_t attributes = kiv::get_attributes(narrow, wide_or_null);
  if (attributes != kiv::kInvalidAttributes && !kiv::is_directory(attributes)) return false;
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
  fe.progress.enabled = kiv::stream_is_terminal(kiv::kStderr);
  fe.lines_to_stdout = true;
  fe.testing = test;
  fe.selection = &s.selection;
  kiv::catch_interrupt();

  kiv::ExtractOptions options;
  kiv::set_run_defaults(options);
  if (test) options.command[0] = 'T';
  // -n is answered by the front end, which counts the files it keeps for the summary.
  options.overwrite_mode = s.overwrite == kiv::kOverwriteAll ? kiv::kOverwriteAll : kiv::kOverwriteAsk;
  fe.keep_existing = s.overwrite == kiv::kOverwriteNone;
  s.selection.fill(options);

  char password[kiv::kPasswordSize] = {};
  if (s.password) {
    arg_to_password(s.password, password);
    kiv::copy_bounded(options.password, password, sizeof options.password);
    fe.password = password;
  }

  char narrow[kiv::kPathSize];
  char16_t wide[kiv::kPathSize];
  arg_to_names(s.archive, narrow, wide);
  const char16_t* wide_or_null = kiv::is_plain_ascii(wide) ? nullptr : wide;
  options.archive_names.add(narrow, wide_or_null);
  fe.set_archive(narrow, wide);
  if (fe.progress.enabled) fe.progress_total = selected_unpacked_size(narrow, wide_or_null, password, s.selection);

  kiv::set_frontend(&fe);
  if (!test && s.dest) {
    if (!prepare_destination(s.dest, options)) {
      char16_t dest_wide[kiv::kPathSize];
      char dest_narrow[kiv::kPathSize];
      arg_to_names(s.dest, dest_narrow, dest_wide);
      char shown[kShownNameSize];
      name_text(dest_wide, shown, sizeof shown);
      print_text(kiv::kStderr, "kivx: cannot make the folder %s\n", shown);
      kiv::set_frontend(nullptr);
      return kiv::kExitCreate;
    }
    fe.set_destination(options.dest_folder, options.wide_dest_folder);
  }
  // From two threads on, a second one checksums and writes while this one decodes, and the
  // groups of a solid archive are decoded on threads - 1 helpers beside this one; all end
  // with the run.
  unsigned threads = s.threads ? s.threads : std::thread::hardware_concurrency();
  std::unique_ptr<OutputThread> output_thread;
  std::unique_ptr<GroupWorkers> group_workers;
  if (threads > 1) {
    output_thread = std::make_unique<OutputThread>();
    options.output_stage = output_thread.get();
    group_workers = std::make_unique<GroupWorkers>(threads - 1);
    group_workers->single_entry_groups = s.selection.empty();
    options.group_prefetch = group_workers.get();
    active_output_thread = output_thread.get();
    active_group_workers = group_workers.get();
    kiv::set_abort_step(stop_helpers);
  }
  kiv::run_extraction(options);
  kiv::set_abort_step(nullptr);
  active_group_workers = nullptr;
  active_output_thread = nullptr;
  group_workers.reset();
  output_thread.reset();
  fe.clear_progress();
  kiv::secure_wipe(password, sizeof password);

  int unmatched = s.selection.report_unmatched();
  if (unmatched) kiv::set_code(kiv::kExitWarning);
  int code = kiv::error_state().result_code;
  if (code == 0 && fe.stop_state != kiv::StopState::kRunning) code = kiv::kExitUserBreak;
  // An error that records no code of its own (a main header with a wrong CRC) still may not
  // end in the code of a clean run: scripts read the code, not the summary line.
  if (code == 0 && fe.message_count) code = kiv::kExitWarning;

  char shown[kShownNameSize];
  fe.shown_name(narrow, shown, sizeof shown);
  if (fe.announced || fe.message_count == 0) {
    unsigned done = fe.announced - (fe.kept < fe.announced ? fe.kept : fe.announced);
    char kept[64] = "";
    if (fe.kept) std::snprintf(kept, sizeof kept, " (%u existing file%s kept)", fe.kept, fe.kept == 1 ? "" : "s");
    if (fe.message_count)
      print_text(kiv::kStdout, "%d error%s in %u entr%s %s %s%s\n", fe.message_count, fe.message_count == 1 ? "" : "s",
                 fe.announced, fe.announced == 1 ? "y" : "ies", test ? "of" : "from", shown, kept);
    else
      print_text(kiv::kStdout, "%s %u entr%s %s %s%s\n", test ? "Tested" : "Extracted", done, done == 1 ? "y" : "ies",
                 test ? "in" : "from", shown, kept);
  }
  std::fflush(stdout);
  kiv::set_frontend(nullptr);
  return code;
}

}  // namespace

int extract_command(int argc, char** argv) { return run(argc, argv, false); }

int test_command(int argc, char** argv) { return run(argc, argv, true); }

}  // namespace kiv_tools
