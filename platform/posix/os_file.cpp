// DiskFile's handle primitives over POSIX descriptors. There are no share modes here, so
// the sharing arguments have no effect. Names inside the output root are reached without
// following links (confined_name.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/disk_file.h"
#include "platform/file_backend.h"
#include "platform/posix/confined_name.h"
#include "platform/posix/posix_time.h"

namespace kiv {

namespace {

int retry_openat(int dir_fd, const char* leaf, int flags) {
  int fd;
  do {
    fd = ::openat(dir_fd, leaf, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A folder is refused as a file, as CreateFile does.
intptr_t refuse_folder(int fd) {
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return -1;
  }
  return fd;
}

// Creation inside the output root, where what is in the way is replaced, never written
// through: a link, a pipe, a socket, a device or a file with further names is removed first
// and a new file takes its place; only a plain file of one name is truncated and reused.
intptr_t create_confined(const ResolvedName& r) {
  for (int attempt = 0; attempt < 4; attempt++) {
    int fd = retry_openat(r.dir_fd, r.leaf, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW);
    if (fd >= 0 || errno != EEXIST) return fd;
    struct stat st;
    if (fstatat(r.dir_fd, r.leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return -1;
    }
    // A file with other names (hard links) is replaced as well: truncating it would change
    // the file under its other names, which may lie outside the destination.
    if (S_ISREG(st.st_mode) && st.st_nlink <= 1) {
      fd = retry_openat(r.dir_fd, r.leaf, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
      if (fd < 0) {
        if (errno == ELOOP) continue;  // became a link meanwhile
        return -1;
      }
      // Still the plain file that was looked at?
      struct stat now;
      if (fstat(fd, &now) == 0 && S_ISREG(now.st_mode) && now.st_ino == st.st_ino &&
          now.st_dev == st.st_dev && now.st_nlink <= 1 && ftruncate(fd, 0) == 0) {
        int fl = fcntl(fd, F_GETFL);
        if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
        return fd;
      }
      ::close(fd);
      continue;
    }
    if (unlinkat(r.dir_fd, r.leaf, 0) != 0 && errno != ENOENT) return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

intptr_t os_open(const char* name, const char16_t* wide, bool update, bool /*share_write*/) {
  intptr_t fd;
  if (update) {
    // Writing inside the output root does not follow links.
    ResolvedName r;
    if (!resolve_name(name, wide, &r)) return -1;
    fd = refuse_folder(retry_openat(r.dir_fd, r.leaf, O_RDWR | (r.confined ? O_NOFOLLOW : 0)));
  } else {
    // Reading does (an archive may well be a link).
    char path[kNativePathSize];
    native_name(name, wide, path);
    fd = refuse_folder(retry_openat(AT_FDCWD, path, O_RDONLY));
  }
#ifdef POSIX_FADV_SEQUENTIAL
  if (fd >= 0) posix_fadvise(static_cast<int>(fd), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return fd;
}

intptr_t os_create(const char* name, const char16_t* wide) {
  ResolvedName r;
  if (!resolve_name(name, wide, &r)) return -1;
  if (r.confined) return create_confined(r);
  return refuse_folder(retry_openat(r.dir_fd, r.leaf, O_RDWR | O_CREAT | O_TRUNC));
}

bool os_close(intptr_t handle) { return ::close(static_cast<int>(handle)) == 0; }

bool os_read(intptr_t handle, void* buffer, size_t count, size_t* got) {
  ssize_t n;
  do {
    n = ::read(static_cast<int>(handle), buffer, count);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  *got = static_cast<size_t>(n);
  return true;
}

bool os_write(intptr_t handle, const void* buffer, size_t count, size_t* written) {
  // write() may stop short without an error; WriteFile to a file writes all or fails.
  const char* p = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(static_cast<int>(handle), p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      *written = done;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  *written = done;
  return true;
}

bool os_seek(intptr_t handle, int64_t offset, int method, int64_t* position) {
  int whence = method == kSeekCurrent ? SEEK_CUR : method == kSeekEnd ? SEEK_END : SEEK_SET;
  off_t r = lseek(static_cast<int>(handle), static_cast<off_t>(offset), whence);
  if (r < 0) return false;
  *position = static_cast<int64_t>(r);
  return true;
}

bool os_set_end(intptr_t handle) {
  int fd = static_cast<int>(handle);
  off_t at = lseek(fd, 0, SEEK_CUR);
  return at >= 0 && ftruncate(fd, at) == 0;
}

bool os_is_device(intptr_t handle) {
  struct stat st;
  if (fstat(static_cast<int>(handle), &st) != 0) return false;
  return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

bool os_set_times(intptr_t handle, uint64_t mtime, uint64_t /*ctime*/, uint64_t atime) {
  // A creation time cannot be set here.
  struct timespec times[2];
  times[0] = atime ? file_time_to_timespec(atime) : timespec{0, UTIME_OMIT};
  times[1] = mtime ? file_time_to_timespec(mtime) : timespec{0, UTIME_OMIT};
  return futimens(static_cast<int>(handle), times) == 0;
}

}  // namespace kiv
