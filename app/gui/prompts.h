// The module's modal prompts and the two browse dialogs. Each prompt is owned by the start
// dialog and goes through the dialog translation like every dialog of the module.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace kiv {

// A size with the user's thousand separator (the first character of it, read once).
void format_size(uint64_t value, char* out, size_t capacity);

// path is a 1024-byte buffer, in and out; filter_name (may be null) shows only that name.
bool browse_for_file(HWND owner, const char* title, char* path, const char* filter_name);
// out receives the chosen folder (at least MAX_PATH bytes).
bool browse_for_folder(HWND owner, const char* title, char* out);

}  // namespace kiv
