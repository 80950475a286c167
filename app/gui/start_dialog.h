// The start dialog, the module's only main window, and the licence dialog it shows. The whole
// installation runs inside the start dialog's Install handler.
#pragma once
#include <windows.h>

#include "platform/containers.h"

namespace kiv {

INT_PTR CALLBACK start_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR CALLBACK license_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// What Install runs to extract the archive, and what reads the script from the module's
// archive; tests may put their own in place.
using ExtractionRun = bool (*)(const char* archive_path);
ExtractionRun& extraction_run();
using CommentRead = bool (*)(const char* archive_path, ByteArray* comment);
CommentRead& comment_read();

}  // namespace kiv
