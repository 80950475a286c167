// Seams to the parts of the module that are built elsewhere: the script interpreter
// (script_runner.cpp), the archive comment reader, the extraction run, setup launch
// (setup_launch.cpp) and the text viewer (text_viewer.cpp); callers use only what is
// declared here.
#pragma once
#include <windows.h>

#include "app/script.h"
#include "platform/containers.h"

namespace kiv {

// One pass of the script for a phase; window is the dialog the commands act on (none in
// the setup phase). Nothing happens without a text.
void run_script(HWND window, const char* text, ScriptPhase phase);

// Opens the archive as its own reader and reads the comment as narrow text. False when there
// is no comment. When the file is no archive, the opening reports it in the information
// window.
bool read_archive_comment(const char* archive_path, ByteArray* comment);

// Extracts the whole archive to the current folder; returns when the run has ended.
bool run_extraction_for_module(const char* archive_path);

// Remembered destination and temporary folder.
void save_destination(const char* path);
void remove_temp_folder();

// The text viewer: hosts created empty at start-up and destroyed at exit.
struct TextViewer;
TextViewer* create_viewer();
void destroy_viewer(TextViewer* viewer);
// Shows text over control (a dialog's child); the caller keeps the text alive for the call.
void show_text(TextViewer* viewer, HINSTANCE instance, HWND control, const char* text);
void destroy_viewer_window(TextViewer* viewer);

}  // namespace kiv
