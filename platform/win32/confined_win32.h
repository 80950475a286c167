// The output root of the Win32 backend and the check of names inside it (file_backend.h):
// each existing component is opened as itself (FILE_FLAG_OPEN_REPARSE_POINT) and its
// attributes and reparse tag decide. Internal to the Win32 backend.
#pragma once
#include <cstdint>

#include "platform/file_backend.h"

namespace kiv {

// The verdict for a name (kProceed without a root, or on systems without reparse points).
ConfinedVerdict confined_verdict(const char* name, const char16_t* wide, ConfinedUse use);

// Removes the link at a name (a junction as a folder, a symbolic link as what it stands for),
// never what it points to.
bool remove_link(const char* name, const char16_t* wide);

}  // namespace kiv
