// The process-wide error record and the routines that report a failure: each logs its
// message, records an exit code under the precedence rules, and the fatal ones end the
// process after deleting the output files that are still open.
#include "platform/error_state.h"

#include "platform/disk_file.h"
#include "platform/frontend.h"
#include "platform/messages.h"
#include "platform/system.h"

namespace kiv {

namespace {

ErrorState state;
bool exiting = false;
bool break_clock_started = false;
uint32_t break_clock_start = 0;
void (*abort_step)() = nullptr;
FatalHandler fatal_handler = nullptr;

// Error routines get the name from the failing object; a missing name must not reach the
// formatter as a null pointer.
const char* safe(const char* name) { return name ? name : ""; }

}  // namespace

ErrorState& error_state() { return state; }

void reset_error_state() {
  state.result_code = 0;
  state.error_count = 0;
}

void set_code(int code) {
  switch (code) {
    case kExitWarning:
    case kExitUserBreak:
      if (state.result_code == kExitSuccess) state.result_code = code;
      break;
    case kExitFatal:
      if (state.result_code == kExitSuccess || state.result_code == kExitWarning)
        state.result_code = code;
      break;
    default:
      state.result_code = code;
      break;
  }
  state.error_count++;
}

void set_abort_step(void (*step)()) { abort_step = step; }

void set_fatal_handler(FatalHandler handler) { fatal_handler = handler; }

void fatal_exit(int code) {
  if (fatal_handler) fatal_handler(code, false);
  // A failure inside the closing step (a front end that logs, a file that fails to close)
  // must not start the whole sequence again; the first fatal code is the one that counts.
  if (!exiting) {
    exiting = true;
    set_code(code);
    if (abort_step) abort_step();
    DiskFile::close_all_on_abort();
    frontend().wait_for_close();
  }
  frontend().end_process(code);
  exit_process(code);  // in case a front end's end_process comes back
}

void memory_error() {
  if (fatal_handler) fatal_handler(kExitMemory, true);
  // Written and counted even after a cancel, so error_line rather than error_log.
  error_line("%s", message_text(kMsgNotEnoughMemory));
  fatal_exit(kExitMemory);
}

void open_error(const char* name) { error_log(nullptr, message_text(kMsgCannotOpen), safe(name)); }

void create_error(const char* name) {
  error_log(nullptr, message_text(kMsgCannotCreate), safe(name));
}

void read_error(const char* name) {
  error_log(nullptr, message_text(kMsgReadError), safe(name));
  fatal_exit(kExitFatal);
}

void write_error(const char* name) {
  error_log(nullptr, message_text(kMsgWriteError), safe(name));
  fatal_exit(kExitWrite);
}

void seek_error(const char* name) {
  // The seek message has no text, so this logs nothing; a translation may give it one.
  error_log(nullptr, message_text(kMsgSeekError), safe(name));
  fatal_exit(kExitFatal);
}

void close_error(const char* name) {
  error_log(nullptr, message_text(kMsgCloseError), safe(name));
  fatal_exit(kExitFatal);
}

bool ask_write_retry(const char* name) {
  char text[1024];
  format_text(text, sizeof text, message_text(kMsgWriteError), safe(name));
  uint32_t last_error = get_last_error();
  bool retry = frontend().ask_write_retry(text);
  set_last_error(last_error);
  return retry;
}

void poll_user_break() {
  uint32_t now = tick_count();
  if (!break_clock_started) {
    break_clock_started = true;
    break_clock_start = now;
  }
  if (now - break_clock_start <= 100) return;
  Frontend& fe = frontend();
  if (fe.stop_state != StopState::kRunning) {
    set_code(kExitUserBreak);
    fatal_exit(kExitUserBreak);
  }
  fe.handle_one_message();
}

void reset_user_break_clock() {
  break_clock_started = false;
  break_clock_start = 0;
}

}  // namespace kiv
