// The names behind a "Shortcut" command: which shell folder, which target with which
// arguments, and where the link file goes. Worked out against the file system (the target
// is looked up relative to the current folder, the destination) but without the shell.
#pragma once
#include <cstddef>

#include "app/script.h"
#include "platform/paths.h"

namespace kiv {

enum ShortcutPlace : int {
  kPlaceDesktop,
  kPlacePrograms,
  kPlaceStartMenu,
  kPlaceStartup,
};

// By the first letter of the parameter, any case: P, S, T; anything else is the desktop.
ShortcutPlace shortcut_place(const char* parameter);

struct ShortcutPlan {
  char target[kPathSize];              // full path
  char arguments[kScriptValueSize];    // empty when none
  char link_folder[kPathSize];         // ends with a separator
  char link_path[kPathSize];
};

// parameters are the six of the command (place, target [arguments], subfolder,
// description, name, icon); shell_folder is the place's folder. False when there is no
// shell folder or a name does not fit, so that no link is made in a wrong place.
bool plan_shortcut(const char* const* parameters, const char* shell_folder, ShortcutPlan* plan);

}  // namespace kiv
