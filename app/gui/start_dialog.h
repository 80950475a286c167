// The start dialog, the module's only main window, and the licence dialog it shows. The whole
// installation runs inside the start dialog's Install handler.
#pragma once
#include <windows.h>

namespace kiv {

INT_PTR CALLBACK start_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR CALLBACK license_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// What Install runs to extract the archive; tests may put a run of their own here.
using ExtractionRun = bool (*)(const char* archive_path);
ExtractionRun& extraction_run();

}  // namespace kiv
