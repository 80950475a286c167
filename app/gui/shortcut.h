// Shortcut creation for the script's "Shortcut" command: shell links on the desktop, in the
// programs menu, the start menu or the startup folder, made through the shell link object.
#pragma once

namespace kiv {

// One "Shortcut" command with its six parameters (empty ones count as absent). Failures are
// silent: the installation goes on.
void make_shortcut(const char* const* parameters);

// The path of a shell folder (a CSIDL value) into out (at least 1024 bytes); empty when the
// system has none.
void special_folder_path(int folder_id, char* out);

// Saves a link at link_path to target; description, arguments and icon may be null.
bool create_shortcut(const char* target, const char* link_path, const char* description,
                     const char* arguments, const char* icon);

}  // namespace kiv
