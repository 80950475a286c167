// The writers of the information window: normal lines, error lines that count towards the
// closing message, and error_log, which stays silent once the user has cancelled and keeps
// the system's last-error value for the caller.
#include <cstdarg>

#include "platform/error_state.h"
#include "platform/frontend.h"
#include "platform/system.h"

namespace kiv {

void log_line(const char* format, ...) {
  if (!format) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  format_text_v(text, sizeof text, format, args);
  va_end(args);
  frontend().append_information(false, text);
}

void log_text(const char* text) { frontend().append_information(false, text ? text : ""); }

void error_line(const char* format, ...) {
  Frontend& fe = frontend();
  if (!format) {
    fe.message_count++;
    return;
  }
  if (!*format) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  format_text_v(text, sizeof text, format, args);
  va_end(args);
  fe.append_information(true, text);
  fe.message_count++;
}

void error_log(const char* /*archive_name*/, const char* format, ...) {
  if (frontend().stop_state != StopState::kRunning || !format || !*format) return;
  uint32_t last_error = get_last_error();
  char text[4096];
  va_list args;
  va_start(args, format);
  format_text_v(text, sizeof text, format, args);
  va_end(args);
  error_line("%s", text);
  if (last_error != 0) set_last_error(last_error);
}

}  // namespace kiv
