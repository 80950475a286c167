// kivx c: the archive comment (an installer's script) as UTF-8, whichever form the archive
// keeps it in: UTF-16, or narrow text of the ANSI code page.
#include <cstring>

#include "archive/archive_reader.h"
#include "archive/comment_reader.h"
#include "platform/encoding.h"
#include "platform/error_state.h"
#include "platform/frontend.h"
#include "platform/terminal.h"
#include "tools/common/console_text.h"
#include "tools/common/tool_names.h"
#include "tools/kivx/commands.h"
#include "tools/kivx/terminal_frontend.h"

namespace kiv_tools {

namespace {

// Prints the help text to the given stream: standard output for --help (exit 0), standard error
// alongside a usage error (exit 2).
void usage(int stream) {
  print_text(stream,
             "Usage: kivx c [-p PASSWORD] ARCHIVE\n"
             "Writes the archive comment (an installer's script) to standard output in UTF-8.\n"
             "  -p PASSWORD  password of encrypted headers\n"
             "Exit codes: 0 success, 1 the archive has no comment, 2 usage error, 3 corrupt\n"
             "data, 6 open error.\n");
}

}  // namespace

int comment_command(int argc, char** argv) {
  const char* archive = nullptr;
  const char* password_arg = nullptr;
  for (int i = 0; i < argc; i++) {
    const char* a = argv[i];
    if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
      usage(kiv::kStdout);
      return 0;
    }
    // The password is taken either attached (-pSECRET) or from the next argument; a bare -p as the
    // last argument is a usage error.
    if (a[0] == '-' && a[1] == 'p') {
      password_arg = a[2] ? a + 2 : (i + 1 < argc ? argv[++i] : nullptr);
      if (!password_arg) {
        print_text(kiv::kStderr, "kivx: -p needs a value\n");
        return 2;
      }
    } else if (a[0] == '-' && a[1]) {
      print_text(kiv::kStderr, "kivx: unknown switch %s\n", a);
      usage(kiv::kStderr);
      return 2;
    } else if (!archive) {
      archive = a;
    } else {
      usage(kiv::kStderr);
      return 2;
    }
  }
  if (!archive) {
    usage(kiv::kStderr);
    return 2;
  }
  TerminalFrontend fe;
  // The frontend counts as interactive only when both standard input and standard error are
  // terminals.
  fe.interactive = kiv::stream_is_terminal(kiv::kStdin) && kiv::stream_is_terminal(kiv::kStderr);
  char password[kiv::kPasswordSize] = {};
  if (password_arg) {
    arg_to_password(password_arg, password);
    fe.password = password;
  }
  // The frontend and the password live on this stack frame, so they are unset and wiped before
  // every return below.
  kiv::set_frontend(&fe);
  kiv::reset_error_state();
  char narrow[kiv::kPathSize];
  char16_t wide[kiv::kPathSize];
  arg_to_names(archive, narrow, wide);
  fe.set_archive(narrow, wide);
  kiv::ReaderOptions options;
  if (fe.password) kiv::copy_bounded(options.password, fe.password, sizeof options.password);
  int code = 0;
  {
    kiv::ArchiveReader reader(&options);
    kiv::ByteArray data;
    bool utf16 = false;
    if (!reader.open_or_report(narrow, wide)) {
      code = kiv::kExitOpen;
    } else if (!reader.identify(true)) {
      kiv::error_log(narrow, kiv::message_text(kiv::kMsgUnknownFormat));
      code = kiv::kExitFatal;
    } else if (!kiv::read_comment_data(reader, data, &utf16)) {
      // A failed read with no recorded error means the archive simply has no comment, which is
      // reported with the warning code (1 in the help text).
      code = kiv::error_state().result_code;
      if (code == 0) {
        print_text(kiv::kStderr, "kivx: the archive has no comment\n");
        code = kiv::kExitWarning;
      }
    } else {
      // UTF-16 data holds two bytes per unit, so 10 bytes give 5 units, and an odd trailing byte
      // is dropped.
      size_t units = utf16 ? data.size() / 2 : data.size();
      kiv::WideArray text(units + 1);
      if (utf16) {
        kiv::bytes_to_wide(data.data(), text.data(), units);
      } else {
        data.push(0);
        kiv::ansi_to_wide(reinterpret_cast<const char*>(data.data()), text.data(), units + 1);
      }
      text[units] = 0;
      // Three UTF-8 bytes cover any UTF-16 unit, and a surrogate pair's four bytes fit its two
      // units' six: 4 units need 13 bytes with the terminator.
      kiv::GrowArray<char> out(units * 3 + 1);
      size_t n = kiv::wide_to_utf8(text.data(), out.data(), out.size());
      put_bytes(kiv::kStdout, out.data(), n < out.size() ? n : out.size() - 1);
      std::fflush(stdout);
    }
  }
  kiv::secure_wipe(password, sizeof password);
  kiv::set_frontend(nullptr);
  return code;
}

}  // namespace kiv_tools
