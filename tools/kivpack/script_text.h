// An installer's script as its author saved it: UTF-8 (every editor's default, with or
// without a byte order mark) or, when it is no valid UTF-8, a Windows code page. It is stored
// as UTF-16 when it goes beyond ASCII, so that each user's module turns it into that user's
// ANSI code page; the module's dialogs are ANSI, so a character without a form there cannot
// be shown and kivpack says so while building.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/containers.h"

namespace kiv_tools {

struct ScriptText {
  kiv::WideArray wide;  // the text in UTF-16, without byte order mark or terminator
  kiv::ByteArray utf8;  // the same in UTF-8, zero-terminated (the terminator not counted)
  bool was_utf8 = false;
  bool ascii = true;
};

// Decodes a script file's bytes: UTF-8 when they are valid UTF-8, else code page
// fallback_cp. False when that code page is unknown.
bool decode_script(const uint8_t* bytes, size_t size, unsigned fallback_cp, ScriptText& out);

// Whether bytes are valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(const uint8_t* bytes, size_t size);

// Prints a warning for each character of the text that none of the code pages has, naming
// its first line ("kivpack: NAME:LINE: ..."); returns the number of warnings.
int warn_missing_characters(const ScriptText& text, const unsigned* code_pages, size_t count, const char* name);

// The archive comment for the text: ASCII as it is, anything else as UTF-16LE.
void comment_bytes(const ScriptText& text, kiv::ByteArray& out, bool* utf16);

// Reads "1252,1251" into code pages; false (reported) on a bad list.
bool parse_code_page_list(const char* list, kiv::GrowArray<unsigned>& out);

}  // namespace kiv_tools
