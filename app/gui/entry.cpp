// Entry point of the self-extracting module.
#include <windows.h>

#include "app/gui/module_state.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { kiv::module_main(); }
