// Setup launch, temporary mode and clean-up: the programs of "Setup" and "Presetup", the
// temporary folder of "TempMode", the files of "Delete", and the destination remembered for
// "SavePath" under HKEY_CURRENT_USER "Software\Ombrix SFX".
#pragma once
#include <cstddef>

namespace kiv {

// Starts a program or opens a document. command_line is the script's writable value buffer
// (kScriptValueSize bytes); it is changed in place. Presetup programs, and every program in
// temporary mode, are waited for.
void run_program(char* command_line, bool presetup);

// Finds a program named without a folder: in the destination (the current folder), then the
// system folders and the folders of PATH, never in the installer's own folder unless it is
// the destination; a name without an extension is also tried with ".exe". Writes the full
// path; false when it is nowhere there.
bool find_bare_program(const char* name, char* out, size_t capacity);

// Makes a new folder KivSFX<n> under the temporary path and writes its full name. Only a
// folder this call created is used, so nothing can be planted in it beforehand; it is the
// folder remove_temp_folder deletes. False when no folder could be made.
bool choose_temp_folder(char* out, size_t capacity);

// Deletes the folder choose_temp_folder made, with everything in it.
void remove_temp_folder();

// Deletes the files and folders matching mask in the current folder; what cannot be deleted
// is moved aside and, on NT systems, deleted at the next start of the system.
void delete_matching(const char* mask);

// Remembers path under the name of the script's "Path" when the script has "SavePath".
void save_destination(const char* path);

// Puts the destination remembered for path (a 1024-byte buffer) in its place, when the script
// has "SavePath" and one was remembered.
void restore_destination(char* path);

}  // namespace kiv
