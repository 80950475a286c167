// The handle-level primitives under DiskFile, one set per backend. Internal to the platform
// layer: the rest of the engine uses DiskFile. Handles are intptr_t, -1 when invalid.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

// Names: the wide name is used when it is non-empty (and, on Windows, the system is of the
// NT family); otherwise the narrow ANSI name.
intptr_t os_open(const char* name, const char16_t* wide, bool update, bool share_write);
intptr_t os_create(const char* name, const char16_t* wide);
bool os_close(intptr_t handle);
// One read call; *got receives the bytes read (0 at end of file).
bool os_read(intptr_t handle, void* buffer, size_t count, size_t* got);
// Writes the whole block; on failure *written tells how much of it reached the file.
bool os_write(intptr_t handle, const void* buffer, size_t count, size_t* written);
// method: kSeekBegin, kSeekCurrent, kSeekEnd. On success *position is the new position.
bool os_seek(intptr_t handle, int64_t offset, int method, int64_t* position);
bool os_set_end(intptr_t handle);  // the file ends at the current position
bool os_is_device(intptr_t handle);
// Times in the system's UTC file time format; 0 leaves that time unchanged.
bool os_set_times(intptr_t handle, uint64_t mtime, uint64_t ctime, uint64_t atime);

// Links inside the output root (set_output_root). A junction or symbolic link that was in the
// destination before the run may point anywhere, also into a folder only an administrator
// may write; an installer running elevated must never be led there. So inside the root no
// link is followed: a link on the way makes the name unusable, and a link where a file or
// folder goes is replaced, never written through. The Windows backend applies this rule
// (the POSIX backend walks its names with descriptors instead); it is stated here, over an
// EntryProbe, so that it can be tested where no links can be made.

// What a name is, without following it. kLink: a reparse point that names another place (a
// junction, a symbolic link); other reparse points (cloud placeholders, deduplicated files)
// are files and folders like any other.
enum class EntryKind { kMissing, kFile, kFolder, kLink };
// Reparse tags that redirect.
constexpr uint32_t kReparseTagMountPoint = 0xA0000003;
constexpr uint32_t kReparseTagSymlink = 0xA000000C;
EntryKind entry_kind_of(uint32_t attributes, uint32_t reparse_tag);

class EntryProbe {
 public:
  // path is a full path in the backend's form (UTF-16, backslashes).
  virtual EntryKind entry_kind(const char16_t* path) = 0;

 protected:
  ~EntryProbe() = default;
};

enum class ConfinedUse {
  kCreate,  // a new file or folder takes the name: a link there is replaced
  kChange,  // an existing entry is opened for writing, or its attributes, times or security
            // are set: a link there is refused
};
enum class ConfinedVerdict { kProceed, kRefuse, kReplaceLink };

// The verdict for full path inside root (both full paths; a path outside root proceeds, and
// so does the root itself, which the user chose). Every existing folder on the way below the
// root and the last component are probed, from the root down.
ConfinedVerdict check_confined(const char16_t* root, const char16_t* path, ConfinedUse use,
                               EntryProbe& probe);

}  // namespace kiv
