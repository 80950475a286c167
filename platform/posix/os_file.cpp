// DiskFile's handle primitives over POSIX descriptors. There are no share modes here, so
// the sharing arguments have no effect; a folder is refused as a file, as CreateFile does.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/disk_file.h"
#include "platform/file_backend.h"
#include "platform/posix/native_name.h"
#include "platform/posix/posix_time.h"

namespace kiv {

namespace {

intptr_t open_native(const char* name, const char16_t* wide, int flags) {
  char path[kNativePathSize];
  native_name(name, wide, path);
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return -1;
  }
  return fd;
}

}  // namespace

intptr_t os_open(const char* name, const char16_t* wide, bool update, bool /*share_write*/) {
  intptr_t fd = open_native(name, wide, update ? O_RDWR : O_RDONLY);
#ifdef POSIX_FADV_SEQUENTIAL
  if (fd >= 0) posix_fadvise(static_cast<int>(fd), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return fd;
}

intptr_t os_create(const char* name, const char16_t* wide) {
  return open_native(name, wide, O_RDWR | O_CREAT | O_TRUNC);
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
