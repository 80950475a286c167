// Program path and program start of the POSIX backend: /proc/self/exe, posix_spawnp.
#include "platform/process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace kiv {

bool own_program_path(char* out, size_t capacity, bool) {
  if (capacity == 0) return false;
  ssize_t n = readlink("/proc/self/exe", out, capacity - 1);
  if (n <= 0 || static_cast<size_t>(n) >= capacity - 1) return false;
  out[n] = 0;
  return true;
}

int run_program(const char* const* argv, bool) {
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace kiv
