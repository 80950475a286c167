// The module's translation: the table read from its own file, message texts through the
// string resources, and the translation and scaling of every dialog as it is created.
#pragma once
#include <windows.h>

#include <cstddef>

#include "app/translation_table.h"

namespace kiv {

TranslationTable& translation_table();

// Reads the block from file_name (a name without a folder is looked up beside the running
// module); no block, no table. Also decides the layout direction.
void load_translation(const char* file_name);

// message_text from then on: the string resource, translated.
void install_message_source();

void translate(const char* text, char* out, size_t capacity, const char* dialog, char kind);

// First thing in every dialog procedure of the module.
void dialog_hook(HWND window, UINT message, const char* template_name);
bool dialog_scale(const char* template_name, int* factor_x, int* factor_y);
void translate_dialog(HWND window, const char* template_name);

}  // namespace kiv
