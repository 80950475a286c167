// The output root of the POSIX backend and the walk of names inside it (confined_name.h).
// Whether a name is inside is decided on its lexical absolute form: inside the root no link
// is ever followed, so ".." there means what it says.
#include "platform/posix/confined_name.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/encoding.h"
#include "platform/paths.h"

namespace kiv {

namespace {

// Folders are only walked through, never read: a folder that may be entered but not listed
// is still a way down.
#ifdef O_PATH
constexpr int kWalkFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kWalkFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

int root_fd = -1;
char root_path[kNativePathSize];  // lexical absolute form, no final slash ("/" for the root)

// Lexical absolute form of a native name: the current folder in front of a relative one,
// "." and empty components dropped, ".." taking the one before it away. False when it
// does not fit.
bool absolute_form(const char* path, char* out, size_t capacity) {
  char joined[kNativePathSize * 2];
  joined[0] = 0;
  if (path[0] != '/') {
    if (!getcwd(joined, kNativePathSize)) return false;
    append_bounded(joined, "/", sizeof joined);
  }
  if (std::strlen(joined) + std::strlen(path) + 1 > sizeof joined) return false;
  std::strcat(joined, path);
  size_t n = 0;
  const char* p = joined;
  while (*p) {
    while (*p == '/') p++;
    const char* end = p;
    while (*end && *end != '/') end++;
    size_t len = static_cast<size_t>(end - p);
    if (len == 0 || (len == 1 && p[0] == '.')) {
      // nothing
    } else if (len == 2 && p[0] == '.' && p[1] == '.') {
      while (n > 0 && out[n - 1] != '/') n--;
      if (n > 0) n--;
    } else {
      if (n + len + 2 > capacity) return false;
      out[n++] = '/';
      std::memcpy(out + n, p, len);
      n += len;
    }
    p = end;
  }
  if (n == 0) out[n++] = '/';
  out[n] = 0;
  return true;
}

}  // namespace

ResolvedName::~ResolvedName() {
  if (owns_fd) ::close(dir_fd);
}

bool set_output_root(const char* name, const char16_t* wide) {
  clear_output_root();
  char native[kNativePathSize];
  native_name(name, wide, native);
  if (!native[0]) std::strcpy(native, ".");
  if (!absolute_form(native, root_path, sizeof root_path)) return false;
  // The root itself may be a link: the user chose it.
  root_fd = ::open(root_path, kWalkFlags);
  if (root_fd < 0) root_path[0] = 0;
  return root_fd >= 0;
}

void clear_output_root() {
  if (root_fd >= 0) ::close(root_fd);
  root_fd = -1;
  root_path[0] = 0;
}

bool resolve_name(const char* narrow, const char16_t* wide, ResolvedName* out) {
  native_name(narrow, wide, out->path);
  out->dir_fd = AT_FDCWD;
  out->leaf = out->path;
  out->confined = false;
  if (root_fd < 0 || !out->path[0]) return true;

  char absolute[kNativePathSize];
  if (!absolute_form(out->path, absolute, sizeof absolute)) return true;
  size_t root_len = std::strlen(root_path);
  const char* rest;
  if (root_len == 1) {
    rest = absolute + 1;  // the root is "/"
  } else {
    if (std::strncmp(absolute, root_path, root_len) != 0) return true;
    if (absolute[root_len] != 0 && absolute[root_len] != '/') return true;
    rest = absolute[root_len] ? absolute + root_len + 1 : absolute + root_len;
  }

  out->confined = true;
  out->dir_fd = root_fd;
  if (!*rest) {
    std::strcpy(out->path, ".");
    return true;
  }
  // out->path now takes the part below the root; its last component is the leaf.
  std::memmove(out->path, rest, std::strlen(rest) + 1);
  char* component = out->path;
  for (;;) {
    char* slash = std::strchr(component, '/');
    if (!slash) break;
    *slash = 0;
    int fd = ::openat(out->dir_fd, component, kWalkFlags | O_NOFOLLOW);
    int saved = errno;
    if (out->owns_fd) ::close(out->dir_fd);
    if (fd < 0) {
      // A link on the way reads as "not there"; so does a file.
      out->owns_fd = false;
      out->dir_fd = AT_FDCWD;
      errno = saved == ELOOP ? ENOTDIR : saved;
      return false;
    }
    out->dir_fd = fd;
    out->owns_fd = true;
    component = slash + 1;
  }
  out->leaf = component;
  return true;
}

}  // namespace kiv
