// The subcommands of kivpack; each takes the arguments after its name and returns the exit code.
#pragma once
#include <cstddef>

#include "platform/containers.h"

namespace kiv_tools {

int add_command(int argc, char** argv);
int sfx_command(int argc, char** argv);

// Reads a whole file named by a command-line argument; false when it cannot be read.
bool read_whole_file(const char* arg, kiv::ByteArray& out);

}  // namespace kiv_tools
