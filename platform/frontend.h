// The one door between the engine and a person. The engine never opens a window: log and
// error lines, file announcements, progress, the user-break poll, the prompts, the write-retry
// question and the closing wait of a fatal exit all go through the current Frontend.
// The module implements it with its dialogs, kivx with a terminal, tests with a scripted fake.
#pragma once
#include <cstdint>

#include "platform/error_state.h"
#include "platform/messages.h"
#include "platform/system.h"

namespace kiv {

// Where a run stands. It only moves forward: kRunning, then kCancelled, then kClosed. While it
// is not kRunning the engine ends the run at its next check and error lines are no longer
// written to the information window.
enum class StopState : int {
  kRunning = 0,
  kCancelled = 1,  // the user answered Cancel: a dialog, a prompt, the licence or a question
  kClosed = 2,     // the start dialog was closed without finishing, or the process is ending
};

// What the password prompt asks for.
enum class PasswordFor : int {
  kFileData = 1,        // an encrypted file's data
  kArchiveHeaders = 2,  // the archive's encrypted headers, before any entry can be listed
};

// Every virtual function is defined in this header on purpose: with no out-of-line key
// function, the class's type information is emitted wherever it is needed, so test code
// built with RTTI can derive from it although the engine is built without.

class Frontend {
 public:
  virtual ~Frontend() = default;

  // The information window: one line per call, in the normal or the error style.
  virtual void append_information(bool error_style, const char* text) = 0;

  // The entry that the announcement, prompts and error lines after it are about, for every
  // file block before it is selected or passed over: the narrow name they will carry and the
  // entry's own UTF-16 name when the archive stores one (else null). A front end that can
  // show more than the ANSI code page shows the wide form; the module needs neither.
  virtual void begin_entry(const char* name, const char16_t* wide_name) {
    (void)name;
    (void)wide_name;
  }

  // Called for each entry before it is written ("Extracting %s") or decoded only
  // ("Skipping %s"). The default writes that line; false means the user has cancelled.
  virtual bool announce_file(const char* name, bool skipping) {
    log_line(message_text(skipping ? kMsgSkipping : kMsgExtracting), name ? name : "");
    handle_one_message();
    return stop_state == StopState::kRunning;
  }

  // Progress of the packed data of the current archive (only the low 32 bits matter).
  virtual void set_progress(uint64_t total, uint64_t position) = 0;

  // The bytes of the current entry decoded so far, as they are written or tested, for a front
  // end that counts its progress in unpacked bytes; the module counts packed ones.
  virtual void set_entry_progress(uint64_t unpacked) { (void)unpacked; }

  // Handles at most one pending window message (a no-op where there are none).
  virtual void handle_one_message() {}

  // The replace prompt. name is a writable 1024-byte buffer; on 'R' it holds the new name.
  // Returns 'Y', 'N', 'R' or 'C', or 0 when no prompt could be shown.
  virtual char ask_replace(char* name, uint64_t new_size, uint32_t new_dos_time) = 0;

  // The password for purpose, naming the file or archive. Writes at most capacity - 1 bytes
  // and a terminator; true when a non-empty password was given.
  virtual bool ask_password(PasswordFor purpose, const char* name, char* out, int capacity) = 0;

  // name is a 1024-byte buffer (in and out). true: try the name in the buffer; false: Cancel.
  virtual bool ask_next_volume(char* name) = 0;

  // The write error box: text is the formatted message. true = Retry.
  virtual bool ask_write_retry(const char* text) = 0;

  // The closing step of a fatal exit, after the open files were cleaned up.
  virtual void wait_for_close() {}

  // Ends the process. The real front ends call the system; a test fake may do otherwise.
  [[noreturn]] virtual void end_process(int code) { exit_process(code); }

  // Process state the engine reads.
  StopState stop_state = StopState::kRunning;
  // Error lines written so far.
  int message_count = 0;
};

// The process-wide front end. Until one is installed, a quiet one is used that logs to
// standard error and answers every prompt with Cancel.
Frontend& frontend();
void set_frontend(Frontend* fe);

}  // namespace kiv
