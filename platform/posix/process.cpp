// Program path and program start of the POSIX backend: /proc/self/exe, posix_spawnp.
#include "platform/process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>

extern char** environ;

namespace kiv {

// readlink neither terminates nor reports truncation, so at most capacity - 1 bytes are read and a
// result filling all of them is refused as possibly cut. The utf8 flag is ignored because the path
// is taken as raw bytes.
bool own_program_path(char* out, size_t capacity, bool) {
  if (capacity == 0) return false;
  ssize_t n = readlink("/proc/self/exe", out, capacity - 1);
  if (n <= 0 || static_cast<size_t>(n) >= capacity - 1) return false;
  out[n] = 0;
  return true;
}

int run_program(const char* const* argv, bool) {
  pid_t pid;
  // posix_spawnp searches PATH when argv[0] holds no slash, and the child inherits this process's
  // environment.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return -1;
  int status = 0;
  // A signal arriving during the wait interrupts it with EINTR, so the wait is retried; any other
  // error gives -1.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // A child ended by a signal gives 128 plus the signal number, for example SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

int run_program_captured(const char* const* argv, bool, ByteArray& output) {
  int fds[2];
  // The pipe is close-on-exec so the child keeps no copy of the read end. dup2 in the child clears
  // that flag on descriptors 1 and 2.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  pid_t pid;
  int started = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or read would never see end of file after the child exits.
  close(fds[1]);
  if (started != 0) {
    close(fds[0]);
    return -1;
  }
  uint8_t chunk[4096];
  for (;;) {
    ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // Zero means every writer has closed the pipe; any error other than EINTR also ends the
    // reading.
    if (n <= 0) break;
    output.append(chunk, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace kiv
