// The script run on behalf of the module: the interpreter of app/script.h with a host that
// acts on the start or licence dialog, the registry, the shell and the user.
#pragma once
#include <windows.h>

#include "app/script.h"

namespace kiv {

// One pass of the script for a phase; window is the dialog the commands act on (none in
// the setup phase). Nothing happens without a text.
void run_script(HWND window, const char* text, ScriptPhase phase);

}  // namespace kiv
