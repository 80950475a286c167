// Run-time library loading limited to the system folder. An installer is usually started from
// a downloads folder that may hold anything; a DLL planted there under a system DLL's name
// must never be loaded into the module.
#pragma once
#include <windows.h>

namespace kiv {

// Called first thing in the entry point: makes the system folder the only place that
// LoadLibrary searches, where the system supports it.
void restrict_library_search();

// Loads a system DLL by its plain name from the system folder only.
HMODULE load_system_library(const char* name);

}  // namespace kiv
