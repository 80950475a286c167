// The interactive terminal of the command-line tools: whether a standard stream is one, a
// typed line (hidden for passwords), its width for a progress bar, and Ctrl+C turned into a
// request the run notices at its next user-break poll, so that no partial output is left.
#pragma once
#include <cstddef>

namespace kiv {

enum StandardStream : int { kStdin = 0, kStdout = 1, kStderr = 2 };

bool stream_is_terminal(int stream);

// Writes UTF-8 text to standard output or error: on a Windows console as UTF-16
// (WriteConsoleW, so that the console code page does not matter), everywhere else as the
// bytes given, through the C library's buffered stream.
void write_terminal_text(int stream, const char* utf8, size_t size);

// One line typed at the terminal, without its line end, in the ANSI code page (the engine's
// narrow text). hidden: not echoed. False at the end of the input or when there is no
// terminal to read.
bool read_terminal_line(char* out, size_t capacity, bool hidden);

// Columns of the terminal behind standard error; 80 when unknown.
int terminal_width();

// From now on an interrupt (Ctrl+C) does not end the process but is remembered.
void catch_interrupt();
bool interrupt_requested();

}  // namespace kiv
