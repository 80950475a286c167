// Programs of the command-line tools: where the running program lies (to find files installed
// beside it) and starting another program with an argument list, without a shell between, and
// waiting for it.
#pragma once
#include <cstddef>

#include "platform/containers.h"

namespace kiv {

// The full path of the running program in the system's narrow form (UTF-8 on Linux, the ANSI
// code page on Windows), or in UTF-8 on every system when utf8 is set (for a tool whose
// arguments came from utf8_arguments); false when the system does not tell.
bool own_program_path(char* out, size_t capacity, bool utf8 = false);

// Runs argv[0] (looked up in PATH when it holds no folder) with the arguments argv[1..] up to
// a null pointer, in the same encoding as above, and waits for it. Returns its exit code, or
// -1 when it could not be started.
int run_program(const char* const* argv, bool utf8 = false);

// The same with its standard output and error taken into output (and no input), so that the
// caller decides what of it to show.
int run_program_captured(const char* const* argv, bool utf8, ByteArray& output);

}  // namespace kiv
