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

// The folders of the last walk below the root, kept open: the next name in the same folder,
// or in one that shares its first folders, walks on from the deepest shared one. Extraction
// writes the files of a folder one after another, so most names need no walk at all. A kept
// descriptor is the folder the walk found; should the name be changed later, the descriptor
// still is that folder (what a name-by-name walk would find instead is a link on the way,
// which it refuses). Removing a folder or renaming anything forgets the kept walk, so that
// the engine's own changes are seen. The engine's file operations run on one thread.
struct KeptWalk {
  static constexpr int kDepth = 64;
  char folders[kNativePathSize] = {};  // the folder part below the root, "a/b/c"
  size_t ends[kDepth] = {};            // where each folder's name ends in folders
  int fds[kDepth] = {};
  int depth = 0;

  void cut(int keep) {
    while (depth > keep && depth > 0) ::close(fds[--depth]);
    if (depth > 0)
      folders[ends[depth - 1]] = 0;
    else
      folders[0] = 0;
  }
};
KeptWalk kept;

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

void forget_kept_walk() { kept.cut(0); }

bool own_folder(ResolvedName* r) {
  if (r->owns_fd || r->dir_fd == AT_FDCWD || r->dir_fd == root_fd) return true;
  int fd = ::fcntl(r->dir_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  r->dir_fd = fd;
  r->owns_fd = true;
  return true;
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
  forget_kept_walk();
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
  char* leaf = std::strrchr(out->path, '/');
  if (!leaf) {
    out->leaf = out->path;
    return true;
  }
  *leaf = 0;
  // The kept folders that the name's folders begin with.
  int shared = 0;
  size_t begin = 0;
  bool walked = false;  // every folder of the name is kept
  while (shared < kept.depth) {
    const size_t len = kept.ends[shared] - begin;
    if (std::strncmp(out->path + begin, kept.folders + begin, len) != 0) break;
    const char next = out->path[begin + len];
    if (next != 0 && next != '/') break;
    shared++;
    if (next == 0) {
      walked = true;
      break;
    }
    begin += len + 1;
  }
  kept.cut(shared);
  char* component = walked ? nullptr : out->path + begin;
  out->dir_fd = shared ? kept.fds[shared - 1] : root_fd;
  while (component) {
    char* slash = std::strchr(component, '/');
    if (slash) *slash = 0;
    int fd = ::openat(out->dir_fd, component, kWalkFlags | O_NOFOLLOW);
    int saved = errno;
    if (out->owns_fd) ::close(out->dir_fd);
    out->owns_fd = false;
    if (fd < 0) {
      // A link on the way reads as "not there"; so does a file.
      out->dir_fd = AT_FDCWD;
      out->leaf = out->path;
      errno = saved == ELOOP ? ENOTDIR : saved;
      return false;
    }
    const size_t end = static_cast<size_t>(component - out->path) + std::strlen(component);
    if (kept.depth < KeptWalk::kDepth && static_cast<int>(kept.depth) == shared) {
      std::memcpy(kept.folders, out->path, end);
      kept.folders[end] = 0;
      kept.ends[kept.depth] = end;
      kept.fds[kept.depth++] = fd;
      shared++;
    } else {
      out->owns_fd = true;  // deeper than what is kept
    }
    out->dir_fd = fd;
    if (slash) *slash = '/';
    component = slash ? slash + 1 : nullptr;
  }
  out->leaf = leaf + 1;
  return true;
}

}  // namespace kiv
