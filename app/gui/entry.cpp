// Entry point of the self-extracting module.
#include <windows.h>

#include "app/gui/library_loading.h"
#include "app/gui/module_state.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Before anything can load a library by name.
  kiv::restrict_library_search();
  kiv::module_main();
}
