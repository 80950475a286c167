// OutputFile on POSIX: exclusive creation, rename(2) over the target, and the SIGINT, SIGTERM
// and SIGHUP handler that unlinks the temporaries still open (unlink is safe in a handler).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/encoding.h"
#include "platform/output_file.h"
#include "platform/posix/native_name.h"
#include "platform/system.h"

namespace kiv {

namespace {

// Each temporary that is still open is registered here for the interrupt handler. The flags are
// volatile sig_atomic_t so that the handler reads them as they stand. There are only 64 slots: a
// temporary created while all of them are taken gets slot -1, and the handler will not remove it.
constexpr int kSlots = 64;
char slot_paths[kSlots][kNativePathSize];
volatile sig_atomic_t slot_used[kSlots];
const char* interrupt_message = nullptr;

void block_interrupts(sigset_t* saved) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, saved);
}

// Unlinks every registered path and writes the message. SIGINT then ends the process at once with
// status 255. Any other signal gets its default action back and is raised again, so the process
// ends by that signal; errno is restored first.
void on_interrupt(int sig) {
  int saved_errno = errno;
  for (int i = 0; i < kSlots; i++)
    if (slot_used[i]) unlink(slot_paths[i]);
  if (interrupt_message && write(STDERR_FILENO, interrupt_message, std::strlen(interrupt_message)) < 0) {
    // Nothing to be done about a closed standard error.
  }
  errno = saved_errno;
  if (sig == SIGINT) _exit(255);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

// stat follows links, so a link to a plain file counts as kRegular. A folder, a device or a link
// that leads nowhere counts as kOther; only a name with nothing behind it is kNone.
TargetKind target_kind(const char* name, const char16_t* wide) {
  char path[kNativePathSize];
  native_name(name, wide, path);
  struct stat st;
  if (stat(path, &st) != 0) {
    // A link that leads nowhere is something in the way all the same.
    return lstat(path, &st) == 0 ? TargetKind::kOther : TargetKind::kNone;
  }
  return S_ISREG(st.st_mode) ? TargetKind::kRegular : TargetKind::kOther;
}

uint32_t last_system_error() { return static_cast<uint32_t>(errno); }

// Gives fixed text for the two codes of this program and strerror text for the rest; with zero
// capacity, out is left untouched.
const char* system_reason(uint32_t code, char* out, size_t capacity) {
  if (capacity == 0) return out;
  const char* text = code == kNotPlainFileError ? "it is no plain file"
                     : code == kNameTooLongError ? "the name is too long"
                                                  : std::strerror(static_cast<int>(code));
  copy_bounded(out, text, capacity);
  return out;
}

// The device and inode of whatever the name leads to, with links followed.
bool file_identity(const char* name, const char16_t* wide, FileIdentity* id) {
  char path[kNativePathSize];
  native_name(name, wide, path);
  struct stat st;
  if (stat(path, &st) != 0) return false;
  id->device = static_cast<uint64_t>(st.st_dev);
  id->index = static_cast<uint64_t>(st.st_ino);
  return true;
}

// Only the pointer is kept, so the message must stay valid. While the handler runs, all three
// signals are blocked, so a second signal cannot cut into its unlink loop.
void remove_outputs_on_interrupt(const char* message) {
  interrupt_message = message;
  struct sigaction sa = {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGTERM);
  sigaddset(&sa.sa_mask, SIGHUP);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

// Holds the three signals until the destructor puts back the mask saved here in saved_.
InterruptHold::InterruptHold() {
  static_assert(sizeof(sigset_t) <= sizeof saved_, "room for the signal mask");
  block_interrupts(reinterpret_cast<sigset_t*>(saved_));
}

InterruptHold::~InterruptHold() { pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(saved_), nullptr); }

namespace output_backend {

namespace {
int last_create_errno = 0;
}

// O_EXCL with O_NOFOLLOW fails with EEXIST on anything already there, a link included. So a
// temporary never reuses an existing entry.
intptr_t create_new(const char* name, const char16_t* wide, int* slot) {
  char path[kNativePathSize];
  native_name(name, wide, path);
  *slot = -1;
  // Creation and registration happen with interrupts held, so that no temporary is made
  // that the handler would not know.
  sigset_t saved;
  block_interrupts(&saved);
  int fd;
  do {
    fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  // Kept so that exists_error can still answer after later calls have changed errno.
  last_create_errno = fd < 0 ? errno : 0;
  if (fd >= 0) {
    for (int i = 0; i < kSlots; i++)
      if (!slot_used[i]) {
        // The path is copied before its slot is marked used, so the handler never unlinks a
        // half-written path.
        std::memcpy(slot_paths[i], path, std::strlen(path) + 1);
        slot_used[i] = 1;
        *slot = i;
        break;
      }
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  errno = last_create_errno;
  return fd;
}

bool exists_error() { return last_create_errno == EEXIST; }

// When the name is a link whose target resolves, the resolved target is returned, so the link
// itself is left in place. Otherwise, including for a dangling link, the name pair comes back
// unchanged.
void resolve_target(const char* name, const char16_t* wide, char* narrow_out, char16_t* wide_out) {
  char path[kNativePathSize];
  native_name(name, wide, path);
  struct stat st;
  char real[PATH_MAX];
  if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode) && realpath(path, real)) {
    native_to_wide(real, wide_out, kPathSize);
    wide_to_ansi(wide_out, narrow_out, kPathSize);
    return;
  }
  copy_bounded(narrow_out, name, kPathSize);
  if (wide && wide[0])
    wcopy_bounded(wide_out, wide, kPathSize);
  else
    wide_out[0] = 0;
}

bool replace(const char* from, const char16_t* from_wide, const char* to, const char16_t* to_wide) {
  char a[kNativePathSize], b[kNativePathSize];
  native_name(from, from_wide, a);
  native_name(to, to_wide, b);
  // The new name must reach the disk before it replaces the old one.
  int fd = open(a, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
  return rename(a, b) == 0;
}

bool remove(const char* name, const char16_t* wide) {
  char path[kNativePathSize];
  native_name(name, wide, path);
  return unlink(path) == 0;
}

// An out-of-range slot, such as -1 from a full table, is ignored.
void release_slot(int slot) {
  if (slot >= 0 && slot < kSlots) slot_used[slot] = 0;
}

// Copies the permission bits of an existing plain target onto the new file. There is no effect
// when there is no such target.
void copy_mode(const char* target, const char16_t* target_wide, intptr_t handle) {
  char path[kNativePathSize];
  native_name(target, target_wide, path);
  struct stat st;
  if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) fchmod(static_cast<int>(handle), st.st_mode & 07777);
}

}  // namespace output_backend

}  // namespace kiv
