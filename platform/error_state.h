// The process-wide record of what went wrong, the exit codes, and the error routines that
// log a message and either carry on or end the process. Also the information window writers
// the engine uses (they go to the current Frontend).
#pragma once
#include <cstdint>

namespace kiv {

enum ExitCode : int {
  kExitSuccess = 0,
  kExitWarning = 1,
  kExitFatal = 2,
  kExitCorrupt = 3,
  kExitWrite = 5,
  kExitOpen = 6,
  kExitMemory = 8,
  kExitCreate = 9,
  kExitUserBreak = 255,
};

struct ErrorState {
  int result_code = 0;
  int error_count = 0;
};

ErrorState& error_state();
void reset_error_state();

// Records a code under the precedence rules: 1 and 255 only over 0, 2 only over 0 or 1,
// every other code always.
void set_code(int code);

// Records the code, deletes every output file still open, lets the front end show what
// was logged, and ends the process with this code.
[[noreturn]] void fatal_exit(int code);
// A step fatal_exit takes first, before the open output files are deleted: a program that
// writes on a second thread stops it there (null: none).
void set_abort_step(void (*step)());
[[noreturn]] void memory_error();
// A thread that works for the one running the extraction (kivx's decoding helpers) must not
// end the process while that thread runs on. A program with such threads sets a handler:
// fatal_exit and memory_error call it first; on one of its threads it hands the failure over
// and never returns, on any other thread it returns at once (null: none).
using FatalHandler = void (*)(int code, bool out_of_memory);
void set_fatal_handler(FatalHandler handler);

void open_error(const char* name);    // "Cannot open %s"; no code
void create_error(const char* name);  // "Cannot create %s"; no code (callers record 9)
[[noreturn]] void read_error(const char* name);
[[noreturn]] void write_error(const char* name);
[[noreturn]] void seek_error(const char* name);
[[noreturn]] void close_error(const char* name);
bool ask_write_retry(const char* name);  // true for Retry

// After each packed read, each unpacked write and every 128th skipped header.
void poll_user_break();
// Tests reset the once-taken reference time with this.
void reset_user_break_clock();

// Information window writers.
void log_line(const char* format, ...);
void log_text(const char* text);
void error_line(const char* format, ...);  // null format: only counts the message
void error_log(const char* archive_name, const char* format, ...);

}  // namespace kiv
