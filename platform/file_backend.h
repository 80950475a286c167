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

}  // namespace kiv
